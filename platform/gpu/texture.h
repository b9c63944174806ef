#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/gpu/gpu_types.h"

namespace morvane::platform::gpu {

class Buffer;
class Device;

struct TextureDescriptor {
    PixelFormat pixelFormat = PixelFormat::bgra8Unorm;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    StorageMode storageMode = StorageMode::shared;
    std::uint32_t usage = textureUsageShaderRead;
};

// A 2-D picture without mipmaps: BGRA8, BC1 or BC7. Kernels read it through a sampler and write a
// BGRA8 one as a format-less storage image; the layer moves it between the Vulkan layouts that
// each use needs, in the order command buffers are committed.
class Texture : public std::enable_shared_from_this<Texture> {
  public:
    // Memory the texture is copied from at the start of every command buffer that uses it: the
    // processor's picture behind a texture that TextureCache mapped.
    struct HostSource {
        std::shared_ptr<Buffer> buffer;
        std::size_t bytesPerRow = 0;
    };

    static std::shared_ptr<Texture> make(std::shared_ptr<Device> device, const TextureDescriptor& descriptor,
                                         std::optional<HostSource> source = std::nullopt);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    PixelFormat pixelFormat() const noexcept { return descriptor_.pixelFormat; }
    std::uint32_t width() const noexcept { return descriptor_.width; }
    std::uint32_t height() const noexcept { return descriptor_.height; }
    std::uint32_t usage() const noexcept { return descriptor_.usage; }
    StorageMode storageMode() const noexcept { return descriptor_.storageMode; }

    // Writes pixels into a region of a shared or managed texture, rows `bytesPerRow` apart (rows of
    // blocks for BC formats). Done on the GPU and waited for; throws GpuError for a private texture,
    // a region outside the texture or a device fault.
    void replace(const Region& region, const void* bytes, std::size_t bytesPerRow);

    // For the layer.
    const std::shared_ptr<Device>& device() const noexcept { return device_; }
    VkImage image() const noexcept { return image_; }
    VkImageView view() const noexcept { return view_; }
    VkFormat format() const noexcept { return format_; }
    // The layout the texture will be in when the last committed work is done; read and changed only
    // under the device's submission mutex.
    VkImageLayout& trackedLayout() noexcept { return layout_; }
    const std::optional<HostSource>& hostSource() const noexcept { return source_; }

  private:
    Texture(std::shared_ptr<Device> device, const TextureDescriptor& descriptor,
            std::optional<HostSource> source);
    bool create();

    std::shared_ptr<Device> device_;
    TextureDescriptor descriptor_;
    std::optional<HostSource> source_;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    VkImageView view_ = VK_NULL_HANDLE;
    VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
};

VkFormat vulkanFormat(PixelFormat format);

}  // namespace morvane::platform::gpu
