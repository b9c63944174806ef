/*
 * Runs the qk_encode kernel directly, without GPUBlockEncoder around it, and holds its output
 * against two references. pack() dispatches the kernel over a picture and copies the result
 * buffers into a Packed. Tests compare those words with referenceTile(), which packs the same tile
 * on the processor, or pass them to rebuild(), which sends them through GPUBlockRenderer and reads
 * the picture back. The pipeline is made in SetUp(), while buffers and textures belong to a single
 * pack() call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/gpu_block_renderer.h"
#include "codec/gpu_shader.h"
#include "codec/native/palette_block.h"
#include "codec/native/tile_geometry.h"
#include "codec/tile_storage.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/library.h"
#include "tests/codec/gpu/gpu_test_pictures.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::codec {
namespace {

using namespace testing;

// The kernel's results, copied out of GPU memory: the packed words, three metadata words per tile
// (tile number, first word in the output, word count), and the cursor, which ends as the number of
// output words handed out.
struct Packed {
    std::vector<std::uint32_t> output;
    std::vector<std::uint32_t> metadata;
    std::uint32_t cursor = 0;
};

// The tile's words as the processor's palette-block encoder makes them: the oracle of qk_encode.
std::vector<std::uint32_t> referenceTile(const std::vector<std::uint32_t>& picture, std::int64_t width,
                                         std::int64_t height, std::int64_t tile) {
    const std::int64_t columns = native::tileColumns(width);
    // The first 512 words are kept for the block offsets, so the first record lands at word 512. A
    // tile of one-colour blocks comes to 512 + 512 * 2 = 1,536 words.
    std::vector<std::uint32_t> words(512);
    for (std::int64_t block = 0; block < 512; ++block) {
        std::uint32_t pixels[16];
        for (int i = 0; i < 16; ++i) {
            // Tile 4 of a picture 260 pixels wide is column 1, row 1 and starts at (128, 64); its
            // block 33 starts at (132, 68).
            const std::int64_t x = tile % columns * 128 + block % 32 * 4 + i % 4;
            const std::int64_t y = tile / columns * 64 + block / 32 * 4 + i / 4;
            // Pixels past the right or bottom edge count as 0. The kernel has to do the same, or
            // blocks on the edge would differ.
            pixels[i] = x < width && y < height ? picture[static_cast<std::size_t>(y * width + x)] : 0;
        }
        // The longest record is a mode word followed by 16 raw pixels.
        std::uint32_t record[17];
        const int count = native::qk_encode_palette_block(pixels, record);
        // Read before the record is appended, so it is the block's start. It counts from the
        // tile's own first word, which keeps a tile's words independent of its place in the
        // output.
        words[static_cast<std::size_t>(block)] = static_cast<std::uint32_t>(words.size());
        words.insert(words.end(), record, record + count);
    }
    return words;
}

// Holds the encoder pipeline and the two halves of a round trip: pack() makes the tile words,
// rebuild() turns them back into pixels.
class BlockKernelTest : public platform::gpu::testing::GpuTest {
  protected:
    void SetUp() override {
        GpuTest::SetUp();
        auto library = device->makeLibrary(GPUShader::source(), {GPUShader::encodeKernel});
        encoder = device->makeComputePipeline(*library->makeFunction(GPUShader::encodeKernel));
    }

    // Encodes one frame and waits for it. `previous` is the picture to compare with; `full` makes
    // the kernel pack every tile whatever `previous` holds, so callers may pass the same picture
    // twice.
    Packed pack(const std::vector<std::uint32_t>& picture, const std::vector<std::uint32_t>& previous,
                std::int64_t width, std::int64_t height, bool full) {
        const auto tiles = static_cast<std::size_t>(native::tileCount(width, height));
        auto image = pictureTexture(*device, picture, width, height);
        auto before = pictureTexture(*device, previous, width, height);
        // Room for each tile at its largest: 512 offsets and 512 blocks of 17 words are 9,216
        // words, or 36,864 bytes.
        auto output = device->makeBuffer(tiles * 36'864);
        auto metadata = device->makeBuffer(tiles * 12);
        auto cursor = device->makeBuffer(4);
        // Unchanged tiles must leave these marks alone.
        std::memset(output->contents(), 0xEE, output->length());
        // A tile writes its entry even when it is unchanged, so a mark left here shows a tile that
        // recorded nothing.
        std::memset(metadata->contents(), 0xEE, metadata->length());
        auto command = device->makeCommandQueue()->makeCommandBuffer();
        auto pass = command->makeComputeCommandEncoder();
        pass->setComputePipelineState(encoder);
        // The slots follow the kernel's bindings: textures 0 and 1 are the new and the earlier
        // picture, buffers 0 to 3 are output, metadata, cursor and full flag.
        pass->setTexture(image, 0);
        pass->setTexture(before, 1);
        pass->setBuffer(output, 0, 0);
        pass->setBuffer(metadata, 0, 1);
        pass->setBuffer(cursor, 0, 2);
        const std::uint32_t fullFlag = full ? 1 : 0;
        pass->setBytes(&fullFlag, 4, 3);
        // One workgroup per tile with 512 threads, as many as a tile has blocks.
        pass->dispatchThreadgroups({static_cast<std::uint32_t>(tiles), 1, 1}, {512, 1, 1});
        pass->endEncoding();
        command->commit();
        // The buffers hold the results only once the command buffer has completed, so the copies
        // below must come after this wait.
        command->waitUntilCompleted();
        // EXPECT_ because ASSERT_ cannot be used in a function that returns a value.
        EXPECT_FALSE(command->error());
        Packed packed;
        const auto* out = static_cast<const std::uint32_t*>(output->contents());
        const auto* meta = static_cast<const std::uint32_t*>(metadata->contents());
        packed.output.assign(out, out + output->length() / 4);
        packed.metadata.assign(meta, meta + tiles * 3);
        std::memcpy(&packed.cursor, cursor->contents(), 4);
        return packed;
    }

    // Gathers the packed tiles in tile order, as the sending side does, and rebuilds the picture
    // from them with the block renderer.
    std::vector<std::uint32_t> rebuild(const Packed& packed, std::int64_t width, std::int64_t height) {
        const std::size_t tiles = packed.metadata.size() / 3;
        std::vector<std::uint32_t> words;
        std::vector<std::uint32_t> table;
        for (std::size_t n = 0; n < tiles; ++n) {
            // Tiles lie in the output in the order in which their workgroups took space, so each
            // one is found through its metadata entry.
            const std::uint32_t base = packed.metadata[3 * n + 1];
            const std::uint32_t count = packed.metadata[3 * n + 2];
            const std::uint32_t* tile = packed.output.data() + base;
            // The size is in bytes; the count is widened to size_t first, so the product cannot
            // wrap in 32 bits.
            EXPECT_EQ(native::qk_validate_block_tile(tile, std::size_t{count} * 4), 1) << "tile " << n;
            // words.size() is read before the tile is appended, which makes it the tile's first
            // word in the gathered array.
            table.insert(table.end(),
                         {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(words.size()), count});
            words.insert(words.end(), tile, tile + count);
        }
        auto storage = TileStorage::create(static_cast<std::int64_t>(words.size() * 4));
        std::memcpy(storage->pointer(), words.data(), words.size() * 4);
        auto input =
            device->makeBuffer(storage->pointer(), static_cast<std::size_t>(storage->capacity()), storage);
        auto picture = outputTexture(*device, width, height);
        GPUBlockRenderer renderer(device);
        auto command = device->makeCommandQueue()->makeCommandBuffer();
        renderer.encode(*command, input, table, picture);
        // Recorded after the rendering in the same command buffer, so it copies the finished
        // picture. Rows are exactly width * 4 bytes, which lets the pixels be taken below as one
        // run of width * height words.
        auto readback = readBack(*command, picture, static_cast<std::size_t>(width) * 4);
        command->commit();
        command->waitUntilCompleted();
        EXPECT_FALSE(command->error());
        const auto* pixels = static_cast<const std::uint32_t*>(readback->contents());
        return {pixels, pixels + width * height};
    }

    std::shared_ptr<platform::gpu::ComputePipeline> encoder;
};

// The sizes give 1, 4 and 9 tiles; 129 x 65 leaves a single picture pixel in its last tile, 260 x
// 132 leaves 4 x 4.
TEST_F(BlockKernelTest, PacksEveryTileAsTheProcessorEncoderDoes) {
    struct Case {
        std::int64_t width;
        std::int64_t height;
    };
    for (const Case c : {Case{1, 1}, Case{129, 65}, Case{260, 132}}) {
        const auto picture = mixedPicture(c.width, c.height, 7);
        const Packed packed = pack(picture, mixedPicture(c.width, c.height, 8), c.width, c.height, true);
        std::uint32_t total = 0;
        for (std::int64_t n = 0; n < native::tileCount(c.width, c.height); ++n) {
            const auto reference = referenceTile(picture, c.width, c.height, n);
            const std::uint32_t base = packed.metadata[3 * n + 1];
            ASSERT_EQ(packed.metadata[3 * n], n);
            ASSERT_EQ(packed.metadata[3 * n + 2], reference.size())
                << c.width << " x " << c.height << " tile " << n;
            // The tile may start anywhere in the output, yet its words must equal the reference,
            // as the offsets in them are relative to the tile.
            const std::vector<std::uint32_t> words(packed.output.begin() + base,
                                                   packed.output.begin() + base + reference.size());
            ASSERT_EQ(words, reference) << c.width << " x " << c.height << " tile " << n;
            total += packed.metadata[3 * n + 2];
        }
        // The cursor equals the sum of the counts, so space is handed out without gaps.
        EXPECT_EQ(packed.cursor, total);
    }
}

TEST_F(BlockKernelTest, PacksOnlyTheTilesThatChanged) {
    const auto picture = mixedPicture(260, 132, 3);
    // Without the full flag and with equal pictures, each of the 3 x 3 tiles still records its
    // number, with offset and count 0.
    const Packed unchanged = pack(picture, picture, 260, 132, false);
    EXPECT_EQ(unchanged.cursor, 0u);
    for (std::uint32_t n = 0; n < 9; ++n) {
        EXPECT_EQ(unchanged.metadata[3 * n], n);
        EXPECT_EQ(unchanged.metadata[3 * n + 1], 0u);
        EXPECT_EQ(unchanged.metadata[3 * n + 2], 0u);
    }
    // The 0xEE fill is still in the first output word, where the first packed tile would have
    // gone.
    EXPECT_EQ(unchanged.output[0], 0xEEEEEEEEu);

    // Only the alpha of one pixel of tile 4 differs.
    auto previous = picture;
    // This is pixel (200, 70): column 1, row 1 of three columns, hence tile 4. The lowest alpha
    // bit flips, so a comparison that skipped alpha would miss it.
    previous[70 * 260 + 200] ^= 0x01000000u;
    const Packed one = pack(picture, previous, 260, 132, false);
    for (std::uint32_t n = 0; n < 9; ++n)
        EXPECT_EQ(one.metadata[3 * n + 2] != 0, n == 4) << "tile " << n;
    // The single changed tile is the first to take space, so it starts at word 0 and the cursor
    // ends at its count.
    EXPECT_EQ(one.metadata[3 * 4 + 1], 0u);
    EXPECT_EQ(one.cursor, one.metadata[3 * 4 + 2]);
}

TEST_F(BlockKernelTest, ChoosesEachBlocksModeByItsColours) {
    // Blocks 0 to 3 of one tile: one colour; three colours; four, then a fifth at the last pixel;
    // two colours alternating.
    std::vector<std::uint32_t> picture(128 * 64, 0x11223344u);
    // Writes pixel i of a block in the tile's top block row: block 2, pixel 15 goes to index 3 *
    // 128 + 8 + 3 = 395.
    const auto set = [&](int block, int i, std::uint32_t word) {
        picture[(i / 4) * 128 + block * 4 + i % 4] = word;
    };
    for (int i = 0; i < 16; ++i) {
        set(1, i, i % 3 == 0 ? 0xA0000001u : (i % 3 == 1 ? 0xA0000002u : 0xA0000003u));
        set(2, i, i == 15 ? 0xB0000005u : 0xB0000001u + static_cast<std::uint32_t>(i % 4));
        set(3, i, i % 2 == 0 ? 0x00000000u : 0xFFFFFFFFu);
    }
    const Packed packed = pack(picture, picture, 128, 64, true);
    const std::uint32_t* tile = packed.output.data() + packed.metadata[1];
    const std::uint32_t* block0 = tile + tile[0];
    EXPECT_EQ(std::vector<std::uint32_t>(block0, block0 + 2), (std::vector<std::uint32_t>{0, 0x11223344u}));
    const std::uint32_t* block1 = tile + tile[1];
    // Three colours take mode 2: a mode word, four palette words and one word of 2-bit indices,
    // six words in all.
    EXPECT_EQ(block1[0], 2u);
    EXPECT_EQ(block1[4], 0u);  // the unused fourth colour
    EXPECT_EQ(block1[5] & 3u, 0u);
    EXPECT_EQ(tile[2] - tile[1], 6u);
    const std::uint32_t* block2 = tile + tile[2];
    // The fifth colour in the last pixel forces mode 3, a mode word and 16 raw pixels, so pixel 15
    // is word 16.
    EXPECT_EQ(block2[0], 3u);
    EXPECT_EQ(block2[16], 0xB0000005u);
    EXPECT_EQ(tile[3] - tile[2], 17u);
    // Mode 1 has two palette words and an index word. Indices take 2 bits per pixel from the low
    // end, so 0, 1, 0, 1 is binary 01000100, or 0x44, for every four pixels.
    const std::uint32_t* block3 = tile + tile[3];
    EXPECT_EQ(std::vector<std::uint32_t>(block3, block3 + 4),
              (std::vector<std::uint32_t>{1, 0x00000000u, 0xFFFFFFFFu, 0x44444444u}));
}

TEST_F(BlockKernelTest, EncodeThenDecodeReproducesEveryPixel) {
    struct Case {
        std::int64_t width;
        std::int64_t height;
    };
    for (const Case c : {Case{1, 1}, Case{129, 65}, Case{260, 132}, Case{5120, 2880}}) {
        const auto picture = mixedPicture(c.width, c.height, 11);
        const Packed packed = pack(picture, picture, c.width, c.height, true);
        // Compared as one bool, so a mismatch reports the size and not the contents of two vectors
        // of up to 14,745,600 pixels.
        EXPECT_TRUE(rebuild(packed, c.width, c.height) == picture) << c.width << " x " << c.height;
    }
}

}  // namespace
}  // namespace morvane::codec
