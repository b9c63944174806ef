/*
 * Checks the step that copies a tile update's blocks from a buffer into a block-compressed texture
 * on the GPU. The fixture builds an update with known blocks, wraps its storage as a buffer and
 * encodes the copy into a command buffer that is not yet committed. A test can therefore append a
 * read-back or a sampling pass to the same command buffer, and may look at the results only after
 * `finish` has waited for it. One test compares raw blocks, another sampled pixels, and the others
 * cover refused updates and an update with no tiles.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/gpu_texture_renderer.h"
#include "codec/native/tile_geometry.h"
#include "codec/texture_check.h"
#include "codec/texture_packet.h"
#include "link/varno_error.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/library.h"
#include "tests/codec/gpu/gpu_test_pictures.h"
#include "tests/platform/gpu/gpu_test_fixture.h"
#include "tests/platform/gpu/gpu_test_kernels.h"

namespace morvane::codec {
namespace {

using namespace testing;

// Keeps the update beside the texture so that its blocks can serve as the expected values. The
// command buffer is handed over uncommitted.
struct Upload {
    TileUpdate update;
    std::shared_ptr<gpu::Texture> texture;
    std::shared_ptr<gpu::CommandBuffer> command;
};

// Tile numbers are 16 bits wide. The largest picture used here, 5120 x 2880, has 40 * 45 = 1800
// tiles, well within range.
std::vector<std::uint16_t> allTiles(std::int64_t width, std::int64_t height) {
    std::vector<std::uint16_t> tiles(static_cast<std::size_t>(native::tileCount(width, height)));
    for (std::size_t i = 0; i < tiles.size(); ++i)
        tiles[i] = static_cast<std::uint16_t>(i);
    return tiles;
}

class TextureUploadTest : public platform::gpu::testing::GpuTest {
  protected:
    std::shared_ptr<gpu::Texture> bcTexture(DesktopTextureFormat format, std::int64_t width,
                                            std::int64_t height) {
        gpu::TextureDescriptor descriptor;
        descriptor.pixelFormat = static_cast<gpu::PixelFormat>(pixelFormat(format));
        descriptor.width = static_cast<std::uint32_t>(width);
        descriptor.height = static_cast<std::uint32_t>(height);
        // Private storage cannot be reached by the processor, so the blocks are written and read
        // back through GPU commands.
        descriptor.storageMode = gpu::StorageMode::gpuPrivate;
        return device->makeTexture(descriptor);
    }

    // An update of the listed tiles whose blocks are the reference blocks of their position in
    // the storage, so that every block is told apart and decodes on the processor.
    static TileUpdate update(DesktopTextureFormat format, std::int64_t width, std::int64_t height,
                             std::vector<std::uint16_t> tiles) {
        const std::int64_t bytes = static_cast<std::int64_t>(tiles.size()) * tileBytes(format);
        // Asks for at least one byte, so an update with an empty tile list still has storage to
        // wrap in a buffer.
        auto storage = TileStorage::create(std::max<std::int64_t>(bytes, 1));
        for (std::int64_t at = 0; at < bytes; at += blockBytes(format)) {
            // The seed is the block's index in the storage. BC7 blocks take 16 bytes, so the
            // second tile starts at byte 8192 with seed 512.
            auto block =
                TextureCheck::referenceBlock(format, static_cast<std::uint32_t>(at / blockBytes(format)));
            std::memcpy(storage->pointer() + at, block.data(), block.size());
        }
        return TileUpdate(1, width, height, true, std::move(tiles), storage, std::nullopt, format);
    }

    std::shared_ptr<gpu::Buffer> input(const TileUpdate& frame) {
        return device->makeBuffer(frame.storage->pointer(),
                                  static_cast<std::size_t>(frame.storage->capacity()), frame.storage);
    }

    // `frame` is moved from in the first statement, so all later steps read result.update. The
    // texture format is dereferenced unchecked and must be set; updates without one go through
    // `refusal` instead.
    Upload upload(TileUpdate frame) {
        Upload result{std::move(frame), nullptr, device->makeCommandQueue()->makeCommandBuffer()};
        result.texture = bcTexture(*result.update.textureFormat, result.update.width, result.update.height);
        GPUTextureRenderer::upload(*result.command, input(result.update), result.update, result.texture);
        return result;
    }

    // Waits for completion before returning, because shared buffers written by the GPU hold their
    // results only from then on.
    static void finish(gpu::CommandBuffer& command) {
        command.commit();
        command.waitUntilCompleted();
        EXPECT_FALSE(command.error());
    }

    // Returns the refusal's message, or an empty string when the upload is accepted. The command
    // buffer is not committed, so an accepted copy is encoded but does not run. Exceptions of
    // other types are not caught and fail the test.
    std::string refusal(const TileUpdate& frame, const std::shared_ptr<gpu::Buffer>& buffer,
                        const std::shared_ptr<gpu::Texture>& texture) {
        auto command = device->makeCommandQueue()->makeCommandBuffer();
        try {
            GPUTextureRenderer::upload(*command, buffer, frame, texture);
        } catch (const link::VarnoError& error) {
            // Nothing was encoded: no pass is left open, and the command buffer runs empty.
            EXPECT_TRUE(command->makeBlitCommandEncoder());
            return error.message();
        }
        return "";
    }
};

// The texture's blocks read back are the update's blocks where the run layout puts them.
TEST_F(TextureUploadTest, PlacesEveryBlockWhereItsRunSaysInsideThePicture) {
    struct Case {
        DesktopTextureFormat format;
        std::int64_t width;
        std::int64_t height;
        std::vector<std::uint16_t> tiles;
    };
    // 1000 x 600 leaves the last tile column 26 blocks wide and the last row 6 blocks high. The
    // list {3, 4, 5, 9} splits differently by width: with 8 columns 3 to 5 form one run, while
    // with 4 columns tile 3 ends its row and 4, 5 start the next.
    const std::vector<Case> cases = {
        {DesktopTextureFormat::bc7, 1000, 600, allTiles(1000, 600)},
        {DesktopTextureFormat::bc1, 1000, 600, allTiles(1000, 600)},
        {DesktopTextureFormat::bc1, 1024, 320, {3, 4, 5, 9}},
        {DesktopTextureFormat::bc7, 512, 192, {3, 4, 5, 9}},
        {DesktopTextureFormat::bc7, 5120, 2880, allTiles(5120, 2880)},
    };
    for (const Case& c : cases) {
        Upload done = upload(update(c.format, c.width, c.height, c.tiles));
        const auto block = static_cast<std::size_t>(blockBytes(c.format));
        const std::int64_t blocksWide = (c.width + 3) / 4;
        const std::int64_t blocksHigh = (c.height + 3) / 4;
        const std::size_t rowBytes = static_cast<std::size_t>(blocksWide) * block;
        // Appended to the same command buffer after the upload, so it copies the finished texture;
        // its contents are read only after `finish`.
        auto readback = readBack(*done.command, done.texture, rowBytes);
        finish(*done.command);
        const auto* blocks = static_cast<const std::uint8_t*>(readback->contents());
        const std::int64_t columns = native::tileColumns(c.width);
        std::int64_t compared = 0;
        // `at` is the run's position in the storage, counted in tiles. A run is stored as one
        // image 32 * length blocks wide, not tile by tile. For the BC1 run 3 to 5, the second
        // block row starts at block 96, or byte 768, and tile 9 follows at 3 * 4096 = 12288.
        TexturePacket::runs(c.tiles, columns, [&](std::uint16_t first, std::int64_t length, std::int64_t at) {
            const std::int64_t left = first % columns * 32;
            const std::int64_t top = first / columns * 16;
            // The storage also holds the blocks of edge tiles that lie outside the picture. The
            // loops stop at the picture's edge, but the row stride in the storage stays 32 *
            // length.
            for (std::int64_t y = 0; y < 16 && top + y < blocksHigh; ++y) {
                for (std::int64_t x = 0; x < 32 * length && left + x < blocksWide; ++x) {
                    const std::uint8_t* expected = done.update.storage->pointer() + at * tileBytes(c.format) +
                                                   (y * 32 * length + x) * static_cast<std::int64_t>(block);
                    const std::uint8_t* actual = blocks + (top + y) * static_cast<std::int64_t>(rowBytes) +
                                                 (left + x) * static_cast<std::int64_t>(block);
                    ASSERT_EQ(std::memcmp(actual, expected, block), 0)
                        << c.width << " x " << c.height << " block " << left + x << ", " << top + y;
                    ++compared;
                }
            }
        });
        // With a complete tile list each picture block must have been compared once, 250 * 150 =
        // 37500 for 1000 x 600. Without this count, loops that compared too little would still
        // pass.
        if (c.tiles.size() == static_cast<std::size_t>(native::tileCount(c.width, c.height))) {
            EXPECT_EQ(compared, blocksWide * blocksHigh);
        }
    }
}

// Sampled through a kernel, the uploaded picture is what the processor's BC decoding makes of it.
TEST_F(TextureUploadTest, SamplesAsTheReferenceDecodingSays) {
    auto library = device->makeLibrary(platform::gpu::testing::testKernels, {"read_picture"});
    auto sampler = device->makeComputePipeline(*library->makeFunction("read_picture"));
    // BC7 decoding is exact, so no difference is allowed. GPUs may round BC1's interpolated
    // colours differently, so each byte may be off by up to 3.
    for (const auto& [format, tolerance] :
         {std::pair{DesktopTextureFormat::bc7, 0}, std::pair{DesktopTextureFormat::bc1, 3}}) {
        Upload done = upload(update(format, 1000, 600, allTiles(1000, 600)));
        auto pixels = device->makeBuffer(1000 * 600 * 4);
        auto pass = done.command->makeComputeCommandEncoder();
        pass->setComputePipelineState(sampler);
        pass->setTexture(done.texture, 0);
        pass->setBuffer(pixels, 0, 0);
        // 125 groups of 8 make 1000 and 75 groups of 8 make 600, so one thread runs for each
        // pixel.
        pass->dispatchThreadgroups({125, 75, 1}, {8, 8, 1});
        pass->endEncoding();
        finish(*done.command);

        std::vector<std::uint8_t> sampled(
            static_cast<const std::uint8_t*>(pixels->contents()),
            static_cast<const std::uint8_t*>(pixels->contents()) + 1000 * 600 * 4);
        // The reference decodes colour only; its alpha is always 255.
        for (std::size_t i = 3; i < sampled.size(); i += 4)
            sampled[i] = 255;
        std::vector<std::uint8_t> reference(sampled.size(), 0);
        TextureCheck::referenceApply(done.update, reference);
        EXPECT_NO_THROW(TextureCheck::compare(sampled, reference, tolerance)) << name(format);
    }
}

TEST_F(TextureUploadTest, RefusesUpdatesThatDoNotFitTheTexture) {
    const TileUpdate bc1 = update(DesktopTextureFormat::bc1, 256, 64, {0, 1});
    const TileUpdate bc7 = update(DesktopTextureFormat::bc7, 256, 64, {0, 1});
    auto texture = bcTexture(DesktopTextureFormat::bc7, 256, 64);
    const std::string invalid = "Invalid BC texture upload.";
    EXPECT_EQ(refusal(bc1, input(bc1), texture), invalid);
    TileUpdate raw = bc7;
    // Only the format is removed. The buffer is made from the intact `bc7`, so the missing format
    // is the one thing left to refuse.
    raw.textureFormat.reset();
    EXPECT_EQ(refusal(raw, input(bc7), texture), invalid);
    // Two BC7 tiles need 2 * 8192 = 16384 bytes; this buffer is one 16-byte block short.
    EXPECT_EQ(refusal(bc7, device->makeBuffer(2 * 8192 - 16), texture), invalid);
    EXPECT_EQ(refusal(bc7, nullptr, texture), invalid);
    EXPECT_EQ(refusal(bc7, input(bc7), nullptr), invalid);
    // The same arguments with nothing wrong are accepted, which shows that the refusals above came
    // from the one thing changed in each.
    EXPECT_EQ(refusal(bc7, input(bc7), texture), "");
}

TEST_F(TextureUploadTest, AnUpdateWithoutTilesEncodesAnEmptyPass) {
    Upload done = upload(update(DesktopTextureFormat::bc7, 256, 64, {}));
    // Getting another encoder shows that the upload ended its own pass although it had nothing to
    // copy.
    EXPECT_FALSE(done.command->makeBlitCommandEncoder() == nullptr);
    finish(*done.command);
    EXPECT_EQ(done.command->status(), gpu::CommandBufferStatus::completed);
}

}  // namespace
}  // namespace morvane::codec
