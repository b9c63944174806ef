/*
 * Turns a tile update into blit copies from a buffer of encoded blocks into the picture texture.
 * The format check and the copy plan both come before the blit encoder is made, so a failure in
 * either leaves no pass in the command buffer.
 */
#include "codec/gpu_texture_renderer.h"

#include "codec/texture_upload_plan.h"
#include "link/varno_error.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/texture.h"

namespace morvane::codec {

namespace gpu = platform::gpu;

void GPUTextureRenderer::upload(gpu::CommandBuffer& command, const std::shared_ptr<gpu::Buffer>& input,
                                const TileUpdate& frame, const std::shared_ptr<gpu::Texture>& texture) {
    if (!frame.textureFormat || !texture ||
        static_cast<std::uint32_t>(texture->pixelFormat()) !=
            static_cast<std::uint32_t>(pixelFormat(*frame.textureFormat))) {
        throw link::VarnoError("Invalid BC texture upload.");
    }
    // A missing input counts as length 0, so the plan judges it by the same length rule as a
    // buffer that is too short.
    const std::vector<TextureCopy> copies = TextureUploadPlan::copies(frame, input ? input->length() : 0);
    auto blit = command.makeBlitCommandEncoder();
    if (!blit) throw link::VarnoError("Invalid BC texture upload.");
    for (const TextureCopy& copy : copies) {
        blit->copy(input, copy.sourceOffset, copy.bytesPerRow, copy.bytesPerImage,
                   {static_cast<std::uint32_t>(copy.width), static_cast<std::uint32_t>(copy.height), 1},
                   texture, 0, 0,
                   {static_cast<std::uint32_t>(copy.x), static_cast<std::uint32_t>(copy.y), 0});
    }
    blit->endEncoding();
}

}  // namespace morvane::codec
