// Writes the seed corpus of fuzz_desktop_decoder into the folder given as its argument: runs
// of updates made by the project's own encoders, each framed with a 32-bit big-endian length, at the
// sizes that reach every decoder branch: raw "QKT2" tiles stored and compressed (two tiles and
// more), "QKG3" palette blocks and "QKBC" texture blocks as one stream and as a chunk table whose
// 1 MiB chunks are partly stored.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/block_compression_workspace.h"
#include "codec/native/block_header.h"
#include "codec/native/tile_geometry.h"
#include "codec/texture_packet.h"
#include "codec/tile_encoder.h"
#include "link/big_endian.h"
#include "tests/codec/block_data_fixture.h"
#include "tests/codec/native/palette_tile_fixture.h"
#include "tests/support/fuzz_seeds.h"

namespace {

using namespace morvane;
using Bytes = std::vector<std::uint8_t>;

void append(Bytes& run, const Bytes& payload) {
    link::appendBigEndian32(run, static_cast<std::uint32_t>(payload.size()));
    run.insert(run.end(), payload.begin(), payload.end());
}

// Raw tiles: a first full picture and one later change, from the sending side's tile encoder.
Bytes rawTiles(std::int64_t width, std::int64_t height, bool noisy) {
    std::vector<std::uint8_t> picture = noisy ? codec::testing::randomData(width * height * 4, 7)
                                              : codec::testing::desktopLikeData(width * height * 4, 7);
    codec::TileEncoder encoder;
    Bytes run;
    append(run, encoder.encode(picture.data(), width * 4, width, height, 1)->packet);
    for (std::int64_t x = 0; x < std::min<std::int64_t>(width, 300) * 4; ++x)
        picture[x] ^= 0x5A;
    append(run, encoder.encode(picture.data(), width * 4, width, height, 2)->packet);
    return run;
}

// The data as stored, or compressed by the workspace (which picks the form); it borrows `data`.
codec::BlockPayload payloadOf(codec::BlockCompressionWorkspace& workspace, const Bytes& data, bool compress) {
    if (compress) return workspace.encode(data.data(), static_cast<std::int64_t>(data.size()), false);
    codec::BlockPayload payload;
    payload.regions.emplace_back(data);
    return payload;
}

// Palette blocks of a width x height picture, every tile noisy (incompressible) or flat.
Bytes paletteBlocks(std::uint32_t width, std::uint32_t height, bool noisy, bool compress) {
    const auto tiles = static_cast<std::uint32_t>(codec::native::tileCount(width, height));
    std::mt19937 random(11);
    Bytes raw;
    Bytes table;
    std::uint32_t offset = 0;
    for (std::uint32_t t = 0; t < tiles; ++t) {
        auto words = codec::native::testing::paletteTileWords([&](int block, int) {
            return noisy ? static_cast<std::uint32_t>(random()) : 0xFF000000u | (t << 8) | (block & 0xFF);
        });
        for (std::uint32_t value : {t, offset, static_cast<std::uint32_t>(words.size())})
            link::appendBigEndian32(table, value);
        offset += static_cast<std::uint32_t>(words.size());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(words.data());
        raw.insert(raw.end(), bytes, bytes + words.size() * 4);
    }
    codec::BlockCompressionWorkspace workspace(2);
    const codec::BlockPayload payload = payloadOf(workspace, raw, compress);
    const codec::native::QKBlockHeader header{width,
                                              height,
                                              tiles,
                                              static_cast<std::uint32_t>(raw.size()),
                                              static_cast<std::uint32_t>(payload.byteCount()),
                                              1,
                                              static_cast<std::uint16_t>(payload.flags | 1)};
    Bytes packet(codec::native::blockHeaderBytes);
    codec::native::qk_write_block_header(packet.data(), packet.size(), &header);
    packet.insert(packet.end(), table.begin(), table.end());
    payload.append(packet);
    Bytes run;
    append(run, packet);
    return run;
}

// Texture blocks of a whole picture; half of the data random, so some chunks stay stored.
Bytes textureBlocks(std::uint32_t width, std::uint32_t height, codec::DesktopTextureFormat format,
                    bool compress) {
    const auto tiles = static_cast<std::size_t>(codec::native::tileCount(width, height));
    const auto bytes = tiles * static_cast<std::size_t>(codec::tileBytes(format));
    Bytes data = codec::testing::bcLikeData(bytes, 3);
    const Bytes noise = codec::testing::randomData(bytes / 2, 5);
    std::copy(noise.begin(), noise.end(), data.begin());
    std::vector<std::uint16_t> indices(tiles);
    for (std::size_t t = 0; t < tiles; ++t)
        indices[t] = static_cast<std::uint16_t>(t);
    codec::BlockCompressionWorkspace workspace(2);
    const codec::BlockPayload payload = payloadOf(workspace, data, compress);
    Bytes run;
    append(run, codec::TexturePacket::make(width, height, 1, true, format, indices,
                                           static_cast<std::uint32_t>(data.size()), payload));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    return testing::writeFuzzSeeds(
        argc, argv,
        {
            {"raw-tiles-stored-2", rawTiles(256, 64, true)},
            {"raw-tiles-stored-12", rawTiles(512, 192, true)},
            {"raw-tiles-compressed", rawTiles(640, 360, false)},
            {"palette-raw", paletteBlocks(256, 128, false, false)},
            {"palette-stream", paletteBlocks(512, 256, false, true)},
            {"palette-chunks-stored", paletteBlocks(1280, 720, true, true)},
            {"texture-bc1-stream", textureBlocks(640, 360, codec::DesktopTextureFormat::bc1, true)},
            {"texture-bc7-chunks", textureBlocks(1920, 1080, codec::DesktopTextureFormat::bc7, true)},
            {"texture-bc7-raw", textureBlocks(256, 128, codec::DesktopTextureFormat::bc7, false)},
        });
}
