/*
 * Turns each listed tile index into a place in the picture and records a buffer-to-texture copy
 * for it, in one blit encoder on the caller's command buffer; the copies run once the caller
 * commits.
 */
#include "viewer/display/raw_tile_upload.h"

#include <algorithm>
#include <cstdint>

#include "codec/native/tile_geometry.h"
#include "link/varno_error.h"
#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/command_buffer.h"

namespace morvane::viewer::display {

namespace gpu = platform::gpu;

void RawTileUpload::encode(gpu::CommandBuffer& command, const std::shared_ptr<gpu::Buffer>& input,
                           const codec::TileUpdate& update, const std::shared_ptr<gpu::Texture>& texture) {
    using codec::native::rawTileBytes;
    using codec::native::rawTileRowBytes;
    using codec::native::tileHeight;
    using codec::native::tileWidth;
    auto blit = command.makeBlitCommandEncoder();
    if (!blit) throw link::VarnoError("Could not create the tile upload encoder.");
    const std::int64_t columns = codec::native::tileColumns(update.width);
    for (std::size_t k = 0; k < update.indices.size(); ++k) {
        // The source follows the position in the list, the target the tile number: with 15
        // columns, tile 32 listed third is read at byte 65,536 and lands in column 2, row 2, both
        // counted from 0.
        const std::int64_t tile = update.indices[k];
        const std::int64_t x = tileWidth * (tile % columns);
        const std::int64_t y = tileHeight * (tile / columns);
        const gpu::Size region{static_cast<std::uint32_t>(std::min(tileWidth, update.width - x)),
                               static_cast<std::uint32_t>(std::min(tileHeight, update.height - y)), 1};
        blit->copy(input, k * rawTileBytes, rawTileRowBytes, rawTileBytes, region, texture, 0, 0,
                   gpu::Origin{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0});
    }
    blit->endEncoding();
}

}  // namespace morvane::viewer::display
