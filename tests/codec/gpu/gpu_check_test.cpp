/*
 * Exercises GPUCheck, the pixel check of encoder and decoder, from both sides: it must pass with
 * the real shader text and fail with the right message once that text is altered. replaced() makes
 * one edit in the source, and failure() runs the check on it and returns the outcome as text.
 * Other tests read the check's reference packets through BlockDecoder for their kinds and word
 * counts, and follow how command buffer faults come through.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/block_decoder.h"
#include "codec/gpu_check.h"
#include "codec/gpu_shader.h"
#include "codec/native/block_header.h"
#include "codec/native/tile_geometry.h"
#include "link/varno_error.h"
#include "platform/gpu/gpu_error.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::codec {
namespace {

using GPUCheckTest = platform::gpu::testing::GpuTest;

// Edits the first occurrence only. A text that is not found fails the test here; otherwise the
// shader would go on unaltered and the result would say nothing about the edit.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Returns the error text, or "passed" when the check raises none, so an edit that goes unnoticed
// also fails the comparison. Without `testEncoder` the decoder is fed from reference packets.
std::string failure(bool testEncoder, bool largeUpdates, const std::string& source) {
    try {
        GPUCheck::check({.testEncoder = testEncoder, .largeUpdates = largeUpdates}, source);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "passed";
}

// Tile numbers 0 to count - 1, for a packet that lists each tile of a picture.
std::vector<std::uint32_t> tiles(std::uint32_t count) {
    std::vector<std::uint32_t> all(count);
    for (std::uint32_t i = 0; i < count; ++i)
        all[i] = i;
    return all;
}

TEST_F(GPUCheckTest, DecoderAndLargeUpdateChecksPass) {
    EXPECT_EQ(GPUCheck::runDecoder(),
              "GPU pixel check passed (decoder from reference packets) on " + device->name() +
                  ": 260 \u00D7 132, exact colours, partial updates and two pending frames.");
    EXPECT_EQ(GPUCheck::runLargeUpdates(),
              "GPU pixel check passed (parallel decompression + large private GPU uploads) on " +
                  device->name() +
                  ": 1280 \u00D7 720, exact colours, partial updates and two pending frames.");
}

TEST_F(GPUCheckTest, EncoderCheckPasses) {
    EXPECT_EQ(GPUCheck::run(false),
              "GPU pixel check passed (encoder + decoder) on " + device->name() +
                  ": 260 \u00D7 132, exact colours, partial updates and two pending frames.");
}

// 5120 x 2880 is 40 x 45 = 1,800 tiles, the most that the renderer takes in one table.
TEST_F(GPUCheckTest, FullSizePicturesComeBackExactly) {
    EXPECT_NE(
        GPUCheck::run(true).find("(encoder + decoder) on " + device->name() + ": 5120 \u00D7 2880, exact"),
        std::string::npos);
    EXPECT_NE(GPUCheck::check({.fullSize = true}).find(": 5120 \u00D7 2880, exact colours"),
              std::string::npos);
}

TEST_F(GPUCheckTest, AnEncoderThatMissesOrInventsChangesFailsTheCheck) {
    // The first edit marks tiles as changed without a difference, the second never marks one, and
    // each has its own message. The third leaves change detection alone but drops alpha, so it
    // comes to light only when pixels are compared.
    const std::string source(GPUShader::source());
    EXPECT_EQ(failure(true, false,
                      replaced(source, "if (differs) atomicOr(changed, 1u);", "atomicOr(changed, 1u);")),
              "GPU marked identical pixels dirty.");
    EXPECT_EQ(failure(true, false, replaced(source, "if (differs) atomicOr(changed, 1u);", "")),
              "GPU dirty-tile detection failed.");
    EXPECT_EQ(failure(true, false, replaced(source, "float(word >> 24)", "255.0")),
              "GPU pixel check failed: reconstructed bytes differ.");
}

// The fixture's shape, as the packets and the block decoder see it.
TEST_F(GPUCheckTest, ReferencePacketsHaveTheFixturesSizes) {
    struct Tile {
        std::uint32_t number;
        std::uint32_t words;
    };
    const auto first = GPUCheck::firstFrame(260, 132);
    const auto second = GPUCheck::secondFrame(first, 260, 132, false);
    BlockDecoder decoder;
    const auto packet1 = GPUCheck::referencePacket(first, 260, 132, tiles(9), 1, false);
    EXPECT_EQ(packet1[7], 1);  // full, raw
    const TileUpdate update1 = decoder.decode(packet1);
    // 4,224 fits equal shares of the four block kinds: 512 + 128 * (2 + 4 + 6 + 17). Tiles 6 and 7
    // hold one row of 32 picture blocks, and 512 + 8 * 29 + 480 * 2 = 1,704 counts the other 480
    // as blank. 1,536 means one colour in every block.
    const std::vector<std::uint32_t> words1 = {4224, 4224, 1536, 4224, 4224, 1536, 1704, 1704, 1536};
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ((*update1.blockMetadata)[3 * i + 2], words1[i]) << "tile " << i;
        total += words1[i];
    }
    EXPECT_EQ(total, 24'912u);

    // Tiles 0 and 8 each grow by two words, as when a block goes from one colour (2 words) to two
    // (4 words). Tile 8 starts at word 4,226, where tile 0 ends.
    const std::vector<std::uint32_t> changed = {0, 8};
    const auto packet2 = GPUCheck::referencePacket(second, 260, 132, changed, 2, true);
    EXPECT_EQ(packet2[7], 2);  // one LZ4 stream, partial
    const TileUpdate update2 = decoder.decode(packet2);
    EXPECT_EQ(*update2.blockMetadata, (std::vector<std::uint32_t>{0, 0, 4226, 8, 4226, 1538}));
    // The first update is still held, so the second must not be decoded into the same memory.
    EXPECT_NE(update1.storage, update2.storage);
}

TEST_F(GPUCheckTest, LargeReferencePacketsUseChunkTables) {
    // 1280 x 720 is 10 x 12 = 120 tiles, the last row only partly covered.
    const auto first = GPUCheck::firstFrame(1280, 720);
    const auto second = GPUCheck::secondFrame(first, 1280, 720, true);
    BlockDecoder decoder;
    const auto packet1 = GPUCheck::referencePacket(first, 1280, 720, tiles(120), 1, false);
    const auto packet2 = GPUCheck::referencePacket(second, 1280, 720, tiles(120), 2, true);
    EXPECT_EQ(packet1[7], 1);
    // The full bit is clear although all 120 tiles are listed.
    EXPECT_EQ(packet2[7], 4);
    // First word plus word count of the last entry. Tiles lie end to end, so this is the length of
    // the whole update in words.
    const auto extent = [](const TileUpdate& update) {
        const auto& table = *update.blockMetadata;
        return table[table.size() - 2] + table[table.size() - 1];
    };
    // The second frame is 240 words longer, two for each of the 120 tiles.
    EXPECT_EQ(extent(decoder.decode(packet1)), 486'720u);
    EXPECT_EQ(extent(decoder.decode(packet2)), 486'960u);
}

TEST_F(GPUCheckTest, ReferencePacketRefusesWhatItCannotBuild) {
    const auto picture = GPUCheck::firstFrame(260, 132);
    const std::vector<std::uint32_t> none;
    try {
        // An empty tile list gives the compressor nothing to work on, and that is an error, not an
        // empty packet.
        GPUCheck::referencePacket(picture, 260, 132, none, 2, true);
        FAIL() << "nothing was compressed";
    } catch (const link::VarnoError& error) {
        EXPECT_EQ(error.message(), "Invalid block compression size.");
    }
    // Id 0 breaks the header rule.
    try {
        GPUCheck::referencePacket(picture, 260, 132, tiles(9), 0, false);
        FAIL() << "id 0 was written";
    } catch (const link::VarnoError& error) {
        EXPECT_EQ(error.message(), "Invalid reference test header.");
    }
}

TEST_F(GPUCheckTest, AFaultyKernelFailsTheCheck) {
    // The encoder is left out of these runs, so a difference comes from the decoding side. `tile ^
    // 1u` swaps neighbours such as tiles 0 and 1; `t ^ 1u` makes a block read its neighbour's
    // offset, run with large updates to cover the staged words.
    const std::string source(GPUShader::source());
    const std::string differ = "GPU pixel check failed: reconstructed bytes differ.";
    // Alpha dropped, one colour step off, a tile in the wrong place, the staged words misread.
    EXPECT_EQ(failure(false, false, replaced(source, "float(word >> 24)", "255.0")), differ);
    // Raises the lowest colour byte by one, with 255 left as it is, so the comparison has to
    // notice a single step.
    EXPECT_EQ(
        failure(false, false, replaced(source, "float(word & 255u)", "float(min((word & 255u) + 1u, 255u))")),
        differ);
    EXPECT_EQ(failure(false, false,
                      replaced(source, "qk_block_origin(tile, t, columns)",
                               "qk_block_origin(tile ^ 1u, t, columns)")),
              differ);
    EXPECT_EQ(failure(false, true,
                      replaced(source, "const uint block = base + input_.words[base + t];",
                               "const uint block = base + input_.words[base + (t ^ 1u)];")),
              differ);
}

TEST_F(GPUCheckTest, AKernelTextWithoutTheDecoderIsRefused) {
    // Renaming the guard hides the kernel's code, so the check stops with the decoder's own error
    // before any pixels are compared.
    const std::string source(GPUShader::source());
    EXPECT_EQ(failure(false, false,
                      replaced(source, "#ifdef MORVANE_KERNEL_qk_decode", "#ifdef MORVANE_KERNEL_gone")),
              "Missing GPU decoder kernel.");
}

TEST_F(GPUCheckTest, CommandBufferErrorsPassThroughFirstFrameFirst) {
    // Runs the decoder check with commit number `from` and those after it failing, and returns the
    // error text.
    const auto failingFrom = [](int from) {
        // Shared by pointer because the options hold a copy of the function. Each run makes a new
        // counter, so its first commit is number 1.
        auto commits = std::make_shared<std::atomic<int>>(0);
        platform::gpu::DeviceOptions options = validatedOptions();
        options.submissionFault = [commits, from]() -> std::optional<std::string> {
            const int commit = ++*commits;
            // An empty optional lets the commit go through without a fault.
            if (commit < from) return std::nullopt;
            return "device fault in commit " + std::to_string(commit);
        };
        // runDecoder() takes no device, so the fault reaches it through the default options, which
        // must be set before the call.
        platform::gpu::Device::setDefaultOptions(options);
        try {
            GPUCheck::runDecoder();
        } catch (const platform::gpu::GpuError& error) {
            return std::string(error.what());
        }
        return std::string("passed");
    };
    // From 2 on, the first frame succeeds and the second's fault is reported. From 1 on, the fault
    // of the first commit is the one that must come out.
    EXPECT_EQ(failingFrom(2), "device fault in commit 2");
    EXPECT_EQ(failingFrom(1), "device fault in commit 1");
}

}  // namespace
}  // namespace morvane::codec
