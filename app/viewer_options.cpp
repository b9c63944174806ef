#include "app/viewer_options.h"

#include <array>
#include <string_view>

namespace morvane::app {
namespace {

// Qt's own options on the xcb platform, by QGuiApplication, QApplication and the xcb plugin; Qt
// takes each with one dash or two.
constexpr std::array<std::string_view, 19> qtOptionsWithValue = {"-display",
                                                                 "-name",
                                                                 "-session",
                                                                 "-platform",
                                                                 "-platformpluginpath",
                                                                 "-platformtheme",
                                                                 "-plugin",
                                                                 "-qwindowgeometry",
                                                                 "-geometry",
                                                                 "-qwindowtitle",
                                                                 "-title",
                                                                 "-qwindowicon",
                                                                 "-icon",
                                                                 "-style",
                                                                 "-stylesheet",
                                                                 "-visual",
                                                                 "-ncols",
                                                                 "-cmap",
                                                                 "-sessionkey"};
constexpr std::array<std::string_view, 6> qtFlags = {"-reverse", "-sync",        "-nograb",
                                                     "-dograb",  "-widgetcount", "-testability"};
constexpr std::array<std::string_view, 3> qtOptionsWithJoinedValue = {
    "-style=", "-stylesheet=", "-qmljsdebugger="};

template <std::size_t size>
bool among(const std::array<std::string_view, size>& names, std::string_view name) {
    for (std::string_view known : names)
        if (known == name) return true;
    return false;
}

bool joinedQtOption(std::string_view name) {
    for (std::string_view prefix : qtOptionsWithJoinedValue)
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

ViewerOptions invalid(std::string_view argument) {
    ViewerOptions options;
    options.action = ViewerOptions::Action::invalid;
    options.mistake = argument;
    return options;
}

}  // namespace

ViewerOptions ViewerOptions::parse(int argc, char** argv) {
    ViewerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") return ViewerOptions{Action::help, {}, {}};
        if (argument == "--version") return ViewerOptions{Action::version, {}, {}};
        std::string_view name = argument.substr(0, 2) == "--" ? argument.substr(1) : argument;
        if (name.size() < 2 || name[0] != '-') return invalid(argument);
        if (among(qtFlags, name) || joinedQtOption(name)) continue;
        if (!among(qtOptionsWithValue, name)) return invalid(argument);
        if (i + 1 == argc) return invalid(argument);
        if (name == "-display") options.display = argv[i + 1];
        ++i;
    }
    return options;
}

std::string ViewerOptions::usage() {
    return "Usage: morvane-viewer [--help] [--version] [Qt options such as -display NAME or -name NAME]\n"
           "Makes this machine the display of a Host joined by a network cable. It runs in the tray of a\n"
           "desktop session, one per session; a second start shows the display of the first.\n";
}

}  // namespace morvane::app
