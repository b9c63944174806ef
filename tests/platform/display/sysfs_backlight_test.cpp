/*
 * Tests reading and writing a screen's brightness through sysfs files and through logind. Each
 * test builds a temporary tree of device folders, gives its root to a SysfsBacklight, and compares
 * levels between 0 and 1 with the whole numbers in the files. The logind tests add a mock service
 * on D-Bus: its recorded calls show what was sent, and the brightness file shows whether the
 * fallback to the file was taken.
 */
#include "platform/display/sysfs_backlight.h"

#include "tests/platform/power/mock_services.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace morvane::platform::display {
namespace {

using morvane::testing::MockServices;
using morvane::testing::sessionPath;

// A backlight class folder of our own: one folder per device with its attribute files.
class FakeBacklightTree {
  public:
    FakeBacklightTree() {
        // The process id keeps test processes running at once apart, and the counter keeps trees
        // within one process apart. A test with two trees needs this, or the devices of one would
        // turn up in the other.
        static int counter = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("morvane-backlight-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(root_);
    }
    ~FakeBacklightTree() { std::filesystem::remove_all(root_); }

    // A device; an empty text leaves that file out.
    void add(const std::string& name, const std::string& type, const std::string& maximum,
             const std::string& actual, const std::string& brightness) {
        auto folder = root_ / name;
        // An existing folder is accepted, so add may be called again for the same device to change
        // its files.
        std::filesystem::create_directories(folder);
        put(folder / "type", type);
        put(folder / "max_brightness", maximum);
        put(folder / "actual_brightness", actual);
        put(folder / "brightness", brightness);
    }
    // Returns the first line without its newline, or an empty text when the file cannot be read.
    std::string brightness(const std::string& name) const {
        std::ifstream in(root_ / name / "brightness");
        std::string text;
        std::getline(in, text);
        return text;
    }
    const std::filesystem::path& root() const { return root_; }

  private:
    static void put(const std::filesystem::path& file, const std::string& text) {
        // Leaving early also keeps a file from an earlier add as it was: an empty text does not
        // delete it.
        if (text.empty()) return;
        std::ofstream(file) << text << "\n";
    }
    std::filesystem::path root_;
};

TEST(SysfsBacklight, DeviceChosenByTypeThenName) {
    struct Device {
        std::string name, type, maximum, actual, brightness;
    };
    struct Case {
        std::vector<Device> devices;
        std::optional<std::string> chosen;
    };
    // Firmware comes before platform and platform before raw. Among equals the name decides: b is
    // added first, yet a is chosen. In the case with fw2, that device has neither brightness file
    // and drops out, while raw0 lacks only actual_brightness and stays usable.
    const std::vector<Case> cases = {
        {{{"raw0", "raw", "100", "50", "50"},
          {"plat", "platform", "10", "5", "5"},
          {"fw", "firmware", "7", "1", "1"}},
         "fw"},
        {{{"raw0", "raw", "100", "50", "50"}, {"plat", "platform", "10", "5", "5"}}, "plat"},
        {{{"b", "raw", "100", "50", "50"}, {"a", "raw", "100", "50", "50"}}, "a"},
        // a maximum of 0, unreadable numbers or an unknown type are passed over
        {{{"fw", "firmware", "0", "1", "1"}, {"raw0", "raw", "100", "50", "50"}}, "raw0"},
        {{{"fw", "firmware", "x", "1", "1"},
          {"fw2", "firmware", "5", "", ""},
          {"raw0", "raw", "100", "", "50"}},
         "raw0"},
        {{{"odd", "monitor", "100", "50", "50"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A new tree for each case, so that devices of the case before cannot be chosen.
        FakeBacklightTree tree;
        for (const auto& d : cases[i].devices)
            tree.add(d.name, d.type, d.maximum, d.actual, d.brightness);
        SysfsBacklight backlight(tree.root());
        auto device = backlight.device();
        EXPECT_EQ(device ? std::optional<std::string>(device->name) : std::nullopt, cases[i].chosen)
            << "case " << i;
    }
}

TEST(SysfsBacklight, ReadsAndWritesTheChosenDevice) {
    FakeBacklightTree tree;
    tree.add("intel", "raw", "400", "100", "300");
    SysfsBacklight backlight(tree.root());
    // 100 of 400 gives 0.25; reading brightness first would give 300 of 400, or 0.75.
    EXPECT_EQ(backlight.read(), 0.25);  // actual_brightness before brightness
    // Only actual_brightness changes here, and brightness still holds 300. The same object must
    // read the file again: 480 of 400 would be 1.2 and is cut to 1.0.
    tree.add("intel", "raw", "400", "480", "");
    EXPECT_EQ(backlight.read(), 1.0);  // above the maximum reads as full

    struct Case {
        double level;
        std::string written;
    };
    // The level is held between 0 and 1, multiplied by the maximum and rounded. 1.7 becomes 400
    // and -0.2 becomes 0; 0.00125 * 400 = 0.5 rounds up to 1, while 0.001 * 400 = 0.4 rounds down
    // to 0.
    for (const Case& c :
         {Case{0.5, "200"}, Case{1.7, "400"}, Case{-0.2, "0"}, Case{0.00125, "1"}, Case{0.001, "0"}}) {
        EXPECT_TRUE(backlight.write(c.level));
        EXPECT_EQ(tree.brightness("intel"), c.written) << c.level;
    }

    FakeBacklightTree plain;
    plain.add("acpi", "firmware", "10", "", "4");
    EXPECT_EQ(SysfsBacklight(plain.root()).read(), 0.4);  // brightness when actual_brightness is missing
}

TEST(SysfsBacklight, RefusedOrMissingDevice) {
    FakeBacklightTree tree;
    // The brightness file is left out so that its name is free for the folder made next.
    tree.add("intel", "raw", "400", "100", "");
    // Tests run as root, whom permission bits do not stop: a folder cannot be written as a file.
    std::filesystem::create_directories(tree.root() / "intel" / "brightness");
    SysfsBacklight backlight(tree.root());
    // Reading needs only actual_brightness, so it still works where writing fails.
    EXPECT_EQ(backlight.read(), 0.25);
    EXPECT_FALSE(backlight.write(0.5));

    // A root that does not exist counts as having no device: both calls report failure by their
    // result and do not throw.
    SysfsBacklight none(tree.root() / "missing");
    EXPECT_FALSE(none.read());
    EXPECT_FALSE(none.write(0.5));
}

class SysfsBacklightLogind : public ::testing::Test {
  protected:
    std::shared_ptr<power::DbusService> logind() {
        return std::make_shared<power::DbusService>(mocks.connect(), morvane::testing::logindName);
    }
    MockServices mocks;
    FakeBacklightTree tree;
};

TEST_F(SysfsBacklightLogind, WritesThroughLogindWhenItAnswers) {
    mocks.startLogind();
    tree.add("intel", "raw", "400", "100", "100");
    SysfsBacklight backlight(tree.root(), logind());
    EXPECT_TRUE(backlight.write(0.75));
    auto calls = mocks.callsOf(morvane::testing::logindName, sessionPath, "SetBrightness");
    ASSERT_EQ(calls.size(), 1u);
    // The call carries the subsystem, the device name and the raw value, not the level: 0.75 * 400
    // = 300, as the unsigned 32-bit number SetBrightness takes.
    EXPECT_EQ(calls[0].arguments,
              (QVariantList{QString("backlight"), QString("intel"), QVariant::fromValue<quint32>(300)}));
    EXPECT_EQ(tree.brightness("intel"), "100");  // logind writes it, not we
}

TEST_F(SysfsBacklightLogind, FileWrittenWhenLogindRefusesOrIsMissing) {
    mocks.startLogind(
        "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')");
    tree.add("intel", "raw", "400", "100", "100");
    SysfsBacklight backlight(tree.root(), logind());
    // The refusal does not reach the caller: write falls back to the file, 0.5 * 400 = 200, and
    // reports success.
    EXPECT_TRUE(backlight.write(0.5));
    EXPECT_EQ(tree.brightness("intel"), "200");

    mocks.bus().stopMock(mocks.logind());
    // Wait until the name has left the bus, so that the next write meets a missing service and not
    // one still shutting down.
    ASSERT_TRUE(mocks.waitForName(morvane::testing::logindName, false));
    EXPECT_TRUE(backlight.write(0.25));
    EXPECT_EQ(tree.brightness("intel"), "100");
}

TEST_F(SysfsBacklightLogind, HungLogindCostsOneSecondOnce) {
    mocks.startLogind();
    tree.add("intel", "raw", "400", "100", "100");
    SysfsBacklight backlight(tree.root(), logind());
    // Paused, not stopped: the service is still there but gives no answer, so only a timeout can
    // end the call.
    mocks.bus().pauseMock(mocks.logind(), true);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(backlight.write(0.5));
    auto first = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(tree.brightness("intel"), "200");
    EXPECT_LT(first, std::chrono::seconds(5));  // our own 1 s, far from the library's 25 s
    begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(backlight.write(0.25));  // counted as absent now: straight to the file
    // The bound lies below the 1 s timeout, so waiting for logind a second time would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
    EXPECT_EQ(tree.brightness("intel"), "100");
    mocks.bus().pauseMock(mocks.logind(), false);
}

}  // namespace
}  // namespace morvane::platform::display
