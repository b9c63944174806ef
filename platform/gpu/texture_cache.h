#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/gpu/gpu_types.h"

namespace morvane::platform::image {
class PixelBuffer;
}

namespace morvane::platform::gpu {

class Device;
class Texture;

// Maps captured pixel buffers to textures that kernels read. The texture reads the pixel buffer's
// own memory: a buffer made over it (without a copy where the device imports host memory) is
// copied into the texture by the GPU at the start of every command buffer that uses the texture.
// The pixel buffer stays alive and read-locked for as long as the texture exists.
class TextureCache {
  public:
    explicit TextureCache(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    // None unless the format is BGRA8 for a BGRA pixel buffer, the plane is 0, the size lies within
    // the pixel buffer, and the pixel buffer can be read-locked and has pixels.
    std::shared_ptr<Texture> makeTexture(const std::shared_ptr<image::PixelBuffer>& pixelBuffer,
                                         PixelFormat format, std::uint32_t width, std::uint32_t height,
                                         std::size_t plane) const;

    // The whole picture of a captured BGRA pixel buffer as a BGRA8 texture; none as above.
    std::shared_ptr<Texture> makePictureTexture(const std::shared_ptr<image::PixelBuffer>& pixelBuffer) const;

  private:
    std::shared_ptr<Device> device_;
};

}  // namespace morvane::platform::gpu
