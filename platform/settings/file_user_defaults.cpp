/*
 * Keeps text settings in a map and mirrors them in a file of one line per key. The constructor
 * fills the map from the file, lookups use the map alone, and changes go through save, which
 * writes the whole map anew. Escaping on the way out and unescaping on the way in must stay exact
 * opposites, or stored values would change between runs.
 */
#include "platform/settings/file_user_defaults.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace morvane::platform::settings {

namespace {

// A file larger than this is not a defaults file of ours; it is not read at all.
constexpr std::uintmax_t largestFile = 1 << 20;

// Only a key needs its "=" escaped, because the reader splits at the first one. Key "a=b" with
// value "x=y" becomes a\eb=x=y, which splits into a\eb and x=y again.
std::string escaped(const std::string& text, bool isKey) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '=':
                if (isKey) {
                    out += "\\e";
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
    return out;
}

// Reads each escape as a pair, so an escaped backslash followed by "n" stays those two characters.
// A lone backslash at the end or an unknown escape gives none, and the constructor then drops the
// line.
std::optional<std::string> unescaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 'e':
                out += '=';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code error;
    auto size = std::filesystem::file_size(file_, error);
    if (error || size > largestFile) return;
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        auto key = unescaped(line.substr(0, equals));
        auto value = unescaped(line.substr(equals + 1));
        // When a key occurs on several lines, the last readable one wins.
        if (key && value) values_[*key] = *value;
    }
}

std::optional<std::string> FileUserDefaults::text(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// An empty key is refused because its line would start with "=", which the constructor skips.
void FileUserDefaults::setText(const std::string& key, const std::string& value) {
    if (key.empty()) return;
    values_[key] = value;
    save();
}

void FileUserDefaults::remove(const std::string& key) {
    if (values_.erase(key) != 0) save();
}

void FileUserDefaults::save() {
    saveError_.reset();
    std::ostringstream body;
    for (const auto& [key, value] : values_)
        body << escaped(key, true) << '=' << escaped(value, false) << '\n';
    std::error_code error;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), error);
    // The temporary file lies beside the real one, so the rename stays within one folder and
    // replaces the old file in one step.
    std::filesystem::path temporary = file_;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << body.str();
        // Pushes the buffered text out now, so that a full disk shows in the test below and not
        // after the rename.
        out.flush();
        if (!out) {
            // A store that cannot be written keeps its values for this run; the next run starts
            // from the last file that was written whole.
            std::filesystem::remove(temporary, error);
            saveError_ = "Could not save the settings in " + file_.string() + ".";
            return;
        }
    }
    std::filesystem::rename(temporary, file_, error);
    if (error) saveError_ = "Could not save the settings in " + file_.string() + ": " + error.message() + ".";
}

}  // namespace morvane::platform::settings
