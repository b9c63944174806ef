/*
 * Finds the system's display name in os-release text. prettyName() picks the file and hands its
 * whole text to prettyNameIn(), which trims each line, matches the key and passes the value to
 * unquote(). Comment lines fail the key match, and a value without its closing quote is read to
 * its end instead of failing.
 */
#include "app/hevc/os_release.h"

#include <fstream>
#include <sstream>

namespace morvane::app {
namespace {

constexpr std::string_view key = "PRETTY_NAME=";

// Inside double quotes a backslash escapes only what the shell would expand or end the string on.
bool escapableInDoubleQuotes(char c) {
    return c == '"' || c == '\\' || c == '$' || c == '`';
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::vector<std::string> OsRelease::standardFiles() {
    return {"/etc/os-release", "/usr/lib/os-release"};
}

std::string OsRelease::unquote(std::string_view value) {
    std::string text;
    const char quote = value.empty() ? '\0' : value.front();
    if (quote == '\'') {
        const auto end = value.find('\'', 1);
        // Nothing is escaped in single quotes; without a closing quote the rest of the value is
        // taken.
        return std::string(value.substr(1, end == std::string_view::npos ? end : end - 1));
    }
    for (std::size_t at = quote == '"' ? 1 : 0; at < value.size(); ++at) {
        const char c = value[at];
        if (quote == '"' && c == '"') break;
        if (c == '\\' && at + 1 < value.size() && (quote != '"' || escapableInDoubleQuotes(value[at + 1])))
            ++at;
        text += value[at];
    }
    return text;
}

std::string OsRelease::prettyNameIn(std::string_view text) {
    std::string name;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        const std::string_view assignment = trimmed(line);
        if (assignment.substr(0, key.size()) == key) name = unquote(trimmed(assignment.substr(key.size())));
    }
    return name;
}

std::string OsRelease::prettyName(const std::vector<std::string>& files) {
    for (const std::string& path : files) {
        std::ifstream file(path);
        if (!file) continue;
        std::ostringstream text;
        text << file.rdbuf();
        const std::string name = prettyNameIn(text.str());
        return name.empty() ? "Linux" : name;
    }
    return "Linux";
}

}  // namespace morvane::app
