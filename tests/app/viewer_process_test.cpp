// The Viewer program ended by the signals a session manager or a terminal sends, and started a
// second time.

#include "tests/app/viewer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace morvane::app {
namespace {

using ViewerProcessTest = ViewerProcessFixture;

TEST_F(ViewerProcessTest, EachQuitSignalEndsItWithZeroAndASecondOneChangesNothing) {
    // The rounds share one QProcess and one home, so each program has to end before the next can
    // start.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        start(viewer);
        // The signals are sent only once the window is up, so they meet a program that has
        // finished starting.
        ASSERT_TRUE(showsWaitingScreen(viewer)) << viewer.readAll().toStdString();
        ::kill(static_cast<pid_t>(viewer.processId()), signal);
        ::kill(static_cast<pid_t>(viewer.processId()), signal);
        ASSERT_TRUE(viewer.waitForFinished(30000));
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit) << viewer.readAll().toStdString();
        EXPECT_EQ(viewer.exitCode(), 0) << viewer.readAll().toStdString();
    }
}

TEST_F(ViewerProcessTest, ASecondStartLeavesTheFirstRunning) {
    start(viewer);
    ASSERT_TRUE(showsWaitingScreen(viewer)) << viewer.readAll().toStdString();
    // True means that the second program ended by itself within the deadline.
    ASSERT_TRUE(run(second));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(viewer.state(), QProcess::Running);
    expectQuitWithZero(viewer);
}

TEST_F(ViewerProcessTest, ASecondStartThatCannotReachTheFirstSaysSoAndFails) {
    // A lock held by a Viewer whose socket is gone.
    std::filesystem::create_directory(home / "runtime" / "Morvane");
    std::filesystem::permissions(home / "runtime" / "Morvane", std::filesystem::perms::owner_all);
    // flock belongs to the open file, so this lock also shuts out another process that opens the
    // same path. O_CLOEXEC keeps the started program from inheriting the descriptor, and the lock
    // with it.
    int lock =
        ::open((home / "runtime" / "Morvane" / "viewer.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    ASSERT_TRUE(run(second));
    ::close(lock);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    QString said = QString::fromUtf8(second.readAllStandardError());
    // Exactly one line break: the message is a single line.
    EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("does not answer")) << said.toStdString();
}

TEST_F(ViewerProcessTest, WithoutARuntimeFolderTheInstanceFolderIsBelowHome) {
    // With both variables removed the folder is derived from HOME, which is the test's own.
    start(viewer, {}, {{"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", ""}});
    ASSERT_TRUE(showsWaitingScreen(viewer)) << viewer.readAll().toStdString();
    std::filesystem::path folder = home / ".local" / "state" / "Morvane";
    EXPECT_TRUE(std::filesystem::exists(folder / "viewer.socket"));
    // Compares the whole mode, so the folder must be exactly 0700.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // Needs the same environment as the first start, or it would look for the running Viewer in
    // another folder.
    ASSERT_TRUE(run(second, {}, {{"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", ""}}));
    EXPECT_EQ(second.exitCode(), 0);
    expectQuitWithZero(viewer);
}

TEST_F(ViewerProcessTest, ASettingsPathThatIsAFifoDoesNotHoldUpTheStart) {
    std::filesystem::path file = home / "config" / "Morvane" / "settings.ini";
    // mkfifo fails on a path that exists, so the file from SetUp goes first.
    std::filesystem::remove(file);
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and here
    // nobody does.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    start(viewer);
    // With the defaults, launch at login is on: its alert or the waiting screen, whichever comes.
    ASSERT_TRUE(showsWindow(viewer, "Morvane")) << viewer.readAll().toStdString();
    expectQuitWithZero(viewer);
}

}  // namespace
}  // namespace morvane::app
