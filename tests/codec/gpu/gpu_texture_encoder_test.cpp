/*
 * Runs whole pictures through GPUTextureEncoder and checks the packets, the decoded updates and
 * the error texts. Most tests draw a flat-block picture, upload it as a new texture, encode it
 * under a frame id, decode the packet and compare the result with blocks the processor computes
 * for the same picture. An encoder keeps the last frame it encoded as its baseline, so the order
 * of calls within a test matters: the first frame is full, an unchanged one yields no packet, and
 * a changed one carries just the differing tiles. Each test builds its own encoders, so no
 * baseline crosses from one test to another.
 */
#include "codec/gpu_texture_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/texture_check.h"
#include "codec/texture_decoder.h"
#include "platform/gpu/device.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/texture.h"
#include "platform/image/pixel_buffer.h"
#include "tests/codec/gpu/capture_picture.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::codec {
namespace {

namespace gpu = platform::gpu;
using platform::image::PixelBuffer;
using testing::CapturePicture;

// 512 x 128: 4 tile columns, 2 tile rows. Every block is one flat colour, which both formats encode
// exactly as the processor's model does, so whole pictures can be compared byte for byte.
CapturePicture flatPicture(unsigned seed, std::int64_t width = 512, std::int64_t height = 128) {
    // The fixed seed makes the picture repeatable: two calls with the same seed and size give the
    // same pixels.
    std::mt19937 random(seed);
    CapturePicture picture(width, height);
    // Blocks per row, rounded up so that a partial last block would still have a colour. A width
    // of 260 gives 65 and a height of 68 gives 17 block rows.
    const std::int64_t across = (width + 3) / 4;
    std::vector<std::uint32_t> colours(static_cast<std::size_t>(across * ((height + 3) / 4)));
    for (auto& colour : colours)
        colour = testing::randomColour(random);
    // Pixel (9, 5) in a 512-wide picture reads colour 1 * 128 + 2 = 130, as does the rest of its 4
    // x 4 block.
    picture.fill([&](std::int64_t x, std::int64_t y) { return colours[(y / 4) * across + x / 4]; });
    return picture;
}

// Paints one block of the given tile a colour no random picture has.
void touchTile(CapturePicture& picture, std::int64_t tile, std::uint32_t colour = 0xFF123456) {
    // The offset of 8 is a multiple of 4, so the painted square covers exactly one block and
    // leaves it flat, which keeps byte comparison valid. Tile 5 of a 4-column picture starts at x
    // = 1 * 128 + 8 = 136 and y = 1 * 64 + 8 = 72.
    const std::int64_t x0 = (tile % picture.columns()) * 128 + 8;
    const std::int64_t y0 = (tile / picture.columns()) * 64 + 8;
    for (std::int64_t y = y0; y < y0 + 4; ++y)
        for (std::int64_t x = x0; x < x0 + 4; ++x)
            picture.set(x, y, colour);
}

// The picture a Viewer shows after applying the update on top of `shown`, decoded on the processor.
void apply(const TileUpdate& update, std::vector<std::uint8_t>& shown) {
    // A partial update holds just its listed tiles, so `shown` must already contain the result of
    // the updates before it.
    TextureCheck::referenceApply(update, shown);
}

// What the picture looks like once encoded and decoded: the model's blocks, decoded.
std::vector<std::uint8_t> expectedImage(const CapturePicture& picture, DesktopTextureFormat format) {
    auto storage = TileStorage::create(picture.tiles() * tileBytes(format));
    const auto blocks = picture.referenceBlocks(format);
    std::copy(blocks.begin(), blocks.end(), storage->pointer());
    std::vector<std::uint16_t> all;
    // Tiles are listed in ascending order because the model's blocks are copied into the storage
    // as one run, tile after tile.
    for (std::int64_t t = 0; t < picture.tiles(); ++t)
        all.push_back(static_cast<std::uint16_t>(t));
    std::vector<std::uint8_t> image(static_cast<std::size_t>(picture.width * picture.height * 4), 0);
    TextureCheck::referenceApply(
        TileUpdate(1, picture.width, picture.height, true, all, storage, std::nullopt, format), image);
    return image;
}

class GPUTextureEncoderTest : public gpu::testing::GpuTest {
  protected:
    // Uploads the picture into a new texture on every call, so an unchanged frame can only be
    // recognised by its pixels, not by the texture object. The result is empty when there is
    // nothing to send.
    std::optional<EncodedTiles> encode(GPUTextureEncoder& encoder, const CapturePicture& picture,
                                       std::uint64_t id,
                                       DesktopTextureFormat format = DesktopTextureFormat::bc7) {
        return encoder.encode(testing::makeTexture(device, picture), id, format);
    }

    // Turns an expected exception into its text. Because a call that does not throw gives "no
    // error", a missing exception shows up as a plain string mismatch.
    static std::string failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(GPUTextureEncoderTest, FirstFrameIsFullAndLaterFramesCarryTheirChangedTiles) {
    GPUTextureEncoder encoder(device);
    TextureDecoder decoder;
    CapturePicture picture = flatPicture(1);
    std::vector<std::uint8_t> shown(static_cast<std::size_t>(picture.width * picture.height * 4), 0);

    const auto first = encode(encoder, picture, 1);
    ASSERT_TRUE(first);
    // 512 / 128 = 4 columns times 128 / 64 = 2 rows makes 8 tiles.
    EXPECT_EQ(first->count, 8);
    EXPECT_EQ(first->total, 8);
    EXPECT_GE(first->scanMilliseconds, 0.0);
    const TileUpdate update1 = decoder.decode(first->packet);
    EXPECT_TRUE(update1.full);
    apply(update1, shown);
    EXPECT_EQ(shown, expectedImage(picture, DesktopTextureFormat::bc7));

    // No packet comes out of this call, so id 2 is still free for the next frame that is sent.
    EXPECT_FALSE(encode(encoder, picture, 2)) << "identical frame";

    // Changed, unchanged, changed in tile row 0, and the end of row 0 with the start of row 1:
    // runs (0), (2, 3) and (4), so the gathering layout is exercised across rows.
    for (std::int64_t tile : {0, 2, 3, 4})
        touchTile(picture, tile);
    const auto second = encode(encoder, picture, 2);
    ASSERT_TRUE(second);
    const TileUpdate update2 = decoder.decode(second->packet);
    EXPECT_FALSE(update2.full);
    EXPECT_EQ(update2.indices, (std::vector<std::uint16_t>{0, 2, 3, 4}));
    EXPECT_EQ(second->count, 4);
    EXPECT_EQ(second->total, 8);
    // Applied over the first frame's image: the four tiles that were not sent must still match
    // from there.
    apply(update2, shown);
    EXPECT_EQ(shown, expectedImage(picture, DesktopTextureFormat::bc7));

    // Alpha alone is no change.
    for (std::size_t i = 3; i < picture.bytes.size(); i += 4)
        picture.bytes[i] = 0x20;
    EXPECT_FALSE(encode(encoder, picture, 3));
}

TEST_F(GPUTextureEncoderTest, FormatChangeSendsAFullFrameOnce) {
    GPUTextureEncoder encoder(device);
    TextureDecoder decoder;
    CapturePicture picture = flatPicture(2);
    decoder.decode(encode(encoder, picture, 1, DesktopTextureFormat::bc7)->packet);
    // The pixels are the same as in frame 1, so the change of format is the sole reason for a
    // packet here.
    const auto switched = encode(encoder, picture, 2, DesktopTextureFormat::bc1);
    ASSERT_TRUE(switched);
    const TileUpdate update = decoder.decode(switched->packet);
    EXPECT_TRUE(update.full);
    EXPECT_EQ(update.textureFormat, DesktopTextureFormat::bc1);
    std::vector<std::uint8_t> shown(static_cast<std::size_t>(picture.width * picture.height * 4), 0);
    apply(update, shown);
    EXPECT_EQ(shown, expectedImage(picture, DesktopTextureFormat::bc1));

    // With format and pixels both unchanged nothing is sent, which shows that the full frame was
    // not repeated.
    EXPECT_FALSE(encode(encoder, picture, 3, DesktopTextureFormat::bc1));
    touchTile(picture, 7);
    const auto partial = encode(encoder, picture, 3, DesktopTextureFormat::bc1);
    ASSERT_TRUE(partial);
    const TileUpdate bc1Update = decoder.decode(partial->packet);
    EXPECT_FALSE(bc1Update.full);
    EXPECT_EQ(bc1Update.indices, (std::vector<std::uint16_t>{7}));
}

TEST_F(GPUTextureEncoderTest, SizeChangeStartsOver) {
    GPUTextureEncoder encoder(device);
    ASSERT_TRUE(encode(encoder, flatPicture(3), 1));
    // Not tile-aligned: the last tile column and row are encoded from the repeated edge pixels.
    const CapturePicture smaller = flatPicture(4, 260, 68);
    // A new picture size comes with a new session on the Viewer, so a fresh decoder takes it as id 1.
    const auto encoded = encode(encoder, smaller, 1);
    ASSERT_TRUE(encoded);
    TextureDecoder decoder;
    const TileUpdate update = decoder.decode(encoded->packet);
    EXPECT_TRUE(update.full);
    // 260 pixels need 3 tile columns and 68 need 2 tile rows, hence 6 tiles.
    EXPECT_EQ(update.indices.size(), 6u);
    const std::size_t bytes = 6 * static_cast<std::size_t>(tileBytes(DesktopTextureFormat::bc7));
    const auto model = smaller.referenceBlocks(DesktopTextureFormat::bc7);
    ASSERT_EQ(model.size(), bytes);
    // Compares the encoded blocks themselves, so the padding blocks outside the visible picture
    // are checked too.
    EXPECT_TRUE(std::equal(model.begin(), model.end(), update.storage->pointer()));
}

TEST_F(GPUTextureEncoderTest, PixelBuffersAreMappedLikeTextures) {
    const CapturePicture picture = flatPicture(5);
    // Rows are 64 bytes longer than the pixels need, 2112 instead of 2048, so an encoder that
    // ignored the row stride would read shifted rows.
    auto pixels = PixelBuffer::create(picture.width, picture.height, PixelBuffer::Format::bgra32,
                                      picture.width * 4 + 64);
    ASSERT_TRUE(pixels->lock(PixelBuffer::Access::readWrite));
    for (std::int64_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.bytes.data() + y * picture.width * 4, picture.width * 4,
                    pixels->baseAddress() + y * pixels->bytesPerRow());
    pixels->unlock(PixelBuffer::Access::readWrite);

    GPUTextureEncoder fromPixels(device);
    GPUTextureEncoder fromTexture(device);
    const auto a = fromPixels.encode(pixels, 1, DesktopTextureFormat::bc7);
    const auto b = encode(fromTexture, picture, 1);
    ASSERT_TRUE(a && b);
    // Equal packets mean that header, tile list and payload all match, whichever kind of source
    // was used.
    EXPECT_EQ(a->packet, b->packet);
    EXPECT_FALSE(fromPixels.encode(pixels, 2, DesktopTextureFormat::bc7));
    EXPECT_FALSE(pixels->isLocked()) << "the mapping lets go of the pixels";

    const auto rgba = PixelBuffer::create(picture.width, picture.height, PixelBuffer::Format::rgba32);
    EXPECT_EQ(failure([&] { fromPixels.encode(rgba, 3, DesktopTextureFormat::bc7); }),
              "BC capture needs BGRA pixels.");
    const auto empty = PixelBuffer::wrap(nullptr, 128, 64, 512, PixelBuffer::Format::bgra32);
    EXPECT_EQ(failure([&] { fromPixels.encode(empty, 3, DesktopTextureFormat::bc7); }),
              "Could not map the capture for BC encoding.");
}

TEST_F(GPUTextureEncoderTest, RefusesFramesItCannotEncode) {
    GPUTextureEncoder encoder(device);
    const std::string invalid = "Invalid BC capture dimensions.";
    // 130 and 66 are not multiples of 4, the block size; 260 x 68 in the size test is, and it
    // encodes although it is not tile-aligned.
    EXPECT_EQ(failure([&] { encode(encoder, flatPicture(6, 130, 64), 1); }), invalid);
    EXPECT_EQ(failure([&] { encode(encoder, flatPicture(6, 128, 66), 1); }), invalid);
    // The picture itself is valid here; the frame id 0 is what gets refused.
    EXPECT_EQ(failure([&] { encode(encoder, flatPicture(6), 0); }), invalid);
    gpu::TextureDescriptor descriptor;
    descriptor.pixelFormat = gpu::PixelFormat::bc7RgbaUnorm;
    descriptor.width = 128;
    descriptor.height = 64;
    descriptor.storageMode = gpu::StorageMode::gpuPrivate;
    const auto bc = device->makeTexture(descriptor);
    ASSERT_TRUE(bc);
    EXPECT_EQ(failure([&] { encoder.encode(bc, 1, DesktopTextureFormat::bc7); }), invalid);
    // The null pointer is typed as a texture because encode also accepts pixel buffers.
    EXPECT_EQ(failure([&] { encoder.encode(std::shared_ptr<gpu::Texture>(), 1, DesktopTextureFormat::bc7); }),
              invalid);
    // None of that touched the encoder: its first frame is still full.
    const auto encoded = encode(encoder, flatPicture(6), 1);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->count, 8);
}

TEST_F(GPUTextureEncoderTest, GpuFaultIsThrownAndTheFrameIsNoBaseline) {
    std::atomic<bool> fail{false};
    auto options = validatedOptions();
    // The callback reads `fail` by reference, so the test can switch the fault on and off while
    // the device lives. `fail` is declared before the device and therefore outlives it.
    options.submissionFault = [&]() -> std::optional<std::string> {
        if (fail) return "GPU went away.";
        return std::nullopt;
    };
    const auto faulty = gpu::Device::create(options);
    ASSERT_TRUE(faulty);
    GPUTextureEncoder encoder(faulty);
    CapturePicture picture = flatPicture(7);
    // Textures come from the faulty device, which the encoder also uses, so the fixture's encode
    // helper with its own device does not fit.
    ASSERT_TRUE(encoder.encode(testing::makeTexture(faulty, picture), 1, DesktopTextureFormat::bc7));
    touchTile(picture, 5);
    // Uploaded before the fault is switched on and used again for the retry, so both attempts see
    // the same pixels.
    const auto changed = testing::makeTexture(faulty, picture);
    fail = true;
    try {
        encoder.encode(changed, 2, DesktopTextureFormat::bc7);
        ADD_FAILURE() << "encoded on a faulty GPU";
    } catch (const gpu::GpuError& error) {
        EXPECT_STREQ(error.what(), "GPU went away.");
    }
    fail = false;
    // The failed frame did not become the baseline, so its change is still sent.
    const auto retried = encoder.encode(changed, 2, DesktopTextureFormat::bc7);
    ASSERT_TRUE(retried);
    // Just tile 5 differs from frame 1, which is still the baseline.
    EXPECT_EQ(retried->count, 1);
}

TEST_F(GPUTextureEncoderTest, CreationNeedsADeviceAndLargeEnoughWorkgroups) {
    EXPECT_EQ(failure([] { GPUTextureEncoder encoder(nullptr); }), "GPU texture encoder is unavailable.");
    auto options = validatedOptions();
    // With this limit the device itself is still created, and it is the encoder's constructor that
    // throws.
    options.maximumThreadsPerThreadgroup = 256;
    const auto small = gpu::Device::create(options);
    ASSERT_TRUE(small);
    EXPECT_EQ(failure([&] { GPUTextureEncoder encoder(small); }), "Could not prepare BC capture encoding.");
}

TEST_F(GPUTextureEncoderTest, TopStripObserverIsResetWithTheSizeButNeverFed) {
    struct Counting : TopStripObserver {
        void observe(std::span<const std::uint16_t>, std::span<const std::uint8_t>,
                     std::span<const std::uint8_t>, std::int64_t, std::int64_t) override {
            ++observed;
        }
        void reset() override { ++resets; }
        int observed = 0;
        int resets = 0;
    };
    auto observer = std::make_shared<Counting>();
    GPUTextureEncoder encoder(device);
    // Set before the first encode, so that the reset caused by the first picture size is counted.
    encoder.setTopStripObserver(observer);
    CapturePicture picture = flatPicture(8);
    ASSERT_TRUE(encode(encoder, picture, 1));
    touchTile(picture, 0);
    ASSERT_TRUE(encode(encoder, picture, 2));
    // A second colour is needed: painting the default one again would leave the picture unchanged
    // and encode would return nothing.
    touchTile(picture, 0, 0xFF654321);
    ASSERT_TRUE(encode(encoder, picture, 3));
    // Tile 0 lies in the top tile row and changed twice, yet the observer received no pixels.
    EXPECT_EQ(observer->observed, 0);
    // The one reset belongs to the first frame, which sets the size; the two later frames keep it.
    EXPECT_EQ(observer->resets, 1);
}

}  // namespace
}  // namespace morvane::codec
