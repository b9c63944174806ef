/*
 * Creates 2-D Vulkan images with their own device-local memory and uploads pixels into them. make
 * answers nullptr for a request it cannot serve or has no memory for, whereas other driver errors
 * throw. create builds image, memory and view in that order, and the destructor releases whichever
 * exist. The image's memory is not written directly: replace goes through a staging buffer and a
 * blit on a command buffer of its own, and blocks until that work has completed.
 */
#include "platform/gpu/texture.h"

#include <cstring>
#include <utility>

#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/device.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

VkFormat vulkanFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::bgra8Unorm:
            return VK_FORMAT_B8G8R8A8_UNORM;
        case PixelFormat::bc1Rgba:
            return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
        case PixelFormat::bc7RgbaUnorm:
            return VK_FORMAT_BC7_UNORM_BLOCK;
    }
    return VK_FORMAT_UNDEFINED;
}

Texture::Texture(std::shared_ptr<Device> device, const TextureDescriptor& descriptor,
                 std::optional<HostSource> source)
    : device_(std::move(device)), descriptor_(descriptor), source_(std::move(source)) {}

Texture::~Texture() {
    VkDevice device = device_->vulkan().device;
    if (view_ != VK_NULL_HANDLE) vkDestroyImageView(device, view_, nullptr);
    if (image_ != VK_NULL_HANDLE) vkDestroyImage(device, image_, nullptr);
    if (memory_ != VK_NULL_HANDLE) vkFreeMemory(device, memory_, nullptr);
}

std::shared_ptr<Texture> Texture::make(std::shared_ptr<Device> device, const TextureDescriptor& descriptor,
                                       std::optional<HostSource> source) {
    const std::uint32_t limit = device->limits().maxTextureDimension;
    if (descriptor.width == 0 || descriptor.height == 0 || descriptor.width > limit ||
        descriptor.height > limit) {
        return nullptr;
    }
    // Anything but BGRA8 counts as block-compressed, so adding another uncompressed format means
    // changing this test too.
    const bool compressed = descriptor.pixelFormat != PixelFormat::bgra8Unorm;
    if (vulkanFormat(descriptor.pixelFormat) == VK_FORMAT_UNDEFINED) return nullptr;
    if (compressed && !device->supportsBCTextureCompression()) return nullptr;
    if ((descriptor.usage & textureUsageShaderWrite) != 0 &&
        (compressed || !device->vulkan().bgraStorageWrites)) {
        return nullptr;
    }
    std::shared_ptr<Texture> texture(new Texture(std::move(device), descriptor, std::move(source)));
    if (!texture->create()) return nullptr;
    return texture;
}

bool Texture::create() {
    const VulkanContext& vulkan = device_->vulkan();
    format_ = vulkanFormat(descriptor_.pixelFormat);
    // Transfer use is asked for whatever the descriptor says, since replace needs the image as a
    // copy destination.
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (descriptor_.usage & textureUsageShaderRead) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (descriptor_.usage & textureUsageShaderWrite) usage |= VK_IMAGE_USAGE_STORAGE_BIT;

    auto info = vulkanStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format_;
    info.extent = {descriptor_.width, descriptor_.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    const VkResult created = vkCreateImage(vulkan.device, &info, nullptr, &image_);
    // Running out of memory is answered with false, not an exception. make then drops the object,
    // and its destructor frees the image if the memory step is what failed.
    if (isOutOfMemory(created)) return false;
    check(created, "vkCreateImage");

    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(vulkan.device, image_, &requirements);
    memory_ = vulkan.allocateMemory(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (memory_ == VK_NULL_HANDLE) return false;
    check(vkBindImageMemory(vulkan.device, image_, memory_, 0), "vkBindImageMemory");

    // Vulkan allows no view on an image with transfer use alone, so view() stays null for such a
    // texture.
    if (usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT)) {
        auto viewInfo = vulkanStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = image_;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = format_;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        check(vkCreateImageView(vulkan.device, &viewInfo, nullptr, &view_), "vkCreateImageView");
    }
    return true;
}

void Texture::replace(const Region& region, const void* bytes, std::size_t bytesPerRow) {
    // A texture with a host source is filled again from that memory by the command buffers that
    // use it, so pixels written here would be lost.
    if (descriptor_.storageMode == StorageMode::gpuPrivate || source_) {
        throw GpuError("Only shared and managed textures can be written by the processor.");
    }
    if (bytes == nullptr) throw GpuError("Texture replace without pixels.");
    const FormatBlock block = formatBlock(descriptor_.pixelFormat);
    // Rounds up to whole blocks. A 10 by 6 region of BC1, with 4 by 4 blocks of 8 bytes, has 2
    // block rows of 3 blocks, 24 bytes each.
    const std::size_t rows = (region.size.height + block.height - 1) / block.height;
    const std::size_t rowBytes =
        static_cast<std::size_t>((region.size.width + block.width - 1) / block.width) * block.bytes;
    // Has to come before the length: with no rows, rows - 1 would wrap around to a huge value.
    if (region.size.width == 0 || region.size.height == 0) return;
    // The last row counts without its padding, so the caller need not supply any after it. The BC1
    // region above, at 32 bytes per row, gives 32 + 24 = 56.
    const std::size_t length = (rows - 1) * bytesPerRow + rowBytes;
    auto staging = device_->makeBuffer(length, StorageMode::shared);
    if (!staging) throw GpuError("Could not allocate memory to write a texture.");
    std::memcpy(staging->contents(), bytes, length);

    auto command = device_->makeCommandQueue()->makeCommandBuffer();
    auto blit = command->makeBlitCommandEncoder();
    blit->copy(staging, 0, bytesPerRow, 0, region.size, shared_from_this(), 0, 0, region.origin);
    blit->endEncoding();
    command->commit();
    // The error is read after the wait, when the outcome is known; staging stays alive in this
    // scope until then.
    command->waitUntilCompleted();
    if (auto error = command->error()) throw *error;
}

}  // namespace morvane::platform::gpu
