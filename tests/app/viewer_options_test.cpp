/*
 * Runs the command-line handling on tables of example lines. The first test checks which action,
 * display and mistake ViewerOptions::parse gets from each line; the second checks the argument
 * list that QtCommandLine hands on to Qt. Both build an argv of pointers into a local vector of
 * strings, which must not change while the pointers are in use.
 */
#include "app/viewer_options.h"

#include "app/application_identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace morvane::app {
namespace {

// The arguments leave out the program's name, which the loop puts in front. An empty display or
// mistake means that none is expected.
struct CommandLine {
    std::vector<std::string> arguments;
    ViewerOptions::Action action;
    std::string display;
    std::string mistake;
};

// An option that takes a value uses up the next word whatever it looks like, so -x after -session
// is no mistake.
TEST(ViewerOptions, TellsItsOwnOptionsFromQtsAndFromMistakes) {
    using Action = ViewerOptions::Action;
    const std::vector<CommandLine> lines = {
        {{}, Action::run, "", ""},
        {{"--help"}, Action::help, "", ""},
        {{"-h"}, Action::help, "", ""},
        {{"--version"}, Action::version, "", ""},
        // Qt's own options, with one dash or two, and their values, which may look like options.
        {{"-display", ":3", "-name", "viewer", "-session", "-x"}, Action::run, ":3", ""},
        {{"--display", ":4", "-reverse", "-style=Fusion", "-qmljsdebugger=port:1"}, Action::run, ":4", ""},
        {{"-name", "x", "--version"}, Action::version, "", ""},
        {{"--bogus"}, Action::invalid, "", "--bogus"},
        {{"-display"}, Action::invalid, "", "-display"},
        {{"file.txt"}, Action::invalid, "", "file.txt"},
        {{"-"}, Action::invalid, "", "-"},
        {{"-name", "x", "-displayy", ":1"}, Action::invalid, "", "-displayy"},
    };
    for (const CommandLine& line : lines) {
        std::vector<std::string> words = {"morvane-viewer"};
        words.insert(words.end(), line.arguments.begin(), line.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        ViewerOptions options = ViewerOptions::parse(static_cast<int>(argv.size()), argv.data());
        std::string shown = ::testing::PrintToString(line.arguments);
        EXPECT_EQ(options.action, line.action) << shown;
        // A display that was not given compares as an empty string.
        EXPECT_EQ(options.display.value_or(""), line.display) << shown;
        EXPECT_EQ(options.mistake, line.mistake) << shown;
    }
}

// The windows' instance name reaches Qt on its command line, and never through the environment,
// which every program the Viewer opens would inherit.
TEST(QtCommandLine, NamesTheWindowsUnlessTheUserDid) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> lines = {
        {{"viewer"}, {"viewer", "-name", "org.morvane.Viewer"}},
        {{"viewer", "-display", ":3"}, {"viewer", "-display", ":3", "-name", "org.morvane.Viewer"}},
        {{"viewer", "-name", "mine"}, {"viewer", "-name", "mine"}},
        {{"viewer", "--name", "mine"}, {"viewer", "--name", "mine"}},
    };
    ::unsetenv("RESOURCE_NAME");
    // The variable is cleared before the loop, so one inherited from the caller cannot fail the
    // check at the end of each round.
    for (const auto& [given, expected] : lines) {
        std::vector<std::string> words = given;
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        prepareApplicationIdentity();
        QtCommandLine qt(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(qt.argc(), static_cast<int>(expected.size()));
        for (int i = 0; i < qt.argc(); ++i)
            EXPECT_EQ(qt.argv()[i], expected[i]) << i;
        // The list ends with a null pointer, as the argv of main does, and argc does not count it.
        EXPECT_EQ(qt.argv()[qt.argc()], nullptr);
        EXPECT_EQ(std::getenv("RESOURCE_NAME"), nullptr);
    }
}

}  // namespace
}  // namespace morvane::app
