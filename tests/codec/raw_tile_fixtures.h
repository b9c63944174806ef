#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/native/tile_geometry.h"
#include "codec/native/tile_header.h"
#include "codec/tile_update.h"
#include "link/big_endian.h"
#include "link/varno_error.h"
#include "platform/compression/lz4_stream.h"

namespace morvane::codec::testing {

// A "QKT2" packet of the given tiles whose tile data is `data` (count x 32,768 bytes), stored or
// compressed; `payloadOverride` replaces the payload as it is.
inline std::vector<std::uint8_t> rawTilePacket(std::uint32_t width, std::uint32_t height, std::uint64_t id,
                                               bool full, const std::vector<std::uint16_t>& tiles,
                                               const std::vector<std::uint8_t>& data, bool compress = false) {
    std::vector<std::uint8_t> payload = data;
    if (compress) {
        payload.resize(data.size() + 1024);
        payload.resize(platform::compression::Lz4Stream::encode(payload.data(), payload.size(), data.data(),
                                                                data.size()));
        if (payload.empty()) throw std::runtime_error("compression failed");
    }
    const native::QKTileHeader header{width,
                                      height,
                                      static_cast<std::uint32_t>(tiles.size()),
                                      static_cast<std::uint32_t>(payload.size()),
                                      id,
                                      static_cast<std::uint16_t>((full ? 1 : 0) | (compress ? 2 : 0))};
    std::vector<std::uint8_t> packet(32 + 2 * tiles.size());
    if (!native::qk_write_tile_header(packet.data(), packet.size(), &header)) {
        throw std::runtime_error("header refused");
    }
    for (std::size_t k = 0; k < tiles.size(); ++k)
        link::writeBigEndian16(packet.data() + 32 + 2 * k, tiles[k]);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

inline std::vector<std::uint16_t> everyTile(std::int64_t width, std::int64_t height) {
    std::vector<std::uint16_t> tiles(native::tileCount(width, height));
    for (std::size_t t = 0; t < tiles.size(); ++t)
        tiles[t] = static_cast<std::uint16_t>(t);
    return tiles;
}

inline std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    std::mt19937 random(seed);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The message of the VarnoError that `work` throws, or "" when it does not throw.
template <typename Work>
std::string errorText(Work&& work) {
    try {
        work();
    } catch (const link::VarnoError& error) {
        return error.message();
    }
    return "";
}

// What the renderer does with a raw tile update: copy each listed tile to its corner of the
// picture, clipped to the picture. The picture has rows of width x 4 bytes.
inline void applyRawTiles(const TileUpdate& update, std::vector<std::uint8_t>& picture) {
    picture.resize(static_cast<std::size_t>(update.width * update.height * 4));
    const std::int64_t columns = native::tileColumns(update.width);
    for (std::size_t k = 0; k < update.indices.size(); ++k) {
        const std::int64_t t = update.indices[k];
        const std::int64_t x0 = t % columns * 128, y0 = t / columns * 64;
        const std::int64_t rows = std::min<std::int64_t>(64, update.height - y0);
        const std::int64_t length = std::min<std::int64_t>(128, update.width - x0) * 4;
        for (std::int64_t r = 0; r < rows; ++r) {
            std::memcpy(picture.data() + ((y0 + r) * update.width + x0) * 4,
                        update.storage->pointer() + k * 32768 + r * 512, static_cast<std::size_t>(length));
        }
    }
}

}  // namespace morvane::codec::testing
