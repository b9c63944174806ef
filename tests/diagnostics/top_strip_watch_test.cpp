/*
 * Drives the watch that looks for flashes in the top strip. A tile that changes and returns to its
 * earlier pixels within a short window is one catch, saved as a before picture and a flash
 * picture. The tests pass observe() the changed tiles, the new strip and the previous one, and
 * move the clock by hand through `now`. Counts are ready when observe() returns, but the files are
 * written later by a separate writer. A test must therefore wait for the catch report, or release
 * the watch, before it looks into the folder.
 */
#include "diagnostics/top_strip_watch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/image/png_codec.h"

namespace morvane::diagnostics {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A strip of 256 x 128 pixels: two tile columns, two tile rows (tiles 0 to 3).
constexpr std::int64_t width = 256;
constexpr std::int64_t rows = 128;

Bytes strip(std::uint8_t fill) {
    return Bytes(width * rows * 4, fill);
}

// Changes one pixel inside the tile.
Bytes touched(Bytes bytes, std::uint16_t tile, std::uint8_t value) {
    // Tiles are 128 x 64 pixels, numbered row by row. Tile 3 is column 1 of row 1, so its changed
    // pixel is (133, 71).
    const std::int64_t x = (tile % 2) * 128 + 5;
    const std::int64_t y = (tile / 2) * 64 + 7;
    // Changes the first of the pixel's four bytes, which is blue. In the decoded RGBA picture the
    // value is therefore found at index 2.
    bytes[static_cast<std::size_t>((y * width + x) * 4)] = value;
    return bytes;
}

class TopStripWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the real name over the six X's, so the pattern must be a writable string
        // and is the folder's name afterwards.
        std::string pattern = (fs::temp_directory_path() / "morvane-strip-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // This subfolder is not created here, so the watch has to do it when it saves. Its parent
        // is the temporary folder that TearDown removes.
        folder = fs::path(pattern) / "Top strip";
        watch = TopStripWatch::create([this] { return now; });
        watch->setSaveFolder(folder);
        // The report can come while the test thread is waiting, so the list is changed under the
        // mutex and the waiter is woken.
        watch->setOnCatch([this](std::int64_t number, const fs::path& file) {
            std::lock_guard lock(mutex);
            catches.emplace_back(number, file);
            told.notify_all();
        });
    }
    void TearDown() override {
        // The watch goes first: releasing it joins the writer, which could otherwise still be
        // saving into the folder being removed.
        watch.reset();
        fs::remove_all(folder.parent_path());
    }

    // Waits until `count` catches were reported.
    bool waitForCatches(std::size_t count) {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a catch reported earlier is not missed.
        // After ten seconds without enough catches the result is false.
        return told.wait_for(lock, std::chrono::seconds(10), [&] { return catches.size() >= count; });
    }

    std::vector<std::string> pictures() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order. Once sorted, the before picture of a catch
        // stands ahead of its flash picture, which the tests use by index.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::uint64_t now = 1'000'000'000;
    fs::path folder;
    std::shared_ptr<TopStripWatch> watch;
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::pair<std::int64_t, fs::path>> catches;
};

TEST_F(TopStripWatchTest, FlashBackWithinTheWindowSavesBeforeAndFlashPictures) {
    const Bytes calm = strip(10);
    const Bytes flash = touched(calm, 1, 200);
    const std::uint16_t one[] = {1};

    // The first call makes tile 1 pending. The second brings back the earlier pixels, which turns
    // the pending change into a catch.
    watch->observe(one, flash, calm, width, rows);
    EXPECT_EQ(watch->pendingCount(), 1u);
    now += 100'000'000;
    watch->observe(one, calm, flash, width, rows);
    EXPECT_EQ(watch->caught(), 1);
    EXPECT_EQ(watch->pendingCount(), 0u);

    ASSERT_TRUE(waitForCatches(1));
    EXPECT_EQ(catches[0].first, 1);
    const auto names = pictures();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].ends_with("-1-before.png")) << names[0];
    EXPECT_TRUE(names[1].ends_with("-1-flash.png")) << names[1];
    EXPECT_EQ(catches[0].second, folder / names[1]);
    // The time in the name is written with hyphens, since some file systems do not allow a colon.
    EXPECT_EQ(names[0].find(':'), std::string::npos);

    // The flash picture holds the changed pixel, the before picture does not; alpha is skipped.
    auto decode = [&](const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), {});
        return platform::image::PngCodec::decode(
            file,
            {.maximumWidth = 4096, .maximumHeight = 4096, .maximumChunk = 1 << 24, .maximumCache = 1 << 24});
    };
    const auto before = decode(names[0]);
    const auto during = decode(names[1]);
    ASSERT_EQ(during.width(), width);
    ASSERT_EQ(during.height(), rows);
    // The changed pixel of tile 1 is (133, 7), so its bytes start at (7 * 256 + 133) * 4 = 7700.
    const std::size_t changed = static_cast<std::size_t>((7 * width + 128 + 5) * 4);
    EXPECT_EQ(during.pixels()[changed + 2], 200);  // blue, in RGBA order
    EXPECT_EQ(before.pixels()[changed + 2], 10);
    EXPECT_EQ(before.pixels()[changed], 10);
    // The strip's own fourth byte is 10, yet the saved picture is fully opaque.
    EXPECT_EQ(before.pixels()[changed + 3], 255);
}

TEST_F(TopStripWatchTest, ReturnAfterTheWindowIsNoCatch) {
    const Bytes calm = strip(10);
    const Bytes flash = touched(calm, 0, 99);
    const std::uint16_t zero[] = {0};
    watch->observe(zero, flash, calm, width, rows);
    // This step is past the window, while the 100'000'000 used in other tests is still inside it.
    now += 400'000'000;
    watch->observe(zero, calm, flash, width, rows);
    EXPECT_EQ(watch->caught(), 0);
    // The late return made the tile pending again, as a new change.
    EXPECT_EQ(watch->pendingCount(), 1u);
}

TEST_F(TopStripWatchTest, SecondChangeBecomesTheFlashPicture) {
    const Bytes calm = strip(10);
    const Bytes first = touched(calm, 2, 50);
    const Bytes second = touched(calm, 2, 150);
    const std::uint16_t two[] = {2};
    watch->observe(two, first, calm, width, rows);
    now += 50'000'000;
    // Tile 2 stays pending and keeps the calm pixels as its before state. What changes is the
    // flash picture, now with 150 in place of 50.
    watch->observe(two, second, first, width, rows);
    now += 50'000'000;
    watch->observe(two, calm, second, width, rows);
    ASSERT_EQ(watch->caught(), 1);
    ASSERT_TRUE(waitForCatches(1));
    std::ifstream in(catches[0].second, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), {});
    const auto during = platform::image::PngCodec::decode(
        file,
        {.maximumWidth = 4096, .maximumHeight = 4096, .maximumChunk = 1 << 24, .maximumCache = 1 << 24});
    // Tile 2 is in the second row, so the pixel is (5, 71) and starts at (71 * 256 + 5) * 4 =
    // 72724.
    const std::size_t changed = static_cast<std::size_t>(((64 + 7) * width + 5) * 4);
    EXPECT_EQ(during.pixels()[changed + 2], 150);
}

TEST_F(TopStripWatchTest, TwoTilesBackInOneFrameAreOneCatchAndSweepTheirFrame) {
    const Bytes calm = strip(10);
    const Bytes flash = touched(touched(touched(calm, 0, 1), 1, 2), 3, 3);
    const std::uint16_t changed[] = {0, 1, 3};
    watch->observe(changed, flash, calm, width, rows);
    ASSERT_EQ(watch->pendingCount(), 3u);
    now += 10'000'000;
    const Bytes back = touched(calm, 3, 3);  // tiles 0 and 1 are back, tile 3 not yet
    // Names just the tiles that differ between the two strips. Tile 3 still has its changed pixel
    // and is not listed.
    const std::uint16_t returned[] = {0, 1};
    watch->observe(returned, back, flash, width, rows);
    EXPECT_EQ(watch->caught(), 1);
    // Tile 3 changed in the same frame as the catch and is swept away with it.
    EXPECT_EQ(watch->pendingCount(), 0u);
    ASSERT_TRUE(waitForCatches(1));
    EXPECT_EQ(pictures().size(), 2u);
}

TEST_F(TopStripWatchTest, KeepsTheNewestFortyPictures) {
    fs::create_directories(folder);
    for (int i = 0; i < 40; ++i) {
        char name[64];
        // The year 2000 makes these names sort ahead of the pictures saved during the test.
        std::snprintf(name, sizeof name, "2000-01-01T00-00-%02dZ-%d-flash.png", i, i);
        std::ofstream(folder / name) << "old";
    }
    std::ofstream(folder / "notes.txt") << "not a picture";
    const Bytes calm = strip(10);
    const Bytes flash = touched(calm, 0, 77);
    const std::uint16_t zero[] = {0};
    watch->observe(zero, flash, calm, width, rows);
    // The clock has not moved since the change, and a return at the same moment still counts as
    // inside the window.
    watch->observe(zero, calm, flash, width, rows);
    // The count below relies on old pictures being removed before the catch is reported.
    ASSERT_TRUE(waitForCatches(1));
    const auto names = pictures();
    ASSERT_EQ(names.size(), 41u);
    // Two new pictures make 42, so the two oldest, 0 and 1, are gone. The text file is neither
    // counted nor removed, hence 41 names.
    EXPECT_EQ(names[0], "2000-01-01T00-00-02Z-2-flash.png");
    // 38 old pictures, then the two new ones, then the file that is no picture.
    EXPECT_TRUE(names[38].ends_with("-1-before.png")) << names[38];
    EXPECT_TRUE(names[39].ends_with("-1-flash.png")) << names[39];
    EXPECT_EQ(names[40], "notes.txt");
}

TEST_F(TopStripWatchTest, ResetAndShortStripsLeaveNothingPending) {
    const Bytes calm = strip(10);
    const Bytes flash = touched(calm, 0, 77);
    const std::uint16_t zero[] = {0};
    watch->observe(zero, flash, calm, width, rows);
    watch->reset();
    // Without the reset this call would be a catch. Now the return to calm is just a new change.
    watch->observe(zero, calm, flash, width, rows);
    EXPECT_EQ(watch->caught(), 0);

    // A strip shorter than its stated size is never read.
    watch->reset();
    // 100 bytes stand against the 256 * 128 * 4 = 131072 that the stated size needs.
    const Bytes shortStrip(100, 0);
    watch->observe(zero, shortStrip, calm, width, rows);
    EXPECT_EQ(watch->pendingCount(), 0u);
}

TEST_F(TopStripWatchTest, ReleasedWatchStillWritesItsPictures) {
    const Bytes calm = strip(10);
    const Bytes flash = touched(calm, 0, 77);
    const std::uint16_t zero[] = {0};
    watch->observe(zero, flash, calm, width, rows);
    watch->observe(zero, calm, flash, width, rows);
    watch.reset();  // joins the writer after its pending work
    EXPECT_EQ(pictures().size(), 2u);
}

TEST(TopStripWatchFolder, LiesInTheDiagnosticsFolderOfTheUserData) {
    // Just the last three parts are compared, as the path above them depends on the user and the
    // machine.
    const fs::path folder = TopStripWatch::folder();
    EXPECT_EQ(folder.filename(), "Top strip");
    EXPECT_EQ(folder.parent_path().filename(), "Diagnostics");
    EXPECT_EQ(folder.parent_path().parent_path().filename(), "Morvane");
}

}  // namespace
}  // namespace morvane::diagnostics
