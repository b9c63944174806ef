#include "app/login_launch.h"

#include "diagnostics/diagnostic_command.h"
#include "link/varno_error.h"
#include "platform/settings/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>

#ifndef MORVANE_APPLICATION_ID
#define MORVANE_APPLICATION_ID "org.morvane.Viewer"
#endif

namespace morvane::app {
namespace fs = std::filesystem;
using link::VarnoError;

namespace {

constexpr const char* notPackaged =
    "Launch at login needs an installed copy. Open Viewer from its installed location.";

// An installed copy sits in PREFIX/bin beside its launcher entry in PREFIX/share/applications, as
// `cmake --install` lays it out; a run from the build tree has neither.
bool isInstalledCopy(const fs::path& application, const std::string& executable,
                     const std::optional<std::string>& identifier) {
    std::error_code ignored;
    return identifier && fs::is_regular_file(application / "bin" / executable, ignored) &&
           fs::is_regular_file(application / "share" / "applications" / (*identifier + ".desktop"), ignored);
}

// The entry's current bytes; none when it is missing, cannot be read or is no regular file: a FIFO
// put in its place would hold the main thread until some writer came, so it is opened without
// waiting and looked at before it is read.
std::optional<std::string> readWhole(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) bytes.emplace();
    char buffer[4096];
    while (bytes) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) bytes.reset();
        if (got <= 0) break;
        bytes->append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Desktops switch an autostart entry off with "Hidden=true" or "X-GNOME-Autostart-enabled=false"
// in its main group.
bool switchedOff(std::string_view bytes) {
    bool mainGroup = false;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        std::string_view line = trimmed(bytes.substr(0, end));
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.starts_with('[')) {
            mainGroup = line == "[Desktop Entry]";
            continue;
        }
        std::size_t equals = line.find('=');
        if (!mainGroup || equals == std::string_view::npos) continue;
        std::string_view key = trimmed(line.substr(0, equals));
        std::string_view value = trimmed(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return true;
    }
    return false;
}

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes through a temporary file in the same folder, flushed to disk, then renamed over the
// entry, so the old entry is replaced only by a complete new one.
void writeAtomically(const fs::path& file, const std::string& bytes) {
    std::random_device random;
    fs::path temporary = file;
    temporary += ".tmp-" + std::to_string(random());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throwFileError("Could not write the autostart entry", temporary, errno);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throwFileError("Could not write the autostart entry", temporary, error);
        }
        rest.remove_prefix(static_cast<size_t>(written));
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throwFileError("Could not write the autostart entry", temporary, error);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throwFileError("Could not write the autostart entry", file, error);
    }
}

}  // namespace

ApplicationBundle ApplicationBundle::main() {
    std::error_code error;
    fs::path executable = fs::canonical("/proc/self/exe", error);
    return {error ? fs::path() : executable, std::string(MORVANE_APPLICATION_ID)};
}

LoginLaunch::LoginLaunch(const ApplicationBundle& bundle)
    : label_(bundle.identifier.value_or("local.morvane") + ".login"),
      application_(bundle.executablePath.parent_path().filename() == "bin"
                       ? bundle.executablePath.parent_path().parent_path()
                       : bundle.executablePath.parent_path()),
      executable_(bundle.executablePath.filename().string()),
      bundleIdentifier_(bundle.identifier),
      directory_(platform::settings::configHome() / "autostart") {}

LoginLaunch::LoginLaunch(std::string label, fs::path application, std::string executable,
                         std::optional<std::string> bundleIdentifier, fs::path directory)
    : label_(std::move(label)),
      application_(std::move(application)),
      executable_(std::move(executable)),
      bundleIdentifier_(std::move(bundleIdentifier)),
      directory_(std::move(directory)) {}

fs::path LoginLaunch::entryFile() const {
    return directory_ / (label_ + ".desktop");
}

std::string LoginLaunch::entryText() const {
    // "Terminal=false" and the autostart folder itself stand for running at login in a graphical
    // session only.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Morvane Viewer\n"
           "Exec=" +
           desktopEntryExecArgument((application_ / "bin" / executable_).string()) + "\n" +
           (bundleIdentifier_ ? "Icon=" + *bundleIdentifier_ + "\nStartupWMClass=" + *bundleIdentifier_ + "\n"
                              : std::string()) +
           "Terminal=false\n";
}

std::optional<bool> LoginLaunch::entryState() const {
    fs::path file = entryFile();
    std::error_code error;
    if (!fs::exists(file, error)) return std::nullopt;
    std::optional<std::string> bytes = readWhole(file);
    // An entry that cannot be read is not switched off; switching it on reports what is wrong.
    return !bytes || !switchedOff(*bytes);
}

void LoginLaunch::setEnabled(bool enabled) {
    fs::path file = entryFile();
    if (!enabled) {
        // remove() reports a missing file as false, not as an error.
        fs::remove(file);
        return;
    }
    if (!isInstalledCopy(application_, executable_, bundleIdentifier_)) throw VarnoError(notPackaged);
    std::string bytes = entryText();
    if (auto current = readWhole(file); current && *current == bytes) return;
    fs::create_directories(directory_);
    writeAtomically(file, bytes);
}

std::string desktopEntryExecArgument(const std::string& path) {
    if (diagnostics::repairedUtf8(path) != path)
        throw VarnoError("The Viewer's installation path is not valid UTF-8, so it cannot start at login.");
    bool reserved = false;
    for (unsigned char c : path) {
        if (c == '%')
            throw VarnoError("The Viewer's installation path holds a \"%\", so it cannot start at login.");
        if (c < 0x20 || c == 0x7f)
            throw VarnoError(
                "The Viewer's installation path holds a control character, so it cannot start at login.");
        if (std::string_view(" \"'\\><~|&;$*?#()`").find(static_cast<char>(c)) != std::string_view::npos)
            reserved = true;
    }
    // A path with a reserved character is quoted, and inside the quotes ", `, $ and \ are escaped.
    std::string argument;
    if (reserved) argument += '"';
    for (char c : path) {
        if (reserved && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
        argument += c;
    }
    if (reserved) argument += '"';
    // The Exec value is itself a string value of the entry, where a backslash is an escape.
    std::string escaped;
    for (char c : argument) {
        escaped += c;
        if (c == '\\') escaped += '\\';
    }
    return escaped;
}

}  // namespace morvane::app
