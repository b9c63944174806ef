#include "platform/settings/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace morvane::platform::settings {

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    // getpwuid_r rather than getpwuid: this may run on any thread.
    struct passwd entry {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/')
        return result->pw_dir;
    return "/";
}

namespace {

std::filesystem::path xdgBase(const char* variable, const char* fallbackBelowHome) {
    // The base directory rules say relative values are invalid and must be ignored.
    const char* value = std::getenv(variable);
    return (value != nullptr && value[0] == '/') ? std::filesystem::path(value)
                                                 : homeFolder() / fallbackBelowHome;
}

}  // namespace

std::filesystem::path dataFolder() {
    return xdgBase("XDG_DATA_HOME", ".local/share") / "Morvane";
}

std::filesystem::path stateFolder() {
    return xdgBase("XDG_STATE_HOME", ".local/state") / "Morvane";
}

std::filesystem::path configFolder() {
    return configHome() / "Morvane";
}

std::filesystem::path configHome() {
    return xdgBase("XDG_CONFIG_HOME", ".config");
}

}  // namespace morvane::platform::settings
