#pragma once

#include <filesystem>

namespace morvane::platform::settings {

// The current user's home folder: $HOME when it is absolute, else the password database's entry,
// else "/".
std::filesystem::path homeFolder();
// $XDG_DATA_HOME/Morvane, or ~/.local/share/Morvane when the variable is unset, empty or relative.
std::filesystem::path dataFolder();
// $XDG_CONFIG_HOME/Morvane, or ~/.config/Morvane likewise.
std::filesystem::path configFolder();

}  // namespace morvane::platform::settings
