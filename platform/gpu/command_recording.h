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

using Command = std::variant<DispatchCommand, BarrierCommand, BufferCopyCommand, BufferToTextureCommand,
                             TextureToBufferCommand, TextureCopyCommand>;

struct Pass {
    bool compute = false;
    std::vector<Command> commands;
};

struct Recording {
    std::vector<Pass> passes;
};

}  // namespace morvane::platform::gpu
