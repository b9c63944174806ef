/*
 * Records the draws of one render pass into a command buffer. The constructor opens the pass and
 * stores a single RenderCommand in it; the setters keep current state, and each draw copies that
 * state, once checked, into a DrawCall appended to the command. State carries over between draws
 * until it is set again. Ending the encoder, by call or by destruction, closes the pass.
 */
#include "platform/gpu/render_command_encoder.h"

#include <utility>

#include "platform/gpu/command_buffer.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/presentation_surface.h"
#include "platform/gpu/render_pipeline.h"
#include "platform/gpu/texture.h"

namespace morvane::platform::gpu {

RenderCommandEncoder::RenderCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer,
                                           const RenderPassDescriptor& descriptor)
    : commandBuffer_(std::move(commandBuffer)), pass_(&commandBuffer_->beginPass(false)) {
    // render_ points at the element just stored in the pass's command list, so nothing else may be
    // added to that list while this encoder records, or the pointer could dangle.
    pass_->commands.emplace_back(RenderCommand{descriptor.drawable, descriptor.clearColor, {}});
    render_ = &std::get<RenderCommand>(pass_->commands.back());
}

RenderCommandEncoder::~RenderCommandEncoder() {
    if (!ended_) endEncoding();
}

void RenderCommandEncoder::requireOpen() const {
    if (ended_) throw GpuError("The render encoder has ended.");
}

void RenderCommandEncoder::setRenderPipelineState(std::shared_ptr<RenderPipeline> pipeline) {
    requireOpen();
    pipeline_ = std::move(pipeline);
}

void RenderCommandEncoder::setViewport(const Viewport& viewport) {
    requireOpen();
    viewport_ = viewport;
}

void RenderCommandEncoder::setFragmentTexture(std::shared_ptr<Texture> texture, std::uint32_t index) {
    requireOpen();
    // A null texture passes and leaves the slot counting as unbound, which drawPrimitives reports
    // if the pipeline samples it.
    if (texture && texture->device() != commandBuffer_->device()) {
        throw GpuError("A texture of another GPU device was bound.");
    }
    textures_[index] = std::move(texture);
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType, std::uint32_t vertexStart,
                                          std::uint32_t vertexCount) {
    requireOpen();
    if (!pipeline_) throw GpuError("A draw needs a render pipeline.");
    if (vertexCount == 0) return;
    DrawCall draw;
    draw.pipeline = pipeline_;
    // Without a viewport set, the draw covers the whole drawable: for 1920 by 1080 that is {0, 0,
    // 1920, 1080, 0, 1}.
    draw.viewport = viewport_.value_or(Viewport{0, 0, static_cast<double>(render_->drawable->width()),
                                                static_cast<double>(render_->drawable->height()), 0, 1});
    for (std::uint32_t slot = 0; slot < pipeline_->textureSlots().size(); ++slot) {
        if (!pipeline_->textureSlots()[slot]) continue;
        auto bound = textures_.find(slot);
        if (bound == textures_.end() || !bound->second) {
            throw GpuError("The render pipeline samples texture " + std::to_string(slot) +
                           ", which is not bound.");
        }
        if ((bound->second->usage() & textureUsageShaderRead) == 0) {
            throw GpuError("A texture without shader-read usage was bound for sampling.");
        }
        draw.textures.push_back(BoundTexture{bound->second, slot, false});
    }
    draw.vertexStart = vertexStart;
    draw.vertexCount = vertexCount;
    render_->draws.push_back(std::move(draw));
}

void RenderCommandEncoder::endEncoding() {
    if (ended_) return;
    // Set before the pass is closed, so a second call, or the destructor after it, does nothing.
    ended_ = true;
    commandBuffer_->endPass();
}

}  // namespace morvane::platform::gpu
