#include "tools/screen_comparison.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture whose every byte differs from its neighbours', so a shift by one pixel shows.
Bytes pattern(std::int64_t width, std::int64_t height) {
    Bytes bytes(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7 + i / 40);
    return bytes;
}

// The picture centred on a black screen, as the Viewer draws it.
Bytes onScreen(const Bytes& picture, std::int64_t width, std::int64_t height, std::int64_t screenWidth,
               std::int64_t screenHeight) {
    Bytes screen(static_cast<std::size_t>(screenWidth * screenHeight * 4), 0);
    const std::int64_t left = (screenWidth - width) / 2, top = (screenHeight - height) / 2;
    for (std::int64_t y = 0; y < height; ++y)
        std::copy_n(picture.begin() + y * width * 4, width * 4,
                    screen.begin() + ((y + top) * screenWidth + left) * 4);
    return screen;
}

TEST(ScreenDifference, FindsThePictureCentredBetweenBandsAndTellsWhatDiffers) {
    const Bytes picture = pattern(10, 4);
    Bytes screen = onScreen(picture, 10, 4, 12, 8);
    EXPECT_EQ(screenDifference({screen, 12, 8}, {picture, 10, 4}, 0), "");
    // Alpha is not the screen's to show.
    screen[((2 * 12) + 1) * 4 + 3] ^= 0x55;
    EXPECT_EQ(screenDifference({screen, 12, 8}, {picture, 10, 4}, 0), "");

    // Pixel (3, 1) of the picture is (4, 3) on the screen: off by 3 in red, then by 9 in blue at (5, 2).
    screen[(3 * 12 + 4) * 4 + 2] = static_cast<std::uint8_t>(picture[(1 * 10 + 3) * 4 + 2] + 3);
    EXPECT_EQ(screenDifference({screen, 12, 8}, {picture, 10, 4}, 3), "");
    screen[(4 * 12 + 6) * 4] = static_cast<std::uint8_t>(picture[(2 * 10 + 5) * 4] - 9);
    const std::string text = screenDifference({screen, 12, 8}, {picture, 10, 4}, 0);
    EXPECT_NE(
        text.find("2 of 40 pixels differ by more than 0 (at most by 9); the first at 3, 1 of the picture"),
        std::string::npos)
        << text;
    EXPECT_NE(screenDifference({screen, 12, 8}, {picture, 10, 4}, 3).find("1 of 40 pixels"),
              std::string::npos);
}

TEST(ScreenDifference, SaysWhenThePictureCannotLieOnTheScreen) {
    const Bytes picture = pattern(10, 4);
    const Bytes screen = onScreen(picture, 10, 4, 10, 4);
    const struct {
        BgraPicture screen, picture;
        const char* says;
    } cases[] = {
        {{screen, 10, 4}, {picture, 12, 4}, "the Host's picture is not 12 x 4 pixels"},
        {{screen, 10, 5}, {picture, 10, 4}, "the screen grab is not 10 x 5 pixels"},
        {{picture, 5, 8}, {picture, 10, 4}, "the Host's picture (10 x 4) is larger than the screen"},
        {{Bytes{}, 0, 0}, {picture, 10, 4}, "the screen grab is not 0 x 0 pixels"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(screenDifference(each.screen, each.picture, 0), each.says);
}

}  // namespace
}  // namespace morvane::tools
