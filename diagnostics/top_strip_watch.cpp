/*
 * Catches parts of a picture strip that change briefly and then return to what they were, and
 * saves the strip before and during the change as PNG files. observe remembers in pending_ the old
 * pixels of the tiles reported to it, and a later call that finds them back counts one catch. The
 * pictures are then written on the serial writer_ queue, where the folder is also thinned out and
 * the handler called. observe and reset share pending_ without a lock, so their calls must not
 * overlap.
 */
#include "diagnostics/top_strip_watch.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/image/png_codec.h"
#include "platform/settings/folders.h"

namespace morvane::diagnostics {

namespace {

constexpr std::int64_t tileWidth = 128;
constexpr std::int64_t tileHeight = 64;

// The tile's rectangle cut from a strip, its rows joined; empty when it lies outside the strip.
std::vector<std::uint8_t> crop(std::span<const std::uint8_t> strip, std::int64_t width, std::int64_t rows,
                               std::int64_t columns, std::uint16_t tile) {
    // With a width of 300 there are 3 columns, so tile 5 starts at x 256, y 64 and is only 44
    // pixels wide.
    const std::int64_t x0 = (tile % columns) * tileWidth;
    const std::int64_t y0 = (tile / columns) * tileHeight;
    const std::int64_t w = std::min(width - x0, tileWidth);
    const std::int64_t h = std::min(rows - y0, tileHeight);
    std::vector<std::uint8_t> bytes;
    if (w <= 0 || h <= 0) return bytes;
    bytes.reserve(static_cast<std::size_t>(w * h * 4));
    for (std::int64_t y = y0; y < y0 + h; ++y) {
        // Strip rows follow each other without padding, so one row takes exactly width * 4 bytes.
        const auto row =
            strip.subspan(static_cast<std::size_t>((y * width + x0) * 4), static_cast<std::size_t>(w * 4));
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}

// The current date in the ISO 8601 form of the platform, with the colons a file name cannot carry
// on every system replaced by dashes: "2024-05-01T12-34-56Z".
std::string stampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%SZ", &utc);
    return text;
}

// BGRA rows with the alpha byte skipped become opaque RGBA rows, as the PNG writer takes them.
void writePicture(const std::filesystem::path& file, const std::vector<std::uint8_t>& strip,
                  std::int64_t width, std::int64_t rows) {
    try {
        std::vector<std::uint8_t> rgba(strip.size());
        for (std::size_t i = 0; i + 3 < strip.size(); i += 4) {
            rgba[i] = strip[i + 2];
            rgba[i + 1] = strip[i + 1];
            rgba[i + 2] = strip[i];
            rgba[i + 3] = 255;
        }
        const auto png = platform::image::PngCodec::encodeStraightRgba(
            rgba, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows),
            static_cast<std::size_t>(width) * 4);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    } catch (const std::exception&) {
        // A diagnostic picture that cannot be made is simply missing.
    }
}

// Keeps the newest pictures: names begin with the time stamp, so the last ones in order are newest.
void prune(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> pictures;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".png") == 0)
            pictures.push_back(entry.path());
    }
    std::sort(pictures.begin(), pictures.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    // The sizes are unsigned, so without this return the subtraction below would wrap round for a
    // folder with few pictures.
    if (pictures.size() <= TopStripWatch::keptFiles) return;
    for (std::size_t i = 0; i < pictures.size() - TopStripWatch::keptFiles; ++i)
        std::filesystem::remove(pictures[i], error);
}

}  // namespace

std::filesystem::path TopStripWatch::folder() {
    return platform::settings::dataFolder() / "Diagnostics" / "Top strip";
}

std::shared_ptr<TopStripWatch> TopStripWatch::create(platform::dispatch::UptimeClock clock) {
    return std::shared_ptr<TopStripWatch>(new TopStripWatch(std::move(clock)));
}

TopStripWatch::TopStripWatch(platform::dispatch::UptimeClock clock)
    : saveFolder_(folder()),
      clock_(clock ? std::move(clock)
                   : platform::dispatch::UptimeClock(platform::dispatch::uptimeNanoseconds)),
      writer_(platform::dispatch::SerialQueue::create("morvane.top-strip",
                                                      platform::dispatch::QualityOfService::utility)) {}

void TopStripWatch::observe(std::span<const std::uint16_t> tiles, std::span<const std::uint8_t> current,
                            std::span<const std::uint8_t> previous, std::int64_t width, std::int64_t rows) {
    // Tested before the cast below, where a negative product would become a huge size.
    if (width <= 0 || rows <= 0) return;
    const auto stripBytes = static_cast<std::size_t>(width * rows * 4);
    if (current.size() < stripBytes || previous.size() < stripBytes) return;
    current = current.first(stripBytes);
    previous = previous.first(stripBytes);
    const std::int64_t columns = (width + tileWidth - 1) / tileWidth;

    const std::uint64_t now = clock_();
    // Expired entries go before the tiles are looked at, so a tile that changes again after the
    // window starts afresh with new before pixels.
    std::erase_if(pending_, [now](const auto& entry) { return now - entry.second.since >= window; });

    std::optional<Pending> found;
    for (std::uint16_t tile : tiles) {
        auto entry = pending_.find(tile);
        if (entry != pending_.end()) {
            // The comparison is with the pixels from before the first change, not with the last
            // frame. A tile going A, B, C, A within the window, and reported each time, is
            // therefore a catch, with C in its flash picture.
            if (crop(current, width, rows, columns, tile) == entry->second.before) {
                // When several tiles return in one call, the first in the list supplies the
                // pictures and the call counts once.
                if (!found) found = std::move(entry->second);
                pending_.erase(entry);
            } else {
                entry->second.flashStrip.assign(current.begin(), current.end());
            }
            continue;
        }
        Pending fresh;
        fresh.before = crop(previous, width, rows, columns, tile);
        fresh.since = now;
        fresh.beforeStrip.assign(previous.begin(), previous.end());
        fresh.flashStrip.assign(current.begin(), current.end());
        pending_.emplace(tile, std::move(fresh));
    }
    if (!found) return;

    // The number goes into the file names, which keeps two catches within one second apart.
    const std::int64_t number = ++caught_;
    const std::uint64_t since = found->since;
    // The job works on copies and moved strips only, so it does not read members that observe may
    // be changing meanwhile. stampNow runs here, at the catch, not when the write gets its turn.
    // The handler runs on the writer's queue.
    writer_->async([weak = weak_from_this(), handler = onCatch_, folder = saveFolder_, stamp = stampNow(),
                    number, before = std::move(found->beforeStrip), flash = std::move(found->flashStrip),
                    width, rows] {
        save(folder, stamp, number, before, flash, width, rows);
        // A watch released meanwhile still gets its pictures, but nobody is told.
        if (weak.lock() && handler)
            handler(number, folder / (stamp + "-" + std::to_string(number) + "-flash.png"));
    });
    // Tiles that first changed in the same call belong to the same flash; dropping them stops
    // their later return from counting as another catch.
    std::erase_if(pending_, [since](const auto& entry) { return entry.second.since == since; });
}

// Forgets the tiles being followed, while caught_ keeps its count and writes already queued are
// left alone.
void TopStripWatch::reset() {
    pending_.clear();
}

void TopStripWatch::save(const std::filesystem::path& folder, const std::string& stamp, std::int64_t number,
                         const std::vector<std::uint8_t>& beforeStrip,
                         const std::vector<std::uint8_t>& flashStrip, std::int64_t width, std::int64_t rows) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string base = stamp + "-" + std::to_string(number);
    writePicture(folder / (base + "-before.png"), beforeStrip, width, rows);
    writePicture(folder / (base + "-flash.png"), flashStrip, width, rows);
    // Pruning comes last so that the two new pictures count towards the limit.
    prune(folder);
}

}  // namespace morvane::diagnostics
