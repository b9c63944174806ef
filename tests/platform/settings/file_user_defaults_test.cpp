/*
 * Exercises FileUserDefaults against a real file in a temporary folder. Values are set through one
 * object and, where persistence matters, read back through a second one that can only know them
 * from the file. Other tests write the file by hand to check damaged and oversized content, or put
 * a folder in its place to make saving fail.
 */
#include "platform/settings/file_user_defaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace morvane::platform::settings {
namespace {

// The process id in the folder name keeps test processes that run at the same time apart, and
// TearDown removes the folder with all it holds.
class FileUserDefaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() / ("morvane-file-defaults-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        // "nested" is not created here, so the first save has to make the parent folder itself.
        file = folder / "nested" / "defaults";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::filesystem::path file;
};

TEST_F(FileUserDefaultsTest, TextsAndNumbersRoundTripThroughTheFile) {
    {
        FileUserDefaults defaults(file);
        defaults.setText("plain", "on");
        // Key and value contain the characters that structure the file: the equals sign, the line
        // break and the backslash used for escapes.
        defaults.setText("odd=key\\", "two\nlines\r=and \\ more");
        // The sum is 0.30000000000000004, and 5e-324 is the smallest positive double. Text with
        // too few digits would fail the exact comparisons below.
        defaults.setDouble("level", 0.1 + 0.2);
        defaults.setDouble("tiny", 5e-324);
        defaults.setText("gone", "soon");
        defaults.remove("gone");
        defaults.remove("never there");
    }
    FileUserDefaults again(file);
    EXPECT_EQ(again.text("plain"), "on");
    EXPECT_EQ(again.text("odd=key\\"), "two\nlines\r=and \\ more");
    EXPECT_EQ(again.doubleValue("level"), 0.1 + 0.2);
    EXPECT_EQ(again.doubleValue("tiny"), 5e-324);
    EXPECT_FALSE(again.text("gone"));
    // A finished save must leave no ".new" file beside the real one.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST_F(FileUserDefaultsTest, NumbersAreReadStrictly) {
    FileUserDefaults defaults(file);
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    // strtod alone would accept the leading space, "nan" and "inf", and would stop quietly before
    // the "x" or the comma. Here the whole text must be a finite number.
    for (const Case& c : {Case{"0.5", 0.5}, Case{"1", 1.0}, Case{"-0.25", -0.25}, Case{"1e-3", 1e-3},
                          Case{"", std::nullopt}, Case{"0.5x", std::nullopt}, Case{" 0.5", std::nullopt},
                          Case{"0,5", std::nullopt}, Case{"nan", std::nullopt}, Case{"inf", std::nullopt},
                          Case{"1e999", std::nullopt}, Case{"true", std::nullopt}}) {
        defaults.setText("n", c.text);
        EXPECT_EQ(defaults.doubleValue("n"), c.value) << '"' << c.text << '"';
    }
    EXPECT_FALSE(defaults.doubleValue("absent"));
}

TEST_F(FileUserDefaultsTest, DamagedLinesAreSkipped) {
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        // In the file, "bad" holds a backslash before q and "trailing" ends in a lone backslash.
        // The last line has no line break and must still be read.
        out << "good=1\nno equals sign\n=orphan\nbad=escape\\q\ntrailing=\\\n\xff\xfe=\x01\ngood2=2";
    }
    FileUserDefaults defaults(file);
    EXPECT_EQ(defaults.text("good"), "1");
    EXPECT_EQ(defaults.text("good2"), "2");
    EXPECT_FALSE(defaults.text("bad"));
    EXPECT_FALSE(defaults.text("trailing"));
    EXPECT_FALSE(defaults.text("no equals sign"));
}

TEST_F(FileUserDefaultsTest, AMissingOrOversizedFileReadsAsEmpty) {
    EXPECT_FALSE(FileUserDefaults(file).text("x"));
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        // The first line is valid by itself, so a missing x shows that the 2 MiB file is refused
        // as a whole and not just cut.
        out << "x=1\n" << std::string(2 << 20, 'y');
    }
    EXPECT_FALSE(FileUserDefaults(file).text("x"));
}

TEST_F(FileUserDefaultsTest, AChangeThatCannotBeSavedIsReported) {
    FileUserDefaults defaults(file);
    defaults.setText("kept", "1");
    EXPECT_FALSE(defaults.saveError());
    // A folder where the file belongs (root ignores permission bits, so not chmod).
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "inside");
    defaults.setText("lost", "2");
    EXPECT_TRUE(defaults.saveError());
    EXPECT_EQ(defaults.text("lost"), "2");  // still there for this run
    std::filesystem::remove_all(file);
    defaults.setText("again", "3");
    // The error describes the latest save, so one that succeeds clears it.
    EXPECT_FALSE(defaults.saveError());
}

}  // namespace
}  // namespace morvane::platform::settings
