#pragma once

#include <optional>
#include <string>

namespace morvane::app {

// The command line as the Viewer reads it before Qt exists: its own --help and --version, and Qt's
// options (-display, -name, -session and the rest), which stay in argv for QApplication. Anything
// else is a mistake the usage answers.
struct ViewerOptions {
    enum class Action { run, help, version, invalid };

    static ViewerOptions parse(int argc, char** argv);
    // The text --help prints and a mistake is answered with, ending in a line feed.
    static std::string usage();

    Action action = Action::run;
    // The X display named by -display, when it was.
    std::optional<std::string> display;
    // The argument that was not understood, for an invalid command line.
    std::string mistake;
};

}  // namespace morvane::app
