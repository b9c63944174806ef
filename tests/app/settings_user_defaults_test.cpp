/*
 * Gives SettingsUserDefaults a path that holds a FIFO, a folder or a device, and checks that it
 * starts empty, keeps changes in memory and never replaces what is there. The problem shows up in
 * two places: the shared DisplayEvents report and saveError.
 */
#include "viewer/model/settings_user_defaults.h"

#include "viewer/display_events.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace morvane::viewer::model {
namespace {

// Counts occurrences of the text, so a line that named it twice would count as two.
int linesNaming(const std::string& report, const std::string& text) {
    int count = 0;
    for (std::size_t at = report.find(text); at != std::string::npos; at = report.find(text, at + 1))
        ++count;
    return count;
}

TEST(SettingsUserDefaults, APathThatIsNotARegularFileGivesTheDefaultsAndIsLeftAsItIs) {
    char pattern[] = "/tmp/morvane-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::filesystem::file_type type;
    };
    // The device is a symbolic link to /dev/null. status follows links, so the expected type is a
    // character device and not a link.
    const std::vector<Case> cases = {
        {"fifo.ini", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo},
        {"folder.ini", [](const auto& path) { std::filesystem::create_directory(path); },
         std::filesystem::file_type::directory},
        {"device.ini", [](const auto& path) { std::filesystem::create_symlink("/dev/null", path); },
         std::filesystem::file_type::character},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::filesystem::path file = folder / each.name;
        each.make(file);
        // Made without waiting for a writer, as the defaults.
        SettingsUserDefaults defaults(file);
        EXPECT_EQ(defaults.text("launchAtLoginEnabled"), std::nullopt);
        // The report is shared by the whole process, but each path is unique, so entries from
        // other cases do not count here.
        EXPECT_EQ(linesNaming(DisplayEvents::shared().report(), file.string()), 1);

        // A change holds for the run, is reported as not saved, and the path keeps what it held.
        defaults.setText("launchAtLoginEnabled", "false");
        EXPECT_EQ(defaults.text("launchAtLoginEnabled"), "false");
        EXPECT_TRUE(defaults.saveError().has_value());
        defaults.remove("launchAtLoginEnabled");
        EXPECT_EQ(defaults.text("launchAtLoginEnabled"), std::nullopt);
        // A save that renamed a new file over the path would leave a regular file and fail here.
        EXPECT_EQ(std::filesystem::status(file).type(), each.type);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace morvane::viewer::model
