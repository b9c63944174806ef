/*
 * Builds a support report in three legs: create gathers the display and graphics texts on the main
 * queue, collect runs the commands and writes the file on a serial worker queue, and finish
 * publishes the outcome back on the main queue. A Collection carries what the worker needs, so
 * collect does not read the object's members. busy_ spans the whole trip and turns away a second
 * create. State changes go through setters that store first and notify afterwards. saveCopy later
 * writes the kept report text to a place the caller picks.
 */
#include "diagnostics/support_diagnostics.h"

#include "diagnostics/diagnostic_command.h"
#include "diagnostics/diagnostic_privacy.h"
#include "diagnostics/display_description.h"
#include "diagnostics/report_files.h"
#include "diagnostics/support_report.h"
#include "link/product_identity.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/settings/folders.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace morvane::diagnostics {

using platform::process::FixedCommand;

// Everything one report needs off the main queue, taken on the main queue when it starts.
struct SupportDiagnostics::Collection {
    // Keeps the object alive while the worker runs, even if its other users let go of it in the
    // meantime.
    std::shared_ptr<SupportDiagnostics> owner;
    std::shared_ptr<platform::dispatch::Queue> mainQueue;
    std::string role;
    std::string graphics;
    std::string displays;
    std::string details;
    std::filesystem::path folder;
    std::vector<FixedCommand> commands;
    platform::process::CommandLimits limits;
    std::function<std::chrono::system_clock::time_point()> clock;
};

std::vector<FixedCommand> SupportDiagnostics::standardCommands() {
    // Debian's iproute2 installs /bin/ip with the link /sbin/ip; with /usr merged, as Debian 12
    // always is, /usr/sbin/ip is that link.
    return {
        {"/usr/bin/cat", {"/etc/os-release"}},
        {"/usr/bin/uname", {"-srmo"}},
        {"/usr/sbin/ip", {"-details", "link", "show"}},
        {"/usr/sbin/ip", {"address", "show"}},
    };
}

std::shared_ptr<SupportDiagnostics> SupportDiagnostics::make(Environment environment) {
    // create calls shared_from_this, which needs an object already held by a shared_ptr; this
    // factory sees to that.
    return std::shared_ptr<SupportDiagnostics>(new SupportDiagnostics(std::move(environment)));
}

SupportDiagnostics::SupportDiagnostics(Environment environment)
    : environment_(std::move(environment)),
      worker_(platform::dispatch::SerialQueue::create("morvane.diagnostics",
                                                      platform::dispatch::QualityOfService::utility)) {
    // create and saveCopy use the queue without testing it, so a missing one is refused here.
    if (!environment_.mainQueue) throw std::invalid_argument("SupportDiagnostics needs the main queue");
}

int SupportDiagnostics::addObserver(Observer observer) {
    // Tokens count upwards and are not handed out again after a removal, so an old token cannot
    // remove a newer observer.
    int token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void SupportDiagnostics::removeObserver(int token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void SupportDiagnostics::notify(Property property) {
    // An observer may add or remove observers; the ones removed meanwhile are not called.
    auto snapshot = observers_;
    // Walking the copy keeps the loop valid while observers_ changes, and keeps a callback alive
    // that removes itself while running. An observer added during the walk first hears of the next
    // change.
    for (const auto& [token, observer] : snapshot) {
        bool registered = std::any_of(observers_.begin(), observers_.end(),
                                      [token = token](const auto& entry) { return entry.first == token; });
        if (registered && observer) observer(property);
    }
}

void SupportDiagnostics::setBusy(bool value) {
    // Stored before the notification, so an observer that reads the property back finds the new
    // value; the other setters keep the same order.
    busy_ = value;
    notify(Property::busy);
}

void SupportDiagnostics::setMessage(std::string value) {
    message_ = std::move(value);
    notify(Property::message);
}

void SupportDiagnostics::setReportText(std::string value) {
    reportText_ = std::move(value);
    notify(Property::reportText);
}

void SupportDiagnostics::setSavedURL(std::optional<std::filesystem::path> value) {
    savedURL_ = std::move(value);
    notify(Property::savedURL);
}

void SupportDiagnostics::create(const std::string& role, const std::string& details) {
    environment_.mainQueue->assertCurrent();
    // One report at a time: a call during a running collection returns without a message or a
    // queued retry. The flag needs no lock because it is read and set on the main queue.
    if (busy_) return;
    setBusy(true);
    setMessage(std::string(collectingMessage));

    // The display and GPU layers are asked here, on the main queue; the rest happens off it.
    Collection collection;
    collection.displays = DisplayDescription::text(environment_.displays.get());
    std::optional<std::string> device;
    if (environment_.graphics) device = environment_.graphics->defaultDeviceName();
    // Covers both a missing graphics layer and one that names no device.
    collection.graphics = device.value_or("Unavailable");
    collection.owner = shared_from_this();
    collection.mainQueue = environment_.mainQueue;
    collection.role = role;
    collection.details = details;
    collection.folder =
        environment_.folder.empty() ? platform::settings::dataFolder() / "Diagnostics" : environment_.folder;
    // The standard commands stand in just when no list was set; a list that is set but empty runs
    // none.
    collection.commands = environment_.commands.value_or(standardCommands());
    collection.limits = environment_.limits;
    collection.clock = environment_.clock;
    // The collection is moved into the task, so from here on the worker alone holds these values.
    worker_->async([collection = std::move(collection)]() mutable { collect(std::move(collection)); });
}

// Runs on the worker queue. It takes its input from the collection alone and touches the owner
// just to hand the result back, since the owner's properties belong to the main queue.
void SupportDiagnostics::collect(Collection collection) {
    // One command after another: the report's cost is bounded by each command's own limits.
    std::vector<DiagnosticCommand> results;
    results.reserve(collection.commands.size());
    for (const auto& command : collection.commands)
        results.push_back(DiagnosticCommand::run(command, collection.limits));

    SupportReport report;
    // A clock from the environment takes precedence, which lets a caller fix the report's time;
    // otherwise the system clock is read after the commands have finished.
    report.createdAt =
        SupportReport::internetTime(collection.clock ? collection.clock() : std::chrono::system_clock::now());
    report.version = link::ProductIdentity::version();
    report.role = collection.role;
    report.graphics = collection.graphics;
    report.displays = collection.displays;
    // The caller's details pass through redact before encoding, so the file and the text kept in
    // memory both carry its result.
    report.application = DiagnosticPrivacy::redact(collection.details);
    report.commands = std::move(results);

    // Stays empty unless the file was written completely; finish takes that as the sign of
    // failure.
    std::optional<std::pair<std::string, std::filesystem::path>> written;
    std::string message;
    // Encoding, folder and file share one handler, so a failure in one of them skips the rest and
    // its reason becomes the message shown to the user.
    try {
        std::string encoded = report.encode();
        ReportFiles::createPrivateFolder(collection.folder);
        auto path = collection.folder / report.fileName(SupportReport::randomSuffix());
        // Mode 0600 lets the owner alone read and write the report.
        ReportFiles::writeAtomically(path, encoded, mode_t{0600});
        // The text is moved out after the write has succeeded, so what the user later copies is
        // byte for byte what was saved.
        written.emplace(std::move(encoded), std::move(path));
        message = savedMessage;
    } catch (const std::exception& error) {
        message = std::string("Could not create report: ") + error.what();
    }

    // The owner's last reference, if it is the last, is released on the main queue.
    collection.mainQueue->async(
        [owner = std::move(collection.owner), written = std::move(written),
         message = std::move(message)]() mutable { owner->finish(std::move(written), std::move(message)); });
}

void SupportDiagnostics::finish(std::optional<std::pair<std::string, std::filesystem::path>> report,
                                std::string message) {
    // After a failure the text and path of an earlier report stay as they were, so that report can
    // still be copied.
    if (report) {
        setReportText(std::move(report->first));
        setSavedURL(std::move(report->second));
    }
    // The report and its path are in place before busy ends, so an observer that reacts to busy
    // already finds them.
    setBusy(false);
    setMessage(std::move(message));
}

// Suggests a file name for a copy: the saved report's own name, or the default when no path is
// known. Without a report text there is nothing to copy and so no name.
std::optional<std::string> SupportDiagnostics::copyName() const {
    if (reportText_.empty()) return std::nullopt;
    return savedURL_ ? savedURL_->filename().string() : std::string(defaultCopyName);
}

void SupportDiagnostics::saveCopy(const std::filesystem::path& destination) {
    environment_.mainQueue->assertCurrent();
    if (reportText_.empty()) return;
    try {
        // Without an exact mode the copy gets the user's usual permissions, unlike the private
        // original. A failed write leaves a file already at the destination untouched, and
        // savedURL_ keeps pointing at the original either way.
        ReportFiles::writeAtomically(destination, reportText_, std::nullopt);
        setMessage("Report copied to " + destination.filename().string() + ".");
    } catch (const std::exception& error) {
        setMessage(std::string("Could not save report: ") + error.what());
    }
}

}  // namespace morvane::diagnostics
