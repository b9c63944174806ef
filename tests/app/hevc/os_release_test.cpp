/*
 * Checks how the system's display name is read from os-release files: first the unquoting of a
 * single value, then the choice among several candidate files, using fixture files from a folder
 * that the build names.
 */
#include "app/hevc/os_release.h"

#include <gtest/gtest.h>

namespace morvane::app {
namespace {

const std::string fixtures = MORVANE_OS_RELEASE_FIXTURES;

TEST(OsRelease, ValuesAreUnquotedAsTheShellWould) {
    struct Case {
        const char* value;
        const char* text;
    };
    // Inside double quotes a backslash disappears only before a quote, a backslash, a dollar sign
    // or a backtick. Inside single quotes it stays, and in a bare value it goes.
    const Case cases[] = {
        {"\"Debian GNU/Linux 12 (bookworm)\"", "Debian GNU/Linux 12 (bookworm)"},
        {R"("a \"b\" \\ \$ \` \x")", R"(a "b" \ $ ` \x)"},  // other backslashes stay, as in the shell
        {R"('single \"quoted\"')", R"(single \"quoted\")"},
        {R"(Bare\ word)", "Bare word"},
        {R"("unterminated)", "unterminated"},
        {R"("")", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsRelease::unquote(c.value), c.text) << c.value;
}

TEST(OsRelease, NameComesFromTheFirstFileThatOpensOnly) {
    struct Case {
        std::vector<std::string> files;
        const char* name;
    };
    // "Linux" is the fallback, both when no file opens and when the opened one has no name.
    const Case cases[] = {
        {{fixtures + "/escaped", fixtures + "/unnamed"}, R"x(Morvane "Test" 12 ($HOME, C:\dir))x"},
        // No /etc/os-release: the vendor's copy under /usr/lib.
        {{fixtures + "/missing", fixtures + "/escaped"}, R"x(Morvane "Test" 12 ($HOME, C:\dir))x"},
        // A first file without the field still hides the second one.
        {{fixtures + "/unnamed", fixtures + "/escaped"}, "Linux"},
        {{fixtures + "/missing", fixtures + "/also-missing"}, "Linux"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsRelease::prettyName(c.files), c.name) << c.files.front();
    EXPECT_EQ(OsRelease::standardFiles(),
              (std::vector<std::string>{"/etc/os-release", "/usr/lib/os-release"}));
}

}  // namespace
}  // namespace morvane::app
