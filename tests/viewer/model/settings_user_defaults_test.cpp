/*
 * Checks that SettingsUserDefaults hands text and numbers on from one store object to the next
 * through a settings file, and that a damaged file reads as if nothing were stored. The keys come
 * from MonitorPower, so these are the entries it really uses.
 */
#include "viewer/model/settings_user_defaults.h"

#include "viewer/model/monitor_power.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace morvane::viewer::model {
namespace {

class SettingsUserDefaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder = std::filesystem::temp_directory_path() / ("morvane-defaults-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        file = folder / "settings.ini";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::filesystem::path file;
};

TEST_F(SettingsUserDefaultsTest, ValuesLastAcrossStores) {
    {
        // The inner block destroys this store before the next one opens, so the values cannot come
        // from the object's own state.
        SettingsUserDefaults defaults(file);
        EXPECT_FALSE(defaults.text(MonitorPower::keepAwakeKey));
        defaults.setText(MonitorPower::keepAwakeKey, "false");
        defaults.setDouble(MonitorPower::brightnessKey, 0.1);
        defaults.setText("gone", "x");
        defaults.remove("gone");
    }
    SettingsUserDefaults again(file);
    EXPECT_EQ(again.text(MonitorPower::keepAwakeKey), "false");
    // Compared exactly although 0.1 has no exact binary form, so the stored text must carry enough
    // digits to give back the same double.
    EXPECT_EQ(again.doubleValue(MonitorPower::brightnessKey), 0.1);
    EXPECT_FALSE(again.text("gone"));
}

TEST_F(SettingsUserDefaultsTest, DamagedFileGivesTheDefaults) {
    {
        std::ofstream out(file, std::ios::binary);
        // Has a section header without its closing bracket, a key without a value and a brightness
        // that is no number.
        out << "\x01\xff[General\nkeepIMacAwake\nbrightnessBeforeStandby=@Variant(\\0\\0\\0)\n=\n\n";
    }
    SettingsUserDefaults defaults(file);
    // No usable text means keep-awake is on, its default.
    EXPECT_TRUE(MonitorPower::keepAwakeFromText(defaults.text(MonitorPower::keepAwakeKey)));
    EXPECT_FALSE(defaults.doubleValue(MonitorPower::brightnessKey));
    defaults.setText(MonitorPower::keepAwakeKey, "0");  // still writable
    // The second store opens while the first still exists, so the new value must be visible
    // without waiting for the first to be destroyed.
    EXPECT_EQ(SettingsUserDefaults(file).text(MonitorPower::keepAwakeKey), "0");
}

}  // namespace
}  // namespace morvane::viewer::model
