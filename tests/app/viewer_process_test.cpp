// The Viewer program as the desktop meets it: started in a temporary home on the test's own X
// server, ended by the signals a session manager or a terminal sends, and started a second time.

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace morvane::app {
namespace {

class ViewerProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/morvane-viewer-process-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        std::filesystem::create_directories(home / "config" / "Morvane");
        std::filesystem::create_directories(home / "runtime");
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        // Launch at login off and the controls counted as opened, so no alert or window waits.
        std::ofstream(home / "config" / "Morvane" / "settings.ini")
            << "[General]\nlaunchAtLoginEnabled=false\nhasOpenedMenuBarControls=true\n";
    }
    void TearDown() override {
        for (QProcess* process : {&viewer, &second})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        std::filesystem::remove_all(home);
    }

    void start(QProcess& process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "runtime").string()));
        environment.insert("VK_ICD_FILENAMES", MORVANE_LAVAPIPE_ICD);
        // In the sanitizer build the program is checked for memory errors, not for the leaks the
        // Vulkan driver leaves at exit, which no suppression can name.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString(MORVANE_VIEWER_PROGRAM), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Ready for its quit signals once it catches all three (the handshake is in place by then),
    // read from the kernel's mask of caught signals.
    static bool catchesQuitSignals(qint64 pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            auto bit = [](int signal) { return 1ULL << (signal - 1); };
            unsigned long long wanted = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);
            return (caught & wanted) == wanted;
        }
        return false;
    }
    bool runningFor(const QProcess& process) {
        QElapsedTimer waited;
        waited.start();
        while (!catchesQuitSignals(process.processId())) {
            if (process.state() == QProcess::NotRunning || waited.elapsed() > 60000) return false;
            QThread::msleep(50);
        }
        return true;
    }

    std::filesystem::path home;
    QProcess viewer;
    QProcess second;
};

TEST_F(ViewerProcessTest, EachQuitSignalEndsItWithZeroAndASecondOneChangesNothing) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        start(viewer);
        ASSERT_TRUE(runningFor(viewer)) << viewer.readAll().toStdString();
        ::kill(static_cast<pid_t>(viewer.processId()), signal);
        ::kill(static_cast<pid_t>(viewer.processId()), signal);
        ASSERT_TRUE(viewer.waitForFinished(30000));
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit) << viewer.readAll().toStdString();
        EXPECT_EQ(viewer.exitCode(), 0) << viewer.readAll().toStdString();
    }
}

TEST_F(ViewerProcessTest, ASecondStartLeavesTheFirstRunning) {
    start(viewer);
    ASSERT_TRUE(runningFor(viewer)) << viewer.readAll().toStdString();
    start(second);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(viewer.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(viewer.processId()), SIGTERM);
    ASSERT_TRUE(viewer.waitForFinished(30000));
    EXPECT_EQ(viewer.exitCode(), 0);
}

}  // namespace
}  // namespace morvane::app
