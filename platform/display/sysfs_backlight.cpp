/*
 * Turns a brightness fraction into a backlight device's own integer scale and back. Reads and
 * writes both start at device(), which scans the root folder, drops entries that lack a usable
 * attribute and ranks the rest. Between calls only the root path and the logind handle are kept.
 * Failures come back as an empty optional or false.
 */
#include "platform/display/sysfs_backlight.h"

#include "platform/power/dbus_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace morvane::platform::display {

namespace {

// Attribute files hold a short line; anything longer is not an attribute of a backlight.
std::optional<std::string> readAttribute(const std::filesystem::path& file) {
    // O_NOFOLLOW concerns only the last part of the path: a device folder reached through a link
    // still opens, while an attribute that is itself a link is refused.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::array<char, 64> buffer{};
    ssize_t length;
    do {
        length = ::read(fd, buffer.data(), buffer.size());
    } while (length < 0 && errno == EINTR);
    ::close(fd);
    // A full buffer may hold a cut-off line, so 63 bytes is the longest text accepted.
    if (length <= 0 || static_cast<std::size_t>(length) == buffer.size()) return std::nullopt;
    std::string text(buffer.data(), static_cast<std::size_t>(length));
    // typeRank and readNumber match the whole text, so the newline that ends an attribute has to
    // go first.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The entire text must be one non-negative decimal: "120\n" gives 120, while "12a", "-5" and a
// number too large for long give none.
std::optional<long> readNumber(const std::filesystem::path& file) {
    std::optional<std::string> text = readAttribute(file);
    if (!text || text->empty()) return std::nullopt;
    long value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size() || value < 0) return std::nullopt;
    return value;
}

// Lower ranks win; -1 marks a type that device() skips.
int typeRank(const std::string& type) {
    if (type == "firmware") return 0;
    if (type == "platform") return 1;
    if (type == "raw") return 2;
    return -1;
}

// The device's current level: actual_brightness, else brightness.
std::optional<long> currentValue(const BacklightDevice& device) {
    if (auto actual = readNumber(device.folder / "actual_brightness")) return actual;
    return readNumber(device.folder / "brightness");
}

}  // namespace

SysfsBacklight::SysfsBacklight(std::filesystem::path root, std::shared_ptr<power::DbusService> logind)
    : root_(std::move(root)), logind_(std::move(logind)) {}

std::shared_ptr<power::DbusService> SysfsBacklight::systemLogind() {
    return std::make_shared<power::DbusService>(power::DbusBus::system(), "org.freedesktop.login1");
}

std::optional<BacklightDevice> SysfsBacklight::device() const {
    std::optional<BacklightDevice> best;
    int bestRank = 0;
    std::error_code error;
    // With the error code overload, a root that cannot be opened gives an empty loop and so no
    // device.
    for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
        // The class folder holds links to the devices; follow them.
        if (!entry.is_directory(error)) continue;
        std::optional<std::string> type = readAttribute(entry.path() / "type");
        int rank = type ? typeRank(*type) : -1;
        if (rank < 0) continue;
        std::optional<long> maximum = readNumber(entry.path() / "max_brightness");
        if (!maximum || *maximum <= 0) continue;
        BacklightDevice candidate{entry.path().filename().string(), entry.path(), *maximum};
        if (!currentValue(candidate)) continue;
        // Directory order is unspecified, so the name breaks ties: raw "b", raw "a", then platform
        // "c" picks b, a and finally c.
        if (!best || rank < bestRank || (rank == bestRank && candidate.name < best->name)) {
            best = std::move(candidate);
            bestRank = rank;
        }
    }
    return best;
}

std::optional<double> SysfsBacklight::read() {
    std::optional<BacklightDevice> found = device();
    if (!found) return std::nullopt;
    std::optional<long> value = currentValue(*found);
    // The maximum is above 0, so the division holds: 60 of 120 gives 0.5, and 130 of 120 is cut to
    // 1.
    if (!value) return std::nullopt;
    // Some firmware reports more than its own maximum.
    return std::min(1.0, static_cast<double>(*value) / static_cast<double>(found->maximum));
}

bool SysfsBacklight::write(double level) {
    std::optional<BacklightDevice> found = device();
    if (!found) return false;
    // NaN counts as 0 and infinities end at the limits, so the rounded value stays within
    // 0...maximum. With a maximum of 255, 0.5 gives 127.5 and is written as 128.
    double clamped = std::isnan(level) ? 0 : std::min(1.0, std::max(0.0, level));
    long value = std::lround(clamped * static_cast<double>(found->maximum));
    if (logind_) {
        // SetBrightness takes two strings and an unsigned 32-bit number, hence the quint32 cast.
        auto reply = logind_->call("/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
                                   "SetBrightness",
                                   {QString("backlight"), QString::fromStdString(found->name),
                                    QVariant::fromValue(static_cast<quint32>(value))});
        if (reply.result == 0) return true;
    }
    // The device's name comes from the class folder's own listing, so it cannot climb out of it.
    int fd = ::open((found->folder / "brightness").c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::string text = std::to_string(value) + "\n";
    ssize_t written;
    do {
        written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    // Closing comes before the length test so that the descriptor is released on a short write
    // too.
    bool closed = ::close(fd) == 0;
    return written == static_cast<ssize_t>(text.size()) && closed;
}

}  // namespace morvane::platform::display
