#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "platform/gpu/gpu_types.h"

namespace morvane::platform::gpu {

class Buffer;
class ComputePipeline;
class Drawable;
class RenderPipeline;
class Texture;

// What the encoders record: the passes of one command buffer in the platform's terms. They become
// Vulkan commands only at commit, in commit order, so that the layer can place the barriers and
// layout changes that the textures' history at that moment needs.
struct BoundBuffer {
    std::shared_ptr<Buffer> buffer;
    std::size_t offset = 0;
    std::uint32_t binding = 0;
    bool writes = false;
};

struct BoundTexture {
    std::shared_ptr<Texture> texture;
    std::uint32_t binding = 0;
    bool storage = false;
};

struct DispatchCommand {
    std::shared_ptr<ComputePipeline> pipeline;
    std::vector<BoundBuffer> buffers;
    std::vector<BoundTexture> textures;
    Size threadgroups;
};

struct BarrierCommand {};

struct BufferCopyCommand {
    std::shared_ptr<Buffer> source;
    std::shared_ptr<Buffer> destination;
    VkBufferCopy region{};
};

struct BufferToTextureCommand {
    std::shared_ptr<Buffer> source;
    std::shared_ptr<Texture> destination;
    VkBufferImageCopy region{};
};

struct TextureToBufferCommand {
    std::shared_ptr<Texture> source;
    std::shared_ptr<Buffer> destination;
    VkBufferImageCopy region{};
};

struct TextureCopyCommand {
    std::shared_ptr<Texture> source;
    std::shared_ptr<Texture> destination;
    VkImageCopy region{};
};

struct ClearColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// In drawable pixels, origin at the top left; depths 0 to 1.
struct Viewport {
    double originX = 0;
    double originY = 0;
    double width = 0;
    double height = 0;
    double znear = 0;
    double zfar = 1;
};

struct DrawCall {
    std::shared_ptr<RenderPipeline> pipeline;
    Viewport viewport;
    std::vector<BoundTexture> textures;
    std::uint32_t vertexStart = 0;
    std::uint32_t vertexCount = 0;
};

// One render pass into a drawable: cleared, then the draws in order.
struct RenderCommand {
    std::shared_ptr<Drawable> drawable;
    ClearColor clear;
    std::vector<DrawCall> draws;
};

using Command = std::variant<DispatchCommand, BarrierCommand, BufferCopyCommand, BufferToTextureCommand,
                             TextureToBufferCommand, TextureCopyCommand, RenderCommand>;

struct Pass {
    bool compute = false;
    std::vector<Command> commands;
};

struct Recording {
    std::vector<Pass> passes;
};

}  // namespace morvane::platform::gpu
