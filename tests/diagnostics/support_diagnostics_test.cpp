/*
 * Takes SupportDiagnostics from a create call to the saved JSON file, using real child processes
 * and a real folder. Create runs on the main queue, commands are collected while the object is
 * busy, and the result comes back to that queue as property changes. Nothing arrives unless the
 * loop is run, so the tests post work with onMain and then wait for idle. The fixture points HOME
 * and XDG_DATA_HOME into a temporary folder and fixes the clock, graphics and displays, so names
 * and text can be compared exactly.
 */
#include "diagnostics/support_diagnostics.h"

#include "diagnostics/support_report.h"
#include "link/product_identity.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace morvane::diagnostics {
namespace {

using namespace std::chrono_literals;
using platform::process::FixedCommand;
using Property = SupportDiagnostics::Property;
namespace fs = std::filesystem;

// Sets an environment variable for the length of a scope, then restores the old value, or removes
// the variable if there was none. Instances for the same name must end in reverse order of
// creation, which nested scopes give. The name is kept as a pointer, so it has to outlive the
// object; the tests pass literals.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

class FakeGraphics : public GraphicsDeviceInfo {
  public:
    std::optional<std::string> defaultDeviceName() override { return "llvmpipe (LLVM 15.0.6, 256 bits)"; }
};

class OneScreen : public DisplayInventory {
  public:
    // The report calls this screen Display 1 although its first field is 4, so the number shown is
    // not taken from that field.
    std::vector<ScreenInfo> screens() override { return {{4, 2.0}}; }
    std::optional<DisplayMode> currentMode(std::uint32_t) override {
        return DisplayMode{5120, 2880, 2560, 1440, 60};
    }
    std::optional<std::vector<OnlineDisplay>> onlineDisplays(std::size_t) override { return std::nullopt; }
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Six pairs of hexadecimal digits joined by colons, anywhere in the text.
bool holdsHardwareAddress(const std::string& text) {
    // isxdigit is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // An address has 17 characters, 12 digits and 5 colons. Adding 17 to start, rather than
    // subtracting it from the size, keeps texts shorter than that from wrapping around.
    for (std::size_t start = 0; start + 17 <= text.size(); ++start) {
        bool match = true;
        // Positions 2, 5, 8, 11 and 14 must be colons and the rest digits; the loop stops at the
        // first mismatch.
        for (std::size_t i = 0; i < 17 && match; ++i)
            match = (i % 3 == 2) ? text[start + i] == ':' : hex(text[start + i]);
        if (match) return true;
    }
    return false;
}

// Accepts the prefix, eight digits or capitals A to F, then the five characters of ".json". The
// exact length is checked first, which keeps the later indexing and substr within the name.
bool isReportName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 8 + 5 || name.rfind(prefix, 0) != 0) return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'A' || name[i] > 'F'))
            return false;
    }
    return name.substr(prefix.size() + 8) == ".json";
}

unsigned permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the set-user, set-group and sticky bits as well, so an unexpected one would
    // fail the comparison with 0600 or 0700.
    return info.st_mode & 07777;
}

// A temporary home with its own data folder, a main loop and a report object.
class SupportDiagnosticsTest : public ::testing::Test {
  protected:
    SupportDiagnosticsTest()
        : home_(makeHome()),
          homeVariable_("HOME", home_.string()),
          dataVariable_("XDG_DATA_HOME", (home_ / "data").string()) {}
    // This body runs before the members are destroyed, so the folder is deleted while both
    // variables still point into it; they are restored afterwards.
    ~SupportDiagnosticsTest() override { fs::remove_all(home_); }

    static fs::path makeHome() {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string, and that same string then holds the real path.
        std::string pattern = (fs::temp_directory_path() / "morvane-report-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        return pattern;
    }

    // Months count from 0 and years from 1900, so this is 2026-03-01 09:15. timegm reads the
    // fields as UTC, which keeps the expected timestamps independent of the machine's time zone.
    static std::chrono::system_clock::time_point firstOfMarch() {
        std::tm parts{};
        parts.tm_year = 2026 - 1900;
        parts.tm_mon = 2;
        parts.tm_mday = 1;
        parts.tm_hour = 9;
        parts.tm_min = 15;
        return std::chrono::system_clock::from_time_t(timegm(&parts));
    }

    // Builds the object from the fixture's parts as they are at this moment, so a test that swaps
    // one, such as graphics, has to do it first. The limits of 200 ms let a command that would
    // sleep for 30 seconds end quickly.
    std::shared_ptr<SupportDiagnostics> make(std::vector<FixedCommand> commands) {
        SupportDiagnostics::Environment environment;
        environment.mainQueue = main_;
        environment.graphics = graphics;
        environment.displays = displays;
        environment.commands = std::move(commands);
        environment.limits.terminateAfter = 200ms;
        environment.limits.killAfter = 200ms;
        environment.limits.drainAfterExit = 200ms;
        environment.clock = firstOfMarch;
        auto support = SupportDiagnostics::make(std::move(environment));
        // The observer is held by the object it watches, so it captures a raw pointer; a shared
        // one would form a cycle and the object would never be released. Each call must arrive on
        // the main queue.
        support->addObserver([this, raw = support.get()](Property property) {
            EXPECT_TRUE(main_->isCurrent());
            changes.push_back(property);
            // Reads the value during the call, which shows that busy has already changed when
            // observers hear of it.
            if (property == Property::busy) busyHistory.push_back(raw->busy());
        });
        return support;
    }

    // Runs the work as a main-queue task, and pumps the loop on the test thread until that task
    // has finished.
    void onMain(const std::function<void()>& work) {
        bool done = false;
        main_->async([&] {
            work();
            done = true;
        });
        ASSERT_TRUE(main_->runUntil([&] { return done; }, 5s));
    }

    void waitUntilIdle(const std::shared_ptr<SupportDiagnostics>& support) {
        ASSERT_TRUE(main_->runUntil([&] { return !support->busy(); }, 60s));
    }

    fs::path folder() const { return home_ / "data" / "Morvane" / "Diagnostics"; }

    // A missing folder gives an empty list, since the directory iterator would throw on it. Every
    // entry is listed, so a leftover temporary file would show up in the counts.
    std::vector<fs::path> reports() const {
        std::vector<fs::path> found;
        if (fs::exists(folder()))
            for (const auto& entry : fs::directory_iterator(folder()))
                found.push_back(entry.path());
        return found;
    }

    // Members are built in order of declaration: the folder must exist before the two variables
    // that are set from its path.
    fs::path home_;
    ScopedVariable homeVariable_;
    ScopedVariable dataVariable_;
    std::shared_ptr<platform::dispatch::LoopMainQueue> main_ = platform::dispatch::LoopMainQueue::create();
    std::shared_ptr<GraphicsDeviceInfo> graphics = std::make_shared<FakeGraphics>();
    std::shared_ptr<DisplayInventory> displays = std::make_shared<OneScreen>();
    std::vector<Property> changes;
    std::vector<bool> busyHistory;
};

TEST_F(SupportDiagnosticsTest, WritesOnePrivateReportWithSortedKeys) {
    const std::string home = home_.string();
    // Each command covers one case: text that needs redaction, a program that cannot start, output
    // above the limit, and a process that outlasts its time. The doubled backslashes reach printf
    // as escapes, which it turns into line breaks itself.
    auto support = make({
        {"/usr/bin/printf", {"ether 0A:1B:2C:3D:4E:5F\\ninet 192.168.1.20\\nlog " + home + "/x\\n"}},
        {"/usr/bin/no-such-tool", {}},
        {"/bin/sh", {"-c", "head -c 70000 /dev/zero | tr '\\0' z"}},
        {"/usr/bin/sleep", {"30"}},
    });
    onMain([&] {
        support->create("Viewer", "Cable en5: 169.254.10.20 / 10.0.0.7\n  inet6 fe80::1\nlog " + home + "/y");
        EXPECT_TRUE(support->busy());
        EXPECT_EQ(support->message(), "Collecting setup and connection details\u2026");
        // A second press while collecting changes nothing.
        support->create("Other", "ignored");
    });
    // Just two changes by now: the second create was ignored while the first was collecting, and
    // it announced nothing.
    EXPECT_EQ(changes, (std::vector<Property>{Property::busy, Property::message}));
    waitUntilIdle(support);
    // Text and file location are announced before busy falls, so an observer that waits for busy
    // to end finds both ready.
    EXPECT_EQ(changes, (std::vector<Property>{Property::busy, Property::message, Property::reportText,
                                              Property::savedURL, Property::busy, Property::message}));
    EXPECT_EQ(busyHistory, (std::vector<bool>{true, false}));
    EXPECT_EQ(support->message(), "Report saved on this Mac. Nothing was uploaded.");

    auto files = reports();
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(support->savedURL());
    EXPECT_EQ(*support->savedURL(), files[0]);
    EXPECT_TRUE(isReportName(files[0].filename().string(), "Morvane-Viewer-2026-03-01T09-15-00Z-"))
        << files[0];
    EXPECT_EQ(permissions(files[0]), 0600u);
    // The fixture made only the home folder, so all three levels below it were created for the
    // report, and each must be closed to other users.
    for (auto path : {folder(), folder().parent_path(), folder().parent_path().parent_path()})
        EXPECT_EQ(permissions(path), 0700u) << path;
    EXPECT_EQ(readFile(files[0]), support->reportText());

    const std::string& text = support->reportText();
    std::vector<std::size_t> positions;
    // The line break and two spaces match only keys at the outermost level, because nested keys
    // are indented further. The list is in alphabetical order, the order the report must keep.
    for (const char* key : {"application", "commands", "createdAt", "displays", "graphics", "privacy", "role",
                            "schemaVersion", "version"})
        positions.push_back(text.find(std::string("\n  \"") + key + "\": "));
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // A missing key gives npos, the largest possible value, which would pass the comparison
        // below as if it were in order; so it is ruled out first.
        ASSERT_NE(positions[i], std::string::npos) << i;
        if (i > 0) {
            EXPECT_LT(positions[i - 1], positions[i]);
        }
    }
    auto firstCommand = text.find("\"command\": ");
    EXPECT_LT(firstCommand, text.find("\"exitStatus\": "));
    EXPECT_LT(text.find("\"exitStatus\": "), text.find("\"output\": "));

    auto report = nlohmann::json::parse(text);
    EXPECT_EQ(report["schemaVersion"], 1);
    EXPECT_EQ(report["createdAt"], "2026-03-01T09:15:00Z");
    EXPECT_EQ(report["version"], link::ProductIdentity::version());
    EXPECT_EQ(report["role"], "Viewer");
    EXPECT_EQ(report["graphics"], "llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(report["displays"],
              "Display 1: 5120 \u00D7 2880 pixels; 2560 \u00D7 1440 logical; 60.0 Hz; backing scale 2.0");
    EXPECT_EQ(report["application"], "Cable en5: 169.254.10.20 / [network address omitted]\nlog ~/y");
    EXPECT_EQ(report["privacy"], std::string(SupportReport::privacyStatement));
    EXPECT_EQ(SupportReport::privacyStatement.size(), 300u);

    const auto& commands = report["commands"];
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0]["output"],
              "ether [hardware address omitted]\ninet [network address omitted]\nlog ~/x\n");
    EXPECT_EQ(commands[0]["exitStatus"], 0);
    EXPECT_EQ(commands[1]["command"], "/usr/bin/no-such-tool");
    // A program that never started has no exit status of its own; -1 marks it, and the reason
    // takes the place of its output. The report still goes on to the remaining commands.
    EXPECT_EQ(commands[1]["exitStatus"], -1);
    EXPECT_EQ(commands[1]["output"], "Could not start /usr/bin/no-such-tool: No such file or directory.");
    // Of the 70,000 bytes written, the first 65,536 are kept, and the notice is added after them
    // rather than counted within the limit.
    EXPECT_EQ(commands[2]["output"], std::string(65'536, 'z') + "\n[Output limited to 64 KiB]");
    EXPECT_EQ(commands[3]["command"], "/usr/bin/sleep 30");
    // 15 is the number of SIGTERM: sleep ended at the first request, after 200 ms, without needing
    // the harder kill.
    EXPECT_EQ(commands[3]["exitStatus"], 15);
}

TEST_F(SupportDiagnosticsTest, AFailureKeepsTheEarlierReport) {
    // Cleared before make copies it into the environment; with no graphics source the report says
    // "Unavailable" and is still written.
    graphics.reset();
    auto support = make({{"/usr/bin/true", {}}});
    onMain([&] { support->create("Viewer", "first"); });
    waitUntilIdle(support);
    auto first = support->reportText();
    auto firstFile = support->savedURL();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(nlohmann::json::parse(first)["graphics"], "Unavailable");

    // The data folder now lies below a plain file: the report folder cannot be made.
    std::ofstream(home_ / "blocker") << "x";
    // The object already exists, so this takes effect only because the data folder is looked up
    // again for each report. The variable is restored at the end of the test, before the fixture's
    // own one.
    ScopedVariable blocked("XDG_DATA_HOME", (home_ / "blocker" / "data").string());
    onMain([&] { support->create("Viewer", "second"); });
    waitUntilIdle(support);
    EXPECT_EQ(support->message().rfind("Could not create report: Could not create the folder ", 0), 0u)
        << support->message();
    EXPECT_NE(support->message().find(": Not a directory."), std::string::npos) << support->message();
    // The failed attempt changes only the message: the earlier text and location stay usable.
    // folder() still names the first data folder, so the count below is of the earlier report.
    EXPECT_EQ(support->reportText(), first);
    EXPECT_EQ(support->savedURL(), firstFile);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(SupportDiagnosticsTest, FinishesAReportWhoseOwnerLetGo) {
    auto support = make({{"/usr/bin/sleep", {"0.2"}}});
    int calls = 0;
    int token = 0;
    // The callback uses both token and support, so token is set before create triggers the first
    // call. Leaving during that call also matters because support is reset soon after, and a later
    // call would go through an empty pointer.
    token = support->addObserver([&](Property) {
        ++calls;
        support->removeObserver(token);  // an observer may leave while it is being called
    });
    onMain([&] { support->create("Viewer", ""); });
    std::weak_ptr<SupportDiagnostics> watch = support;
    support.reset();
    // The test has let go, so only the work in progress keeps the object alive; the weak pointer
    // expires once that work has ended.
    ASSERT_TRUE(main_->runUntil([&] { return watch.expired(); }, 10s));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reports().size(), 1u);
    // The fixture's observer still hears all six changes, so removing one observer in the middle
    // of a call does not make the others miss theirs.
    EXPECT_EQ(changes.size(), 6u);
}

TEST_F(SupportDiagnosticsTest, KeepsTheRoleInsideTheReportFolder) {
    auto support = make({});
    onMain([&] { support->create("../../escape/x\n", "details"); });
    waitUntilIdle(support);
    auto files = reports();
    ASSERT_EQ(files.size(), 1u) << support->message();
    // Slashes and the line break become underscores in the file name while the dots stay, so the
    // role can no longer form a path. The JSON keeps the role exactly as given.
    EXPECT_EQ(files[0].filename().string().rfind("Morvane-.._.._escape_x_-2026-03-01T09-15-00Z-", 0), 0u)
        << files[0];
    EXPECT_EQ(nlohmann::json::parse(support->reportText())["role"], "../../escape/x\n");
}

TEST_F(SupportDiagnosticsTest, SavesACopyWhereTheUserChose) {
    auto support = make({{"/usr/bin/printf", {"one"}}});
    onMain([&] {
        // Before the first report there is no name to suggest and nothing to copy: saveCopy writes
        // no file and leaves the message empty.
        EXPECT_FALSE(support->copyName());
        support->saveCopy(home_ / "nothing.json");
    });
    EXPECT_FALSE(fs::exists(home_ / "nothing.json"));
    EXPECT_TRUE(support->message().empty());

    onMain([&] { support->create("Viewer", ""); });
    waitUntilIdle(support);
    auto first = support->reportText();
    EXPECT_EQ(support->copyName(), support->savedURL()->filename().string());

    // With this mask, a file created as 0666 ends up as 0644: the copy follows the user's own
    // mask, unlike the 0600 report. The mask belongs to the process, so it is put back below.
    mode_t mask = umask(022);
    changes.clear();
    // Both calls share one main-queue task, so the new report cannot be published between them.
    onMain([&] {
        // While the next report is collected, the copy is the earlier report's text.
        support->create("Viewer", "later");
        support->saveCopy(home_ / "copy.json");
    });
    umask(mask);
    EXPECT_EQ(readFile(home_ / "copy.json"), first);
    EXPECT_EQ(permissions(home_ / "copy.json"), 0644u);
    EXPECT_EQ(support->message(), "Report copied to copy.json.");
    // The first two changes come from create and the last from saveCopy. This is checked before
    // waiting for idle, since the finished report adds changes and replaces the message.
    EXPECT_EQ(changes, (std::vector<Property>{Property::busy, Property::message, Property::message}));
    waitUntilIdle(support);

    onMain([&] { support->saveCopy(home_ / "missing" / "copy.json"); });
    EXPECT_EQ(support->message().rfind("Could not save report: Could not write ", 0), 0u)
        << support->message();
    EXPECT_NE(support->message().find(": No such file or directory."), std::string::npos)
        << support->message();
    // Nothing is left beside the copy.
    std::size_t entries = std::distance(fs::directory_iterator(home_), fs::directory_iterator());
    EXPECT_EQ(entries, 2u);  // data and copy.json
}

TEST_F(SupportDiagnosticsTest, CollectsThisMachineWithoutItsSecrets) {
    // Only the queue is set, so the commands, limits and clock are the defaults and this machine's
    // own data is read. The unset display and graphics sources give an empty string and
    // "Unavailable".
    SupportDiagnostics::Environment environment;
    environment.mainQueue = main_;
    auto support = SupportDiagnostics::make(std::move(environment));
    onMain([&] { support->create("Viewer", "details"); });
    waitUntilIdle(support);
    ASSERT_TRUE(support->savedURL()) << support->message();
    auto report = nlohmann::json::parse(support->reportText());
    EXPECT_EQ(report["displays"], "");
    EXPECT_EQ(report["graphics"], "Unavailable");
    std::vector<std::string> lines;
    for (const auto& command : report["commands"])
        lines.push_back(command["command"]);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"/usr/bin/cat /etc/os-release", "/usr/bin/uname -srmo",
                                        "/usr/sbin/ip -details link show", "/usr/sbin/ip address show"}));
    EXPECT_EQ(report["commands"][0]["exitStatus"], 0);
    EXPECT_NE(std::string(report["commands"][0]["output"]).find("ID="), std::string::npos);
    // Only the first two commands must succeed. The status of the ip commands is not checked, so
    // the test also passes where that tool is absent.
    EXPECT_EQ(report["commands"][1]["exitStatus"], 0);

    // The array starts as zeros and one byte is held back, so the name stays terminated even if
    // gethostname cuts it short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    for (const auto& command : report["commands"]) {
        std::string output = command["output"];
        EXPECT_EQ(output.find("inet6 "), std::string::npos);
        EXPECT_FALSE(holdsHardwareAddress(output)) << output;
        // Names under six bytes are skipped, because a short one could occur by chance inside
        // ordinary output.
        if (std::strlen(host) >= 6) {
            EXPECT_EQ(output.find(host), std::string::npos) << command["command"];
        }
    }
}

}  // namespace
}  // namespace morvane::diagnostics
