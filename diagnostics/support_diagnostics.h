#pragma once

#include "diagnostics/display_inventory.h"
#include "diagnostics/graphics_device_info.h"
#include "platform/dispatch/queue.h"
#include "platform/process/command_runner.h"
#include "platform/process/fixed_command.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::diagnostics {

// Collects a local support report on request: the screens and the GPU, four fixed system
// commands, the caller's details and the privacy statement, written as one JSON file in the user's
// data folder. Nothing is sent anywhere.
//
// Its observable state is four properties that change only on the main queue; every assignment
// calls the observers there, with the property that was assigned.
class SupportDiagnostics : public std::enable_shared_from_this<SupportDiagnostics> {
  public:
    enum class Property { busy, message, reportText, savedURL };
    using Observer = std::function<void(Property)>;

    struct Environment {
        std::shared_ptr<platform::dispatch::Queue> mainQueue;  // required
        std::shared_ptr<DisplayInventory> displays;            // none: no screens known
        std::shared_ptr<GraphicsDeviceInfo> graphics;          // none: "Unavailable"
        // The report folder; empty means the data folder's "Diagnostics", looked up at each report.
        std::filesystem::path folder;
        // The commands, in order; none means standardCommands().
        std::optional<std::vector<platform::process::FixedCommand>> commands;
        platform::process::CommandLimits limits;
        // The report's creation time; none means the system clock.
        std::function<std::chrono::system_clock::time_point()> clock;
    };

    static constexpr std::string_view collectingMessage = "Collecting setup and connection details\u2026";
    static constexpr std::string_view savedMessage = "Report saved on this Mac. Nothing was uploaded.";
    static constexpr std::string_view defaultCopyName = "Morvane-diagnostics.json";

    static std::shared_ptr<SupportDiagnostics> make(Environment environment);
    // The operating system, the kernel and the interfaces, never the host name.
    static std::vector<platform::process::FixedCommand> standardCommands();

    // Main queue only, like every change of these.
    bool busy() const { return busy_; }
    const std::string& message() const { return message_; }
    const std::string& reportText() const { return reportText_; }
    const std::optional<std::filesystem::path>& savedURL() const { return savedURL_; }

    // Observers are called on the main queue. Returns a token for removeObserver.
    int addObserver(Observer observer);
    void removeObserver(int token);

    // On the main queue: starts one report unless one is being collected, and returns at once.
    void create(const std::string& role, const std::string& details);

    // On the main queue. The name to suggest for a copy (the last report's file name), or none when
    // there is no report to copy, in which case no save should be offered.
    std::optional<std::string> copyName() const;
    // On the main queue, with the place the user chose: writes the current report text there. Does
    // nothing while there is no report.
    void saveCopy(const std::filesystem::path& destination);

  private:
    struct Collection;
    explicit SupportDiagnostics(Environment environment);
    static void collect(Collection collection);

    void setBusy(bool value);
    void setMessage(std::string value);
    void setReportText(std::string value);
    void setSavedURL(std::optional<std::filesystem::path> value);
    void notify(Property property);
    void finish(std::optional<std::pair<std::string, std::filesystem::path>> report, std::string message);

    Environment environment_;
    std::shared_ptr<platform::dispatch::Queue> worker_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextToken_ = 1;

    bool busy_ = false;
    std::string message_;
    std::string reportText_;
    std::optional<std::filesystem::path> savedURL_;
};

}  // namespace morvane::diagnostics
