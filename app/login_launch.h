#pragma once

// Launch at login through the desktop's autostart folder: an entry that the session reads at the
// next login and that runs the installed Viewer. Switching on writes the entry, switching off
// deletes it; nothing is started or stopped in the running session.
//
// Main thread only; all file work is synchronous (one small text file).
//
// Errors: `VarnoError` with "Launch at login needs an installed copy. Open Viewer from its
// installed location." (not an installed copy), or an installation path that cannot stand in an
// entry's Exec line; file errors pass through as std::filesystem_error.

#include <filesystem>
#include <optional>
#include <string>

namespace morvane::app {

// The running application as the launcher sees it: the real path of its executable and its
// application id.
struct ApplicationBundle {
    std::filesystem::path executablePath;
    std::optional<std::string> identifier;

    // The running process: /proc/self/exe resolved, and the id this build was given.
    static ApplicationBundle main();
};

class LoginLaunch {
  public:
    // Derives the fields from the application: label id + ".login" (or "local.morvane.login"),
    // `application` the install prefix (the folder above "bin", else the executable's folder),
    // `executable` the executable's name, `directory` the user's autostart folder.
    explicit LoginLaunch(const ApplicationBundle& bundle);
    LoginLaunch(std::string label, std::filesystem::path application, std::string executable,
                std::optional<std::string> bundleIdentifier, std::filesystem::path directory);

    // Makes the autostart entry match `enabled`. Throws as the header says.
    void setEnabled(bool enabled);
    // The entry as the desktop left it: none, switched off by the desktop's own switch ("Hidden=true"
    // or "X-GNOME-Autostart-enabled=false"), or there and on.
    std::optional<bool> entryState() const;

    const std::string& label() const { return label_; }
    const std::filesystem::path& application() const { return application_; }
    const std::string& executable() const { return executable_; }
    const std::optional<std::string>& bundleIdentifier() const { return bundleIdentifier_; }
    const std::filesystem::path& directory() const { return directory_; }
    // directory / (label + ".desktop")
    std::filesystem::path entryFile() const;
    // The entry's bytes: the same values always give the same bytes; with an application id, the
    // launcher's icon and the windows' class.
    std::string entryText() const;

  private:
    std::string label_;
    std::filesystem::path application_;
    std::string executable_;
    std::optional<std::string> bundleIdentifier_;
    std::filesystem::path directory_;
};

// One argument quoted for an entry's Exec line and then escaped as a desktop-entry string: quoted
// when it holds a reserved character, with " ` $ \ escaped inside the quotes, then every backslash
// doubled. A path with "%", a control character or invalid UTF-8 is refused with a VarnoError,
// since launchers would expand, cut or drop it.
std::string desktopEntryExecArgument(const std::string& path);

}  // namespace morvane::app
