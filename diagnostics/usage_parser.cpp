/*
 * Turns the text of the kernel's /proc files into figures by splitting it into lines and words
 * that are views of the caller's text. The public readers choose the fields and do the arithmetic,
 * while the helpers find a line and accept a number only when the whole word parses. A missing or
 * malformed field comes back from the helpers as none, and each reader decides whether that voids
 * its result, adds nothing or means normal pressure. No state is kept between calls.
 */
#include "diagnostics/usage_parser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace morvane::diagnostics {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view firstLine(std::string_view text) {
    // Without a newline, find gives npos and substr returns the whole text.
    return text.substr(0, text.find('\n'));
}

// The words point into the text behind `line`, so they must not outlive it; runs of blanks yield
// no empty words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start) result.push_back(line.substr(start, i - start));
    }
    return result;
}

std::optional<std::uint64_t> unsignedNumber(std::string_view word) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops at the first character it cannot use, so the comparison with the end is
    // what turns down "12kB". A minus sign or a value beyond 64 bits fails as well.
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

std::optional<double> decimalNumber(std::string_view word) {
    double value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars also accepts "inf" and "nan", which the finite check keeps out of the threshold
    // comparisons.
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The value of a "Key:  123 kB" line of meminfo or status, in bytes.
std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // The length test comes first so that the character after the key exists; requiring a
        // colon there stops a key from matching a longer name that begins with it.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
            continue;
        auto parts = words(line.substr(key.size() + 1));
        if (parts.size() != 2 || parts[1] != "kB") return std::nullopt;
        auto kilobytes = unsignedNumber(parts[0]);
        // The bound keeps the multiplication by 1024 from wrapping.
        if (!kilobytes || *kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return *kilobytes * 1024;
    }
    return std::nullopt;
}

std::optional<double> stallAverage10(std::string_view psi, std::string_view kind) {
    std::size_t start = 0;
    while (start < psi.size()) {
        std::size_t end = psi.find('\n', start);
        if (end == std::string_view::npos) end = psi.size();
        auto parts = words(psi.substr(start, end - start));
        start = end + 1;
        if (parts.empty() || parts[0] != kind) continue;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i].substr(0, 6) == "avg10=") return decimalNumber(parts[i].substr(6));
        }
        // The first line of the wanted kind decides; later ones are not searched.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<CpuTicks> UsageParser::cpuTicks(std::string_view stat) {
    auto parts = words(firstLine(stat));
    // Five words are the name and the four required figures; the exact match turns down a
    // per-processor line such as "cpu0".
    if (parts.size() < 5 || parts[0] != "cpu") return std::nullopt;
    // user nice system idle iowait irq softirq steal; the later ones are absent on old kernels.
    std::uint64_t figures[8] = {};
    // Figures the line lacks stay 0, and words after the eighth figure are ignored.
    for (std::size_t i = 0; i < 8 && i + 1 < parts.size(); ++i) {
        auto value = unsignedNumber(parts[i + 1]);
        if (!value) return std::nullopt;
        figures[i] = *value;
    }
    // The counters are cut to 32 bits; differences over two seconds stay exact across the wrap.
    auto busy = static_cast<std::uint32_t>(figures[0] + figures[1] + figures[2] + figures[5] + figures[6] +
                                           figures[7]);
    auto idle = static_cast<std::uint32_t>(figures[3] + figures[4]);
    // For "cpu 100 5 20 800 30 0 3 2", busy is 130, idle is 830 and total is 960.
    return CpuTicks{busy, static_cast<std::uint32_t>(busy + idle)};
}

std::optional<std::uint64_t> UsageParser::usedMemoryBytes(std::string_view meminfo) {
    auto total = kilobyteField(meminfo, "MemTotal");
    auto available = kilobyteField(meminfo, "MemAvailable");
    if (!total || !available) return std::nullopt;
    // The subtraction is unsigned, so available is capped at total to give 0 instead of wrapping.
    return *total - std::min(*available, *total);
}

std::optional<std::uint64_t> UsageParser::appMemoryBytes(std::string_view status) {
    auto anonymous = kilobyteField(status, "RssAnon");
    if (!anonymous) return std::nullopt;
    std::uint64_t bytes = *anonymous;
    for (std::string_view key : {"RssShmem", "VmSwap"}) {
        if (auto more = kilobyteField(status, key)) bytes += *more;
    }
    return bytes;
}

SystemUsage::Pressure UsageParser::pressure(std::string_view psi) {
    auto full = stallAverage10(psi, "full");
    // The graver level is tested first: full 12 with some 30 is high. An unreadable "full" line
    // still leaves "some" to decide.
    if (full && *full >= highFullStallPercent) return SystemUsage::Pressure::high;
    auto some = stallAverage10(psi, "some");
    if (some && *some >= elevatedSomeStallPercent) return SystemUsage::Pressure::elevated;
    return SystemUsage::Pressure::normal;
}

}  // namespace morvane::diagnostics
