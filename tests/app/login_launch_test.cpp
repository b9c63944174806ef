/*
 * Checks that launch at login is switched by writing and deleting a desktop entry in an autostart
 * folder. The LoginLaunchFields tests cover what is derived from the program's path and how that
 * path is escaped. The LoginLaunchTest fixture gives each test its own temporary folder, where a
 * fake installed copy is laid out and a LoginLaunch is pointed at a private autostart folder, so
 * that the user's own is left alone.
 */
#include "app/login_launch.h"

#include "link/varno_error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

namespace morvane::app {
namespace {
namespace fs = std::filesystem;

constexpr const char* notPackaged =
    "Launch at login needs an installed copy. Open Viewer from its installed location.";
constexpr const char* id = "org.example.Viewer";

// A missing file reads as an empty string, so a comparison with expected text fails without an
// exception.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file is closed before a test looks at it.
    std::ofstream(file, std::ios::binary) << bytes;
}

// An empty result means that nothing was thrown. Only VarnoError is turned into text; a
// filesystem_error passes through and fails the test.
std::string errorOf(LoginLaunch& launch, bool enabled) {
    try {
        launch.setEnabled(enabled);
    } catch (const link::VarnoError& error) {
        return error.message();
    }
    return "";
}

// A temporary home with an installed copy of the Viewer under PREFIX (bin/ and the launcher entry).
class LoginLaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the Xs, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/morvane-login-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The folder is only named here, not created, so that tests can see whether switching on
        // creates it.
        autostart = root / "config" / "autostart";
    }
    void TearDown() override { fs::remove_all(root); }

    // Lays out the two files that make a prefix count as installed here. The program is only a
    // stub, as these tests never start it.
    fs::path install(const fs::path& prefix) {
        write(prefix / "bin" / "morvane-viewer", "#!/bin/sh\n");
        write(prefix / "share" / "applications" / (std::string(id) + ".desktop"), "[Desktop Entry]\n");
        return prefix;
    }
    // Passing nullopt gives a copy without an identifier, whose label falls back to
    // local.morvane.login.
    LoginLaunch launchAt(const fs::path& prefix, std::optional<std::string> identifier = std::string(id)) {
        return LoginLaunch(identifier.value_or("local.morvane") + ".login", prefix, "morvane-viewer",
                           identifier, autostart);
    }

    fs::path root;
    fs::path autostart;
};

TEST(LoginLaunchFields, DerivedFromTheRunningApplication) {
    // Set before the constructor runs, since entryFile() is expected below this folder. The
    // variable belongs to the whole process, hence the unsetenv at the end.
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    LoginLaunch installed(ApplicationBundle{"/opt/morvane/bin/morvane-viewer", std::string(id)});
    EXPECT_EQ(installed.label(), "org.example.Viewer.login");
    EXPECT_EQ(installed.application(), "/opt/morvane");
    EXPECT_EQ(installed.executable(), "morvane-viewer");
    EXPECT_EQ(installed.bundleIdentifier(), id);
    EXPECT_EQ(installed.entryFile(), "/cfg/autostart/org.example.Viewer.login.desktop");

    // Only a folder named bin is stripped from the path: /opt/morvane/bin gives /opt/morvane,
    // while /src/build/app stays whole.
    LoginLaunch buildTree(ApplicationBundle{"/src/build/app/morvane-viewer", std::nullopt});
    EXPECT_EQ(buildTree.label(), "local.morvane.login");
    EXPECT_EQ(buildTree.application(), "/src/build/app");
    EXPECT_FALSE(buildTree.bundleIdentifier());
    unsetenv("XDG_CONFIG_HOME");
}

TEST(LoginLaunchFields, ExecArgumentsFollowTheDesktopEntryRules) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // Two rounds of escaping add up. Quoting the argument puts one backslash before a quote,
    // backtick, dollar sign or backslash, and the entry's string rules then double each backslash.
    // So a quote ends up behind two backslashes, and a single backslash becomes four.
    const Case cases[] = {
        {"/opt/morvane/bin/morvane-viewer", "/opt/morvane/bin/morvane-viewer"},
        {"/opt/Café/bin/v", "/opt/Café/bin/v"},
        {"/opt/my apps/bin/v", "\"/opt/my apps/bin/v\""},
        {"/opt/it's/v", "\"/opt/it's/v\""},
        {"/opt/a\"b/v", "\"/opt/a\\\\\"b/v\""},
        {"/opt/a`b/v", "\"/opt/a\\\\`b/v\""},
        {"/opt/a$b/v", "\"/opt/a\\\\$b/v\""},
        {"/opt/a\\b/v", "\"/opt/a\\\\\\\\b/v\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktopEntryExecArgument(c.path), c.exec) << c.path;
    // These characters need the surrounding quotes but no backslash.
    for (char reserved : std::string("><~|&;*?#()")) {
        std::string path = std::string("/opt/a") + reserved + "b";
        EXPECT_EQ(desktopEntryExecArgument(path), "\"" + path + "\"") << path;
    }
    // A percent sign, a line break, a tab and bytes that are not UTF-8 are refused with an error
    // instead of being written into the entry.
    for (const std::string& refused : {std::string("/opt/100%/v"), std::string("/opt/a\nb/v"),
                                       std::string("/opt/a\tb/v"), std::string("/opt/\xff\xfe/v")})
        EXPECT_THROW(desktopEntryExecArgument(refused), link::VarnoError) << refused;
}

TEST_F(LoginLaunchTest, SwitchingOnWritesTheEntryOnceAndCreatesTheFolder) {
    auto launch = launchAt(install(root / "prefix"));
    ASSERT_FALSE(fs::exists(autostart));
    launch.setEnabled(true);
    EXPECT_EQ(read(launch.entryFile()), "[Desktop Entry]\nType=Application\nName=Morvane Viewer\nExec=" +
                                            (root / "prefix/bin/morvane-viewer").string() +
                                            "\nIcon=org.example.Viewer\nStartupWMClass=org.example.Viewer"
                                            "\nTerminal=false\n");
    struct stat before {};
    ASSERT_EQ(stat(launch.entryFile().c_str(), &before), 0);
    fs::last_write_time(launch.entryFile(), fs::file_time_type{});  // an old time, so a rewrite shows
    launch.setEnabled(true);
    struct stat after {};
    ASSERT_EQ(stat(launch.entryFile().c_str(), &after), 0);
    // The two checks catch different kinds of rewriting: a new file renamed into place would have
    // another inode, and writing in place would change the time set above.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(fs::last_write_time(launch.entryFile()), fs::file_time_type{});
    // Exactly one file in the folder also means that no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart), fs::directory_iterator()), 1);
}

TEST_F(LoginLaunchTest, AMovedOrDamagedEntryIsRewritten) {
    auto first = launchAt(install(root / "first"));
    first.setEnabled(true);
    // Both copies share one identifier and therefore one entry file, so the second must replace
    // the first one's path. The space in the folder's name makes the expected Exec value quoted.
    auto moved = launchAt(install(root / "moved place"));
    moved.setEnabled(true);
    EXPECT_NE(
        read(moved.entryFile()).find("Exec=\"" + (root / "moved place/bin/morvane-viewer").string() + "\"\n"),
        std::string::npos);
    write(moved.entryFile(), "[Desktop Entry]\nExec=/usr/bin/something-else\n");
    moved.setEnabled(true);
    EXPECT_EQ(read(moved.entryFile()), moved.entryText());
}

TEST_F(LoginLaunchTest, OnlyAnInstalledCopyCanSwitchOn) {
    // Nothing is installed under this prefix, whereas the next copy has its files and lacks only
    // the identifier. Either gap is enough for a refusal.
    auto buildTree = launchAt(root / "build" / "app");
    EXPECT_EQ(errorOf(buildTree, true), notPackaged);
    auto anonymous = launchAt(install(root / "prefix"), std::nullopt);
    EXPECT_EQ(errorOf(anonymous, true), notPackaged);
    EXPECT_EQ(anonymous.label(), "local.morvane.login");
    // The refusal comes before anything is written: not even the folder appears.
    EXPECT_FALSE(fs::exists(autostart));

    // Switching off asks nothing of the location, and nothing to delete is fine.
    EXPECT_EQ(errorOf(buildTree, false), "");
    write(buildTree.entryFile(), "old");
    EXPECT_EQ(errorOf(buildTree, false), "");
    EXPECT_FALSE(fs::exists(buildTree.entryFile()));
}

// Without an entry the state is nullopt, which differs from false, an entry that the desktop has
// switched off.
TEST_F(LoginLaunchTest, TheDesktopsSwitchIsReadFromTheEntrysMainGroup) {
    auto launch = launchAt(install(root / "prefix"));
    EXPECT_EQ(launch.entryState(), std::nullopt);
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"Hidden=true\n", false},
        {"Hidden = true\r\n", false},
        {"Hidden=false\n", true},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Action other]\nHidden=true\n", true},
    };
    for (auto [added, on] : cases) {
        // The added lines land at the end of the main group, the entry's only one. The last case
        // opens another group first, so its Hidden=true does not count.
        write(launch.entryFile(), launch.entryText() + added);
        EXPECT_EQ(launch.entryState(), on) << added;
    }
}

// A FIFO in the entry's place is neither waited on nor taken for the desktop's switch, and
// switching on puts a real entry there.
TEST_F(LoginLaunchTest, AnEntryThatIsNoRegularFileIsNotWaitedOn) {
    auto launch = launchAt(install(root / "prefix"));
    fs::create_directories(autostart);
    ASSERT_EQ(::mkfifo(launch.entryFile().c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so the call runs on its own
    // thread, where the test can give up on it after two seconds.
    auto state = std::async(std::launch::async, [&launch] { return launch.entryState(); });
    if (state.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        // Lets a reader that waits for a writer go, so that the failure ends.
        ::close(::open(launch.entryFile().c_str(), O_WRONLY | O_NONBLOCK));
        // Leaving the function destroys the future, and one from std::async waits for its task.
        // The reader must therefore have been released before this point, or the test would hang.
        FAIL() << "reading the entry waited for a writer";
    }
    EXPECT_EQ(state.get(), true);
    launch.setEnabled(true);
    EXPECT_TRUE(fs::is_regular_file(launch.entryFile()));
    EXPECT_EQ(read(launch.entryFile()), launch.entryText());
}

// The installed launcher entry and the autostart entry of that installed copy, as the desktop's
// own validator sees them.
TEST_F(LoginLaunchTest, InstalledEntriesNameTheProgramByItsPathAndValidate) {
    // The space is deliberate: the installed launcher entry must quote its path just as the
    // autostart entry does.
    fs::path prefix = root / "installed prefix";
    std::string command = std::string("'") + MORVANE_CMAKE_COMMAND + "' --install '" + MORVANE_BUILD_FOLDER +
                          "' --prefix '" + prefix.string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::path launcher = prefix / "share/applications/org.morvane.Viewer.desktop";
    std::string text = read(launcher);
    EXPECT_NE(text.find("\nExec=\"" + (prefix / "bin/morvane-viewer").string() + "\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nStartupWMClass=org.morvane.Viewer\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/org.morvane.Viewer.svg"));

    LoginLaunch installed(
        ApplicationBundle{prefix / "bin/morvane-viewer", std::string("org.morvane.Viewer")});
    // The first object supplies the fields as the real program would derive them. This one reuses
    // them with the test's autostart folder, so that switching on does not write to the user's.
    LoginLaunch launch(installed.label(), installed.application(), installed.executable(),
                       installed.bundleIdentifier(), autostart);
    launch.setEnabled(true);
    EXPECT_NE(read(launch.entryFile()).find("\nIcon=org.morvane.Viewer\n"), std::string::npos);
    // The skip leaves out only the validator; the checks above have already run by then.
    if (std::system("command -v desktop-file-validate > /dev/null") != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    for (const fs::path& entry : {launcher, launch.entryFile()}) {
        std::string validate = "desktop-file-validate '" + entry.string() + "'";
        EXPECT_EQ(std::system(validate.c_str()), 0) << entry;
    }
}

TEST_F(LoginLaunchTest, FileErrorsPassThrough) {
    auto launch = launchAt(install(root / "prefix"));
    // A folder (not empty) where the entry belongs: neither written over nor deleted.
    write(launch.entryFile() / "inside", "x");
    // The copy is properly installed, so the location check passes and the error comes from the
    // file system itself, not as a VarnoError.
    EXPECT_THROW(launch.setEnabled(true), fs::filesystem_error);
    EXPECT_THROW(launch.setEnabled(false), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(launch.entryFile() / "inside"));
    fs::remove_all(launch.entryFile());

    // A file where the autostart folder must be (root ignores permission bits, so not chmod).
    fs::remove_all(autostart);
    // With a plain file at this path the folder cannot be created. The attempt must fail and leave
    // the file's content as it was.
    write(autostart, "not a folder");
    EXPECT_THROW(launch.setEnabled(true), fs::filesystem_error);
    EXPECT_EQ(read(autostart), "not a folder");
}

}  // namespace
}  // namespace morvane::app
