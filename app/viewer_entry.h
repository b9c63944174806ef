#pragma once

namespace morvane::app {

// The program's entry: one Viewer per session (a second start asks the first to show the display
// and ends), the application without a main window, one Viewer model, the tray menu with the
// controls window and launch at login, and the quit handshake that every way out reaches: the Quit
// item, Ctrl+Q, the session's own quit request, SIGTERM, SIGINT and SIGHUP.
class ViewerEntry {
  public:
    // Runs the application until it has stopped; returns the exit code.
    static int main(int argc, char** argv);
};

}  // namespace morvane::app
