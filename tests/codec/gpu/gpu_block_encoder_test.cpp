/*
 * Checks GPUBlockEncoder by decoding its packets on the processor and comparing pixels with the
 * source picture. A picture is uploaded to a texture and encoded, BlockDecoder parses the packet,
 * and apply paints the palette words into an array that must equal words() of the picture.
 * Encoder, decoder and painted array live across frames, because a later packet carries only
 * changed tiles. Further tests compare the pixel buffer path with the texture path and pin the
 * error texts caught by failure(). The last one substitutes a kernel that writes a chosen tile
 * table, to reach the encoder's bounds checks.
 */
#include "codec/gpu_block_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/block_decoder.h"
#include "codec/native/palette_block.h"
#include "platform/gpu/device.h"
#include "platform/gpu/texture.h"
#include "platform/image/pixel_buffer.h"
#include "tests/codec/gpu/capture_picture.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::codec {
namespace {

namespace gpu = platform::gpu;
using platform::image::PixelBuffer;
using testing::CapturePicture;

// Blocks of every palette mode, with alpha other than 255 in them: one colour, two, four, raw.
CapturePicture mixedPicture(std::int64_t width, std::int64_t height, unsigned seed) {
    std::mt19937 random(seed);
    CapturePicture picture(width, height);
    picture.fill([&](std::int64_t x, std::int64_t y) -> std::uint32_t {
        // The kind is constant within a 4 x 4 block and changes from block to block: pixel (8, 4)
        // lies in block (2, 1), so (2 + 1) % 4 picks the random case.
        switch ((x / 4 + y / 4) % 4) {
            case 0:
                return 0x17233547;
            case 1:
                return x % 2 ? 0x7F000000 : 0xFFFFFFFF;
            case 2:
                // One colour per column of the block. The largest sum, 0x102030 + 3 * 0x102030 =
                // 0x4080C0, carries nothing from one channel into the next.
                return 0xFF102030 + static_cast<std::uint32_t>(x % 4) * 0x00102030;
            default:
                return static_cast<std::uint32_t>(random());
        }
    });
    return picture;
}

// Rebuilds the pixels of the update's tiles into `shown` (width x height pixel words) from their
// palette-block words, as the GPU block renderer would.
void apply(const TileUpdate& update, std::vector<std::uint32_t>& shown) {
    // Rounds up to whole tiles: 390 pixels give 517 / 128 = 4 columns.
    const std::int64_t columns = (update.width + 127) / 128;
    const auto* words = reinterpret_cast<const std::uint32_t*>(update.storage->pointer());
    const auto& table = *update.blockMetadata;
    // Each entry is three words: tile index, start of the tile in words, and its length in words.
    for (std::size_t entry = 0; entry < table.size(); entry += 3) {
        const std::uint32_t tile = table[entry];
        const std::uint32_t* base = words + table[entry + 1];
        for (std::uint32_t block = 0; block < 512; ++block) {
            const std::uint32_t at = base[block];
            // A tile opens with 512 block starts counted from its own base. A block ends where the
            // next starts; the last has no successor and ends with the tile.
            const std::uint32_t end = block == 511 ? table[entry + 2] : base[block + 1];
            std::uint32_t pixels[16];
            ASSERT_EQ(native::qk_decode_palette_block(base + at, end - at, pixels), 1);
            for (int i = 0; i < 16; ++i) {
                // With 4 columns, tile 6 starts at (256, 64); its block 33 is one block right and
                // one down, at (260, 68).
                const std::int64_t x = (tile % columns) * 128 + (block % 32) * 4 + i % 4;
                const std::int64_t y = (tile / columns) * 64 + (block / 32) * 4 + i / 4;
                if (x < update.width && y < update.height) {
                    shown[static_cast<std::size_t>(y * update.width + x)] = pixels[i];
                } else {
                    // Pixels beyond the picture's edge must be zero, so padding cannot carry
                    // leftover data.
                    ASSERT_EQ(pixels[i], 0u) << "outside the picture";
                }
            }
        }
    }
}

// Same row-by-row order as the array apply fills, so the two compare directly.
std::vector<std::uint32_t> words(const CapturePicture& picture) {
    std::vector<std::uint32_t> all;
    for (std::int64_t y = 0; y < picture.height; ++y)
        for (std::int64_t x = 0; x < picture.width; ++x)
            all.push_back(picture.word(x, y));
    return all;
}

std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    // Makes a missing exception show up as a text mismatch in the caller's comparison.
    return "no error";
}

class GPUBlockEncoderTest : public gpu::testing::GpuTest {
  protected:
    // Uploads the picture to a new texture on each call, so a test may change its pixels between
    // frames. An empty result means that no tile changed.
    std::optional<EncodedTiles> encode(GPUBlockEncoder& encoder, const CapturePicture& picture,
                                       std::uint64_t id) {
        return encoder.encode(testing::makeTexture(device, picture), id);
    }
};

TEST_F(GPUBlockEncoderTest, FirstFrameIsFullAndLaterFramesCarryTheirChangedTiles) {
    // 390 x 130 is no multiple of 4: 4 x 3 tiles, the last column and row mostly outside.
    GPUBlockEncoder encoder(device);
    BlockDecoder decoder;
    CapturePicture picture = mixedPicture(390, 130, 1);
    std::vector<std::uint32_t> shown(static_cast<std::size_t>(picture.width * picture.height), 0);

    const auto first = encode(encoder, picture, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, 12);
    EXPECT_EQ(first->total, 12);
    const TileUpdate update1 = decoder.decode(first->packet);
    EXPECT_TRUE(update1.full);
    apply(update1, shown);
    EXPECT_EQ(shown, words(picture));

    EXPECT_FALSE(encode(encoder, picture, 2)) << "identical frame";

    // One pixel of tiles 1, 6 and 11 (the last, which holds only 6 x 2 pixels of the picture).
    picture.set(130, 3, 0x01020304);
    // Column 300 / 128 = 2 and row 100 / 64 = 1 give tile 1 * 4 + 2 = 6.
    picture.set(300, 100, 0xFF00FF00);
    picture.set(389, 129, 0x00000001);
    // Id 2 is free to be used again, since the identical frame produced no packet.
    const auto second = encode(encoder, picture, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->count, 3);
    const TileUpdate update2 = decoder.decode(second->packet);
    EXPECT_FALSE(update2.full);
    EXPECT_EQ(update2.indices, (std::vector<std::uint16_t>{1, 6, 11}));
    // Tiles in increasing order, the first at word 0 and each next where the one before ends.
    const auto& table = *update2.blockMetadata;
    EXPECT_EQ(table[1], 0u);
    EXPECT_EQ(table[4], table[1] + table[2]);
    EXPECT_EQ(table[7], table[4] + table[5]);
    // The nine tiles not sent keep their pixels from the first frame, so equality also shows that
    // no change was missed.
    apply(update2, shown);
    EXPECT_EQ(shown, words(picture));
}

TEST_F(GPUBlockEncoderTest, SizeChangeIsFullAgain) {
    GPUBlockEncoder encoder(device);
    ASSERT_TRUE(encode(encoder, mixedPicture(256, 128, 2), 1));
    const auto resized = encode(encoder, mixedPicture(300, 64, 2), 2);
    ASSERT_TRUE(resized);
    // 300 x 64 rounds up to 3 x 1 tiles, so three is the whole picture.
    EXPECT_EQ(resized->count, 3);
    EXPECT_EQ(resized->packet[7] & 1, 1) << "full bit of the kind";
}

TEST_F(GPUBlockEncoderTest, PixelBuffersAreMappedLikeTextures) {
    const CapturePicture picture = mixedPicture(200, 70, 3);
    auto pixels = PixelBuffer::create(picture.width, picture.height);
    ASSERT_TRUE(pixels->lock(PixelBuffer::Access::readWrite));
    // Copied row by row because the buffer's rows may be longer than the picture's 800 bytes.
    for (std::int64_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.bytes.data() + y * picture.width * 4, picture.width * 4,
                    pixels->baseAddress() + y * pixels->bytesPerRow());
    pixels->unlock(PixelBuffer::Access::readWrite);
    // Each path needs its own encoder: a shared one would find the second picture unchanged and
    // return nothing.
    GPUBlockEncoder fromPixels(device);
    GPUBlockEncoder fromTexture(device);
    const auto a = fromPixels.encode(pixels, 1);
    const auto b = encode(fromTexture, picture, 1);
    ASSERT_TRUE(a && b);
    // The kernel hands out tile space in arbitrary order; gathering restores it.
    EXPECT_EQ(a->packet, b->packet);
    EXPECT_FALSE(fromPixels.encode(pixels, 2));

    const auto rgba = PixelBuffer::create(64, 64, PixelBuffer::Format::rgba32);
    EXPECT_EQ(failure([&] { fromPixels.encode(rgba, 3); }), "GPU capture needs BGRA pixels.");
    // The format is accepted and 256 is 64 pixels of 4 bytes, so only the null memory is left to
    // fail, at the mapping step.
    const auto empty = PixelBuffer::wrap(nullptr, 64, 64, 256, PixelBuffer::Format::bgra32);
    EXPECT_EQ(failure([&] { fromPixels.encode(empty, 3); }), "Could not map the captured image to the GPU.");
}

TEST_F(GPUBlockEncoderTest, RefusesFramesItCannotEncode) {
    GPUBlockEncoder encoder(device);
    const std::string invalid = "Invalid GPU capture size/format.";
    EXPECT_EQ(failure([&] { encode(encoder, mixedPicture(64, 64, 4), 0); }), invalid);
    gpu::TextureDescriptor descriptor;
    // The size is one whole tile, which leaves the block-compressed format as the reason for
    // refusal.
    descriptor.pixelFormat = gpu::PixelFormat::bc1Rgba;
    descriptor.width = 128;
    descriptor.height = 64;
    descriptor.storageMode = gpu::StorageMode::gpuPrivate;
    const auto bc = device->makeTexture(descriptor);
    ASSERT_TRUE(bc);
    EXPECT_EQ(failure([&] { encoder.encode(bc, 1); }), invalid);
    // The typed null pointer selects the texture overload.
    EXPECT_EQ(failure([&] { encoder.encode(std::shared_ptr<gpu::Texture>(), 1); }), invalid);
}

TEST_F(GPUBlockEncoderTest, CreationNeedsADeviceAndLargeEnoughWorkgroups) {
    EXPECT_EQ(failure([] { GPUBlockEncoder encoder(nullptr); }), "GPU encoder is unavailable.");
    auto options = validatedOptions();
    // Half of the 512 invocations the encoder asks for in one workgroup.
    options.maximumThreadsPerThreadgroup = 256;
    const auto small = gpu::Device::create(options);
    ASSERT_TRUE(small);
    EXPECT_EQ(failure([&] { GPUBlockEncoder encoder(small); }), "GPU encoder needs 512-thread workgroups.");
    // Uses the normal device, so the workgroup check passes and the source without any kernel is
    // what fails.
    EXPECT_EQ(failure([&] { GPUBlockEncoder encoder(device, "#version 460\n"); }),
              "Missing GPU encoder kernel.");
}

// A stand-in for qk_encode with the same bindings that writes the tile table it is told to.
std::string faultyKernel(const std::string& entry) {
    // Workgroup n handles tile n, and only its first invocation writes. The entry text is GLSL
    // that may replace e, which starts as tile n, offset 0, length 0. No palette words are
    // written, since only the table is under test.
    return R"(#version 460
#ifdef MORVANE_KERNEL_qk_encode
layout(local_size_x = 512) in;
layout(set = 1, binding = 0) uniform sampler2D image;
layout(set = 1, binding = 1) uniform sampler2D previous;
layout(set = 0, binding = 0) writeonly buffer Output { uint words[]; } output_;
layout(set = 0, binding = 1) writeonly buffer Metadata { uint words[]; } metadata;
layout(set = 0, binding = 2) buffer Cursor { uint next; } cursor;
layout(set = 0, binding = 3) readonly buffer Full { uint value; } full;
void main() {
    uint n = gl_WorkGroupID.x;
    if (gl_LocalInvocationID.x != 0u) return;
    uvec3 e = uvec3(n, 0u, 0u);
    )" + entry +
           R"(
    metadata.words[3u * n] = e.x;
    metadata.words[3u * n + 1u] = e.y;
    metadata.words[3u * n + 2u] = e.z;
}
#endif
)";
}

TEST_F(GPUBlockEncoderTest, KernelTableOutOfBoundsStopsTheFrame) {
    // 256 x 64: two tiles, output of 2 x 36,864 bytes.
    const CapturePicture picture = mixedPicture(256, 64, 5);
    const std::string prefix = "Invalid GPU encoder output on " + device->name() + ": frame 1, 256x64, ";
    struct Case {
        const char* entry;
        std::string text;
    };
    // Lengths and offsets in the table are words, those in the messages bytes. Five words cannot
    // hold a tile's 512 block starts; 9217 words are 36,868 bytes, 4 above one tile's share though
    // within the whole output. The third case records tile 7 where 0 belongs. In the last, 68,000
    // + 6,144 = 74,144 passes the capacity of 73,728, after tile 0 was already gathered with 6,144
    // bytes.
    const Case cases[] = {
        {"if (n == 1u) e = uvec3(1u, 0u, 5u);",
         "tile 1/2, recorded tile 1, offset 0, bytes 20, output capacity 73728, compacted bytes 0."},
        {"if (n == 1u) e = uvec3(1u, 0u, 9217u);",
         "tile 1/2, recorded tile 1, offset 0, bytes 36868, output capacity 73728, compacted bytes 0."},
        {"e = uvec3(n == 0u ? 7u : n, 0u, 1536u);",
         "tile 0/2, recorded tile 7, offset 0, bytes 6144, output capacity 73728, compacted bytes 0."},
        {"e = uvec3(n, n * 17000u, 1536u);",
         "tile 1/2, recorded tile 1, offset 68000, bytes 6144, output capacity 73728, compacted bytes 6144."},
    };
    for (const Case& c : cases) {
        // The kernel is fixed at construction, so each case builds its own encoder, and its frame
        // 1 is a first frame.
        GPUBlockEncoder encoder(device, faultyKernel(c.entry));
        EXPECT_EQ(failure([&] { encode(encoder, picture, 1); }), prefix + c.text) << c.entry;
    }
}

}  // namespace
}  // namespace morvane::codec
