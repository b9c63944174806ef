#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "codec/top_strip_observer.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"

namespace morvane::diagnostics {

// A diagnostic of the sending side, the observer a texture encoder can be given: watches the top rows of the
// captured desktop for a tile that changes and, within `window`, returns to exactly its earlier pixels (a
// brief flash), and saves the strip before the flash and the strip during it as two PNG pictures per catch.
// Strips are `rows` rows of width x 4 bytes (B, G, R, A), tightly packed.
//
// observe() and reset() belong to the encoder's thread; the files are written on the serial queue
// "morvane.top-strip", which gets copies of the strips. Nothing is ever thrown: every file failure
// is ignored.
class TopStripWatch final : public codec::TopStripObserver,
                            public std::enable_shared_from_this<TopStripWatch> {
  public:
    // How long a changed tile stays pending, in nanoseconds.
    static constexpr std::uint64_t window = 300'000'000;
    // The newest pictures kept in the folder.
    static constexpr std::size_t keptFiles = 40;

    // Told on the writer queue after the two pictures of a catch were written (or failed): the
    // catch number and the flash picture's location.
    using CatchHandler = std::function<void(std::int64_t, const std::filesystem::path&)>;

    // The diagnostics folder of the user's data folder, "Diagnostics/Top strip".
    static std::filesystem::path folder();

    // `clock` gives uptime nanoseconds (the monotonic clock when empty). The watch hands its
    // saving work a weak reference, so it must be owned by a shared pointer to hear of catches.
    static std::shared_ptr<TopStripWatch> create(platform::dispatch::UptimeClock clock = {});

    TopStripWatch(const TopStripWatch&) = delete;
    TopStripWatch& operator=(const TopStripWatch&) = delete;

    // Strips shorter than width x rows x 4 bytes are ignored.
    void observe(std::span<const std::uint16_t> tiles, std::span<const std::uint8_t> current,
                 std::span<const std::uint8_t> previous, std::int64_t width, std::int64_t rows) override;
    // Forgets every pending tile.
    void reset() override;

    std::int64_t caught() const noexcept { return caught_; }
    const std::filesystem::path& saveFolder() const noexcept { return saveFolder_; }
    void setSaveFolder(std::filesystem::path folder) { saveFolder_ = std::move(folder); }
    // Set on the encoder's thread; each catch takes the handler that is set when it is caught.
    void setOnCatch(CatchHandler handler) { onCatch_ = std::move(handler); }
    std::size_t pendingCount() const noexcept { return pending_.size(); }

  private:
    struct Pending {
        std::vector<std::uint8_t> before;
        std::uint64_t since = 0;
        std::vector<std::uint8_t> beforeStrip;
        std::vector<std::uint8_t> flashStrip;
    };

    explicit TopStripWatch(platform::dispatch::UptimeClock clock);

    static void save(const std::filesystem::path& folder, const std::string& stamp, std::int64_t number,
                     const std::vector<std::uint8_t>& beforeStrip,
                     const std::vector<std::uint8_t>& flashStrip, std::int64_t width, std::int64_t rows);

    CatchHandler onCatch_;
    std::int64_t caught_ = 0;
    std::filesystem::path saveFolder_;
    std::map<std::uint16_t, Pending> pending_;
    platform::dispatch::UptimeClock clock_;
    std::shared_ptr<platform::dispatch::SerialQueue> writer_;
};

}  // namespace morvane::diagnostics
