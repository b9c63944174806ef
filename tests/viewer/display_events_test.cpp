/*
 * Exercises the display event log from outside: the tests write with note() and read back through
 * the text of report(). They fix the wording of an empty log, the time stamp on a line, the limit
 * on kept lines, and that concurrent writers lose nothing. One test passes its own clock to the
 * constructor so that the stamp can be compared exactly; the others run on the default clock.
 */
#include "viewer/display_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morvane::viewer {
namespace {

std::vector<std::string> linesOf(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    // getline yields no extra empty line for a final newline, so line counts hold whether or not
    // the report ends in one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(DisplayEvents, NewLogSaysNoneYet) {
    DisplayEvents events;
    EXPECT_EQ(events.report(), "Display events: none yet.");
}

TEST(DisplayEvents, LinesCarryLocalTimeWithMillisecondsAndTwoBlanks) {
    // 12:00:00 UTC plus 345 ms; printed in the local time zone.
    const std::time_t noon = 1'700'000'000 - (1'700'000'000 % 86'400) + 12 * 3600;
    const auto time = std::chrono::system_clock::from_time_t(noon) + std::chrono::milliseconds(345);
    DisplayEvents events([time] { return time; });
    events.note("Pointer hidden");
    // An empty text still takes a line of its own, made of the stamp and the two blanks.
    events.note("");

    std::tm local{};
    localtime_r(&noon, &local);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02d:%02d:%02d.345", local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_EQ(events.report(), std::string("Display events (newest last):\n") + expected +
                                   "  Pointer hidden\n" + expected + "  ");
}

TEST(DisplayEvents, KeepsTheNewest300InOrder) {
    DisplayEvents events;
    // One note more than the log keeps, so event 1 drops out and lines[i] holds event i + 1.
    for (int i = 1; i <= 301; ++i)
        events.note("event " + std::to_string(i));
    const auto lines = linesOf(events.report());
    ASSERT_EQ(lines.size(), 301u);  // the heading and 300 lines
    EXPECT_EQ(lines[0], "Display events (newest last):");
    EXPECT_THAT(lines[1], ::testing::EndsWith("  event 2"));
    EXPECT_THAT(lines[300], ::testing::EndsWith("  event 301"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i],
                    ::testing::MatchesRegex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9]  event .*"));
        EXPECT_THAT(lines[i], ::testing::EndsWith("event " + std::to_string(i + 1)));
    }
}

TEST(DisplayEvents, WritersOnSeveralThreadsLoseNothing) {
    DisplayEvents events;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&events] {
            for (int i = 0; i < 50; ++i)
                events.note("x");
        });
    for (auto& writer : writers)
        writer.join();
    // 4 x 50 notes plus the heading; 200 stays under the limit of 300, so no line may be missing.
    EXPECT_EQ(linesOf(events.report()).size(), 201u);
}

TEST(DisplayEvents, SharedIsOneInstance) {
    EXPECT_EQ(&DisplayEvents::shared(), &DisplayEvents::shared());
}

}  // namespace
}  // namespace morvane::viewer
