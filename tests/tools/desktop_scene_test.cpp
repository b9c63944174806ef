/*
 * Drives DesktopScene the way a frame source is used: a scene is built for a size, then next() is
 * called once per frame. One test feeds the frames to a single TileEncoder, whose updates show how
 * much of the picture changed. The others compare whole copied frames, between two scenes or
 * between neighbouring frames of one scene. No files and no screen are involved.
 */
#include "tools/desktop_scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/tile_encoder.h"
#include "link/varno_error.h"

namespace morvane::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frameOf(DesktopScene& scene) {
    // The frame is copied out so that it can still be compared after later calls of next().
    const std::uint8_t* pixels = scene.next();
    return Bytes(pixels, pixels + scene.stride() * static_cast<std::size_t>(scene.height()));
}

TEST(DesktopScene, RepaintsAFewTilesPerFrameThatCompressAsADesktopDoes) {
    DesktopScene scene(1920, 1080);
    codec::TileEncoder encoder;
    const auto* first = scene.next();
    auto full = encoder.encode(first, scene.stride(), 1920, 1080, 1);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->count, full->total);
    // Flat colours, gradients and marks: far below the 32,768 bytes of a tile of noise.
    EXPECT_LT(full->packet.size(), static_cast<std::size_t>(full->total) * 32'768 / 8);
    for (std::uint64_t id = 2; id <= 130; ++id) {
        auto partial = encoder.encode(scene.next(), scene.stride(), 1920, 1080, id);
        ASSERT_TRUE(partial) << "frame " << id << " equals the one before";
        // With tiles of 128 x 64 pixels the picture has 15 x 17 = 255 tiles, so the whole-number
        // division allows at most 31 per update.
        EXPECT_LE(partial->count, full->total / 8) << "frame " << id;
    }
}

TEST(DesktopScene, GivesTheSameFramesForTheSameSize) {
    DesktopScene one(640, 400), other(640, 400);
    for (int frame = 1; frame <= 70; ++frame)
        ASSERT_EQ(frameOf(one), frameOf(other)) << "frame " << frame;
}

TEST(DesktopScene, ChangesEveryFrameAtAnySizeAndRefusesSizesOutsideTheLimits) {
    for (auto [width, height] :
         {std::pair<std::int64_t, std::int64_t>{1, 1}, {7, 3}, {130, 65}, {5120, 40}}) {
        DesktopScene scene(width, height);
        Bytes before = frameOf(scene);
        for (int frame = 2; frame <= 25; ++frame) {
            Bytes now = frameOf(scene);
            ASSERT_NE(now, before) << width << " x " << height << ", frame " << frame;
            before = std::move(now);
        }
    }
    // Each size breaks one limit only: zero, or one past 5120 wide or 2880 high.
    for (auto [width, height] :
         {std::pair<std::int64_t, std::int64_t>{0, 10}, {10, 0}, {5121, 10}, {10, 2881}})
        EXPECT_THROW(DesktopScene(width, height), link::VarnoError) << width << " x " << height;
}

}  // namespace
}  // namespace morvane::tools
