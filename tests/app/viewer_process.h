#pragma once

// The Viewer program as the desktop meets it, for tests that start the real program: a temporary
// home with launch at login off and the controls counted as opened (so no alert or window waits), on
// the test's own X server.

#include <gtest/gtest.h>
#include <QProcess>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace morvane::app {

class ViewerProcessFixture : public ::testing::Test {
  public:
    struct Screen {
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> bgra;
    };

  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program with `arguments`; `environment` adds to the home's variables, and a value
    // of "" removes the variable.
    void start(QProcess& process, const QStringList& arguments = {},
               const std::map<QString, QString>& environment = {});
    // Runs the program to its end with a deadline; false when it did not end.
    bool run(QProcess& process, const QStringList& arguments = {},
             const std::map<QString, QString>& environment = {});
    // Whether the program shows its waiting screen (its window is mapped on the X server), waiting
    // up to a minute.
    bool showsWaitingScreen(const QProcess& process);
    // Whether it shows a window whose title begins with `title`, likewise.
    bool showsWindow(const QProcess& process, const std::string& title);
    // Ends it with SIGTERM and expects the quit handshake's status 0.
    void expectQuitWithZero(QProcess& process);

    // The whole X screen, also saved as NAME.png under the build folder's screenshots.
    Screen grab(const std::string& name);

    std::filesystem::path home;
    QProcess viewer;
    QProcess second;
};

}  // namespace morvane::app
