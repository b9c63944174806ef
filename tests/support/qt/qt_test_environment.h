#pragma once

// What a Qt test program would otherwise take from the machine or from the person running it, pinned
// in one place so a window draws the same pixels everywhere: the fonts (only the DejaVu faces of
// fonts-dejavu-core, through a private fontconfig configuration), the locale, the Qt style and
// platform theme, the scale factor, and the user's config, data, cache and runtime folders (private,
// empty folders of the process's own). Set before QApplication exists; child processes inherit it.

#include <filesystem>

namespace morvane::testing {

class QtTestEnvironment {
  public:
    // Makes the private folder and sets the environment. Throws std::runtime_error when the folder
    // or the font configuration cannot be written.
    QtTestEnvironment();
    QtTestEnvironment(const QtTestEnvironment&) = delete;
    QtTestEnvironment& operator=(const QtTestEnvironment&) = delete;
    // Removes the private folder.
    ~QtTestEnvironment();

  private:
    std::filesystem::path folder_;
};

}  // namespace morvane::testing
