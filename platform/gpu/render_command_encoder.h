#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/gpu/command_recording.h"

namespace morvane::platform::gpu {

class CommandBuffer;
class Drawable;
class RenderPipeline;
class Texture;

// Where a render pass draws: a drawable, cleared to a colour first.
struct RenderPassDescriptor {
    std::shared_ptr<Drawable> drawable;
    ClearColor clearColor;
};

enum class PrimitiveType { triangle };

// Records one render pass into a drawable: draws of a render pipeline with the viewport and the
// fragment textures set before each. Misuse throws GpuError before anything reaches the driver.
class RenderCommandEncoder {
  public:
    RenderCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer,
                         const RenderPassDescriptor& descriptor);
    // Ends the pass when endEncoding was not called.
    ~RenderCommandEncoder();
    RenderCommandEncoder(const RenderCommandEncoder&) = delete;
    RenderCommandEncoder& operator=(const RenderCommandEncoder&) = delete;

    void setRenderPipelineState(std::shared_ptr<RenderPipeline> pipeline);
    void setViewport(const Viewport& viewport);
    void setFragmentTexture(std::shared_ptr<Texture> texture, std::uint32_t index);
    void drawPrimitives(PrimitiveType type, std::uint32_t vertexStart, std::uint32_t vertexCount);
    void endEncoding();

  private:
    void requireOpen() const;

    std::shared_ptr<CommandBuffer> commandBuffer_;
    Pass* pass_;
    RenderCommand* render_;
    bool ended_ = false;
    std::shared_ptr<RenderPipeline> pipeline_;
    std::optional<Viewport> viewport_;
    std::map<std::uint32_t, std::shared_ptr<Texture>> textures_;
};

}  // namespace morvane::platform::gpu
