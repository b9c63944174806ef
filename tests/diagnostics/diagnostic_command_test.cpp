/*
 * Checks the two sources of diagnostic text: commands run as child processes, and the description
 * of screens and displays. The command tests start real programs through /bin/sh and compare the
 * status, the decoded output and the redacted addresses, so they need a POSIX system with head and
 * tr. The display tests replace the system with FakeDisplays, whose fields are set before each
 * call to DisplayDescription::text.
 */
#include "diagnostics/diagnostic_command.h"

#include "diagnostics/display_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace morvane::diagnostics {
namespace {

using platform::process::FixedCommand;

// Hands the script to the shell as a single argument, so pipes, redirections and exit codes in it
// work as they would in a script file.
FixedCommand shell(const std::string& script) {
    return {"/bin/sh", {"-c", script}};
}

// Begins with a line feed, so the note gets its own line even when the output is cut in the middle
// of one. It comes on top of the 65,536 bytes and does not count toward them.
const std::string marker = "\n[Output limited to 64 KiB]";
const std::string replacement = "\uFFFD";

TEST(DiagnosticCommand, CapsDecodesAndMarksTheOutput) {
    struct Case {
        std::string script;
        std::string expected;
    };
    // Exactly 64 KiB: this much output passes unmarked, and one byte more brings the marker.
    const std::string full(65'536, 'a');
    const Case cases[] = {
        {"head -c 65536 /dev/zero | tr '\\0' a", full},
        {"head -c 65537 /dev/zero | tr '\\0' a", full + marker},
        // The 65,536th byte starts a two-byte character: the cut half becomes U+FFFD.
        {"head -c 65535 /dev/zero | tr '\\0' a; printf '\\303\\251'", full.substr(1) + replacement + marker},
        {"printf 'ok \\377 \\303\\251'", "ok " + replacement + " \u00E9"},
        {"printf 'out\\n'; printf 'err\\n' >&2", "out\nerr\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.script);
        auto result = DiagnosticCommand::run(shell(test.script));
        EXPECT_EQ(result.exitStatus, 0);
        // Size and equality are checked separately, since EXPECT_EQ on the strings would print up
        // to 64 KiB of text for a failed case.
        EXPECT_EQ(result.output.size(), test.expected.size());
        EXPECT_TRUE(result.output == test.expected);
    }
}

TEST(DiagnosticCommand, RedactsTheOutputButNotALaunchFailure) {
    const std::string script =
        "printf 'link/ether 0a:1b:2c:3d:4e:5f\\n    inet6 fe80::1/64\\ninet 10.1.2.3 peer 169.254.3.4\\n'; "
        "exit 4";
    auto result = DiagnosticCommand::run(shell(script));
    // The recorded command line keeps its addresses; redaction applies to the output alone.
    EXPECT_EQ(result.command, "/bin/sh -c " + script);
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.output,
              "link/ether [hardware address omitted]\ninet [network address omitted] peer 169.254.3.4\n");

    auto missing = DiagnosticCommand::run({"/usr/bin/missing-tool-10.0.0.1", {"-a"}});
    EXPECT_EQ(missing.command, "/usr/bin/missing-tool-10.0.0.1 -a");
    EXPECT_EQ(missing.exitStatus, -1);
    EXPECT_EQ(missing.output, "Could not start /usr/bin/missing-tool-10.0.0.1: No such file or directory.");
}

TEST(DiagnosticCommand, KeepsTheStatusOfAKilledCommand) {
    // Short limits keep the test to a fraction of a second.
    platform::process::CommandLimits limits;
    limits.terminateAfter = std::chrono::milliseconds(100);
    limits.killAfter = std::chrono::milliseconds(100);
    // The script ignores SIGTERM and loops on a shell builtin, so the first limit has no effect
    // and SIGKILL has to end it. The status is then the signal number, 9, and the text written
    // before the kill is still returned.
    auto result = DiagnosticCommand::run(shell("trap '' TERM; echo waiting; while :; do :; done"), limits);
    EXPECT_EQ(result.exitStatus, 9);
    EXPECT_EQ(result.output, "waiting\n");
}

// Screens and online displays as a display layer reports them.
class FakeDisplays : public DisplayInventory {
  public:
    std::vector<ScreenInfo> screenList;
    // Keyed by display number; a number without an entry makes currentMode return nothing.
    std::map<std::uint32_t, DisplayMode> modes;
    // No value means the list could not be had, which is different from an empty list: the text
    // ends differently in the two cases.
    std::optional<std::vector<OnlineDisplay>> online;
    std::size_t askedMaximum = 0;

    std::vector<ScreenInfo> screens() override { return screenList; }
    std::optional<DisplayMode> currentMode(std::uint32_t number) override {
        auto found = modes.find(number);
        if (found == modes.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::vector<OnlineDisplay>> onlineDisplays(std::size_t maximum) override {
        // The fake records the limit but does not apply it, so a test can return more displays
        // than were asked for.
        askedMaximum = maximum;
        return online;
    }
};

TEST(DisplayDescription, DescribesScreensAndOnlineDisplays) {
    FakeDisplays displays;
    // Three routes to a screen line: a number with a mode, no number at all, and number 7 without
    // a mode. The last two print zeros but keep their backing scale. The label counts positions,
    // so number 7 appears as "Display 3".
    displays.screenList = {{1, 2.0}, {std::nullopt, 1.0}, {7, 1.5}};
    displays.modes[1] = {5120, 2880, 2560, 1440, 60.0};
    displays.online =
        std::vector<OnlineDisplay>{{1, true, 0, {0, 0, 2560, 1440}}, {5, false, 1, {-1920.5, 0, 1920, 1080}}};
    EXPECT_EQ(DisplayDescription::text(&displays),
              "Display 1: 5120 \u00D7 2880 pixels; 2560 \u00D7 1440 logical; 60.0 Hz; backing scale 2.0\n"
              "Display 2: 0 \u00D7 0 pixels; 0 \u00D7 0 logical; 0.0 Hz; backing scale 1.0\n"
              "Display 3: 0 \u00D7 0 pixels; 0 \u00D7 0 logical; 0.0 Hz; backing scale 1.5\n"
              "Display ID 1: built-in 1; mirrors 0; bounds (0.0, 0.0, 2560.0, 1440.0)\n"
              "Display ID 5: built-in 0; mirrors 1; bounds (-1920.5, 0.0, 1920.0, 1080.0)");
    EXPECT_EQ(displays.askedMaximum, 32u);

    // No screens: the text starts with a line break. No online list: only the screen lines.
    displays.screenList.clear();
    // Of 40 displays 32 are written. The leading line break plus 31 breaks between the lines gives
    // the 32 counted below.
    displays.online = std::vector<OnlineDisplay>(40, OnlineDisplay{3, false, 0, {}});
    std::string many = DisplayDescription::text(&displays);
    EXPECT_EQ(many.front(), '\n');
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 32);
    displays.screenList = {{1, 2.0}};
    displays.online.reset();
    EXPECT_EQ(DisplayDescription::text(&displays),
              "Display 1: 5120 \u00D7 2880 pixels; 2560 \u00D7 1440 logical; 60.0 Hz; backing scale 2.0");
    // An empty list still adds the line break after the screen lines, while the list without a
    // value above adds nothing.
    displays.online = std::vector<OnlineDisplay>{};
    EXPECT_EQ(DisplayDescription::text(&displays).back(), '\n');
    EXPECT_EQ(DisplayDescription::text(nullptr), "");
}

// The digits are the fewest that read back as the same double, so 59.94 stays short while 0.1 +
// 0.2 needs 17 digits. Whole numbers get ".0", negative zero keeps its sign, and an exponent
// appears at 1e16 but not yet at 1e15.
TEST(DisplayDescription, WritesShortestRoundTripDecimals) {
    const std::pair<double, const char*> cases[] = {
        {60, "60.0"},
        {59.94, "59.94"},
        {2, "2.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0.0"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.00001, "1e-05"},
        {119.88, "119.88"},
    };
    for (auto [value, expected] : cases)
        EXPECT_EQ(DisplayDescription::decimal(value), expected);
}

}  // namespace
}  // namespace morvane::diagnostics
