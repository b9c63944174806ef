#pragma once

#include <filesystem>

namespace morvane::platform::settings {

// The current user's home folder: $HOME when it is absolute, else the password database's entry,
// else "/".
std::filesystem::path homeFolder();
// $XDG_DATA_HOME/Morvane, or ~/.local/share/Morvane when the variable is unset, empty or relative.
std::filesystem::path dataFolder();
// $XDG_STATE_HOME/Morvane, or ~/.local/state/Morvane likewise.
std::filesystem::path stateFolder();
// $XDG_CONFIG_HOME/Morvane, or ~/.config/Morvane likewise.
std::filesystem::path configFolder();
// The user's configuration base folder itself: $XDG_CONFIG_HOME, or ~/.config likewise (where the
// desktop's autostart folder lives).
std::filesystem::path configHome();

}  // namespace morvane::platform::settings
