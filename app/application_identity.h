#pragma once

// One identity for the windows, the launcher entry and the tray item: every window's WM_CLASS is
// the launcher entry's id and the application's name, the tray item's title is that name, and
// every window carries the application's icon, which is built into the program so that a copy run
// from the build tree has it too.

#include <QIcon>

#include <string>
#include <vector>

namespace morvane::app {

// Before QApplication: the application name ("Morvane Viewer"), which Qt gives the tray item's title
// and the class half of WM_CLASS.
void prepareApplicationIdentity();

// The command line QApplication is given: the program's own, with the windows' instance name (the
// application id, the instance half of WM_CLASS) added unless one was given. The name goes on the
// command line rather than into RESOURCE_NAME, which every program the Viewer opens (the support
// report's viewer, a browser) would inherit and take for its own windows. Kept in place for as long
// as the application lives, since Qt keeps the count and the words.
class QtCommandLine {
  public:
    QtCommandLine(int argc, char** argv);
    QtCommandLine(const QtCommandLine&) = delete;
    QtCommandLine& operator=(const QtCommandLine&) = delete;

    int& argc() { return count_; }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
    int count_ = 0;
};

// After QApplication: the launcher entry's id and the window icon.
void applyApplicationIdentity();

// The application's icon, from the program's own resources.
QIcon applicationIcon();

}  // namespace morvane::app
