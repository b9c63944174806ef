/*
 * Checks that a level outside 0 to 1, or one that is not a number, is clamped both on its way from
 * the backlight and on its way to it, and that a missing or refusing device gives an empty level
 * and a false write.
 */
#include "viewer/model/monitor_brightness.h"

#include "tests/viewer/model/power_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvane::viewer::model {
namespace {

TEST(MonitorBrightness, ReadsAndWritesAreClamped) {
    auto backlight = std::make_shared<testing::FakeBacklight>();
    MonitorBrightness brightness(backlight);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        double clamped;
    };
    // NaN has its own case because every ordered comparison with it is false, so a clamp built
    // only on comparisons could pass it through; 0 is expected.
    for (const Case& c :
         {Case{1.2, 1}, Case{-0.1, 0}, Case{nan, 0}, Case{0.5, 0.5}, Case{1.7, 1}, Case{-0.2, 0}}) {
        // Set directly, past write(), so that level() meets the raw value: 1.2 here must read as
        // 1.
        backlight->current = c.value;
        EXPECT_EQ(brightness.level(), c.clamped) << c.value;
        EXPECT_TRUE(brightness.setLevel(c.value));
        EXPECT_EQ(backlight->writes.back(), c.clamped) << c.value;
    }
}

TEST(MonitorBrightness, WithoutADeviceNothingReadsOrWrites) {
    auto backlight = std::make_shared<testing::FakeBacklight>();
    backlight->readable = false;
    backlight->writable = false;
    MonitorBrightness brightness(backlight);
    EXPECT_FALSE(brightness.level());
    EXPECT_FALSE(brightness.setLevel(0.3));

    MonitorBrightness none(nullptr);
    EXPECT_FALSE(none.level());
    EXPECT_FALSE(none.setLevel(0.3));
}

}  // namespace
}  // namespace morvane::viewer::model
