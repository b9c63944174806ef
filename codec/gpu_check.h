#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/gpu_shader.h"

namespace morvane::codec {

// Proves on the machine's own GPU that the palette-block path rebuilds pictures exactly: a known
// picture goes through "QKG3" packets, the block decoder, the GPU block renderer and a readback,
// for a whole first frame and a partial second frame that are pending on the GPU together, and
// every byte must come back, alpha included. Each run makes and drops its own device objects.
struct GPUCheck {
    // What one run covers: 5120 x 2880 when `fullSize`, else 1280 x 720 with `largeUpdates`, else
    // 260 x 132; the packets of the sending side's GPU block encoder with `testEncoder`, else
    // reference packets.
    struct Options {
        bool fullSize = false;
        bool testEncoder = false;
        bool largeUpdates = false;
    };

    // 260 x 132 from reference packets; the second frame of two tiles is one LZ4 stream.
    static std::string runDecoder();
    // 1280 x 720 from reference packets; the second frame of all 120 tiles is compressed in
    // parallel chunks, and both frames are staged through private GPU memory.
    static std::string runLargeUpdates();
    // The packets made by the sending side's GPU block encoder from a captured pixel buffer and a
    // texture, at 260 x 132, or 5120 x 2880 when `fullSize`.
    static std::string run(bool fullSize);

    // The run behind the entry points. `kernelSource` is the kernel text that the renderer and the
    // encoder compile (tests hand in altered ones). Returns the result line or throws.
    static std::string check(Options options, std::string_view kernelSource = GPUShader::source());

    // One "QKG3" packet built on the processor from a picture of width x height pixel words (4
    // little-endian bytes each, rows without gaps): the listed tiles' palette-block words, compressed
    // (as one LZ4 stream up to 1 MiB, as a chunk table above) or raw, full when `id` is 1.
    static std::vector<std::uint8_t> referencePacket(std::span<const std::uint8_t> pixels, std::int64_t width,
                                                     std::int64_t height,
                                                     std::span<const std::uint32_t> indices, std::uint64_t id,
                                                     bool compressed);

    // The test pictures: every whole tile of the first holds all four block modes; the second
    // changes the first and the last tile, or the first pixel of every tile with `everyTile`.
    static std::vector<std::uint8_t> firstFrame(std::int64_t width, std::int64_t height);
    static std::vector<std::uint8_t> secondFrame(std::span<const std::uint8_t> first, std::int64_t width,
                                                 std::int64_t height, bool everyTile);
};

}  // namespace morvane::codec
