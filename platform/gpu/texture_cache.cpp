/*
 * Turns a BGRA pixel buffer into a shader-readable texture that is fed from the buffer's own rows.
 * makePictureTexture narrows the size to 32 bits and hands over to makeTexture, which validates,
 * takes a read lock, wraps the pixels in a device buffer and passes that to Texture::make. The
 * lock travels as an owner object, so each early return after it unlocks by itself.
 */
#include "platform/gpu/texture_cache.h"

#include "platform/gpu/buffer.h"
#include "platform/gpu/device.h"
#include "platform/gpu/texture.h"
#include "platform/image/pixel_buffer.h"

namespace morvane::platform::gpu {

std::shared_ptr<Texture> TextureCache::makePictureTexture(
    const std::shared_ptr<image::PixelBuffer>& pixelBuffer) const {
    if (!pixelBuffer) return nullptr;
    const std::int64_t width = pixelBuffer->width();
    const std::int64_t height = pixelBuffer->height();
    // Checked before the casts, which would wrap: a width of 4294967297 would become 1.
    if (width < 1 || height < 1 || width > UINT32_MAX || height > UINT32_MAX) return nullptr;
    return makeTexture(pixelBuffer, PixelFormat::bgra8Unorm, static_cast<std::uint32_t>(width),
                       static_cast<std::uint32_t>(height), 0);
}

std::shared_ptr<Texture> TextureCache::makeTexture(const std::shared_ptr<image::PixelBuffer>& pixelBuffer,
                                                   PixelFormat format, std::uint32_t width,
                                                   std::uint32_t height, std::size_t plane) const {
    if (!pixelBuffer || format != PixelFormat::bgra8Unorm || plane != 0 ||
        pixelBuffer->format() != image::PixelBuffer::Format::bgra32 || width == 0 || height == 0 ||
        width > pixelBuffer->width() || height > pixelBuffer->height()) {
        return nullptr;
    }
    if (!pixelBuffer->lock(image::PixelBuffer::Access::read)) return nullptr;
    // From here the lock belongs to `owner`, which the buffer over the pixels keeps.
    std::shared_ptr<const void> owner(pixelBuffer.get(), [held = pixelBuffer](const void*) {
        held->unlock(image::PixelBuffer::Access::read);
    });
    // The address is given out only while a lock is held, so this must follow lock().
    std::uint8_t* base = pixelBuffer->baseAddress();
    if (base == nullptr) return nullptr;
    const auto bytesPerRow = static_cast<std::size_t>(pixelBuffer->bytesPerRow());
    if (bytesPerRow % 4 != 0) return nullptr;
    // Stops at the last pixel of the last row, leaving out its padding: width 3, height 2 and rows
    // of 16 bytes give 16 + 12 = 28.
    const std::size_t length = bytesPerRow * (height - 1) + std::size_t{width} * 4;
    auto pixels = device_->makeBuffer(base, length, owner);
    if (!pixels) return nullptr;
    TextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.storageMode = StorageMode::shared;
    descriptor.usage = textureUsageShaderRead;
    return Texture::make(device_, descriptor, Texture::HostSource{std::move(pixels), bytesPerRow});
}

}  // namespace morvane::platform::gpu
