#include "viewer/model/monitor_brightness.h"
#include "viewer/model/monitor_power.h"

#include "tests/viewer/model/power_fakes.h"

#include <gtest/gtest.h>

namespace morvane::viewer::model {
namespace {

// The model's settle write must see power management's dimming and restoring as writes: both go
// through the one backlight the model holds, each seen through its seam.
TEST(PowerBacklightWrites, PowerManagementsDimmingAndRestoringCountAsBacklightWrites) {
    auto backlight = std::make_shared<testing::FakeBacklight>();
    auto services = std::make_shared<testing::FakePowerServices>();
    std::shared_ptr<seams::ModelBrightness> brightness = std::make_shared<MonitorBrightness>(backlight);
    std::shared_ptr<seams::ModelPower> power =
        MonitorPower::create(brightness, services, std::make_shared<testing::MemoryDefaults>());
    std::vector<std::string> reports;
    power->setReport([&](const std::string& text) { reports.push_back(text); });
    power->start();
    power->setDisplayAwake(true, true);
    EXPECT_EQ(brightness->writes(), 0u);

    power->setDisplayAwake(false, false);
    ASSERT_EQ(services->pendingProbes.size(), 1u);
    services->answerProbe(platform::power::ScreenLock::locks);
    EXPECT_EQ(backlight->writes, std::vector<double>{0});
    EXPECT_EQ(brightness->writes(), 1u);
    power->setDisplayAwake(true, false);
    EXPECT_EQ(brightness->writes(), 2u);

    EXPECT_TRUE(brightness->setLevel(0.4));
    EXPECT_EQ(brightness->writes(), 3u);
    EXPECT_DOUBLE_EQ(*brightness->level(), 0.4);
    EXPECT_FALSE(reports.empty());
}

}  // namespace
}  // namespace morvane::viewer::model
