#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/desktop_texture_format.h"
#include "codec/tile_update.h"

namespace morvane::platform::gpu {
class Device;
class Texture;
}  // namespace morvane::platform::gpu

namespace morvane::codec {

// The start-up proof that the GPU samples BC7 and BC1 blocks as the block formats define them,
// along the road BC texture updates take on the Viewer: a "QKBC" packet goes through a
// TextureDecoder, GPUTextureRenderer uploads the update into a BC texture, the `sample_texture`
// kernel reads it back into plain pixels, and those are compared with a processor decoding of the
// same blocks. One decoder and one texture slot carry over from the BC7 pass into the BC1 pass, so
// a change of format between updates is proven too. Nothing is kept between runs.
class TextureCheck {
  public:
    // Largest allowed difference of one byte between the GPU image and the processor's reference.
    static constexpr int bc7Tolerance = 0;
    static constexpr int bc1Tolerance = 3;

    TextureCheck() = delete;

    // Runs the check on the system's default GPU; returns the pass line. Throws VarnoError, or the
    // errors of the decoder, the upload, the shader compiler, the pipeline and the command buffer
    // unchanged.
    static std::string runDecoder();
    // The same on a given device (none counts as a GPU without BC support) with the kernel text
    // to sample with, so that lesser GPUs and faulty kernels can be shown to fail.
    static std::string runDecoder(const std::shared_ptr<platform::gpu::Device>& device,
                                  std::string_view shaderSource);

    // The 8-byte BC1 or 16-byte BC7 reference block of a seed (0 to 511 in the fixture).
    static std::vector<std::uint8_t> referenceBlock(DesktopTextureFormat format, std::uint32_t seed);

    // Uploads the update into the BC texture of `texture` (kept when its format and size fit,
    // replaced otherwise), samples it and returns the image: B, G, R, A bytes, width x height x 4.
    static std::vector<std::uint8_t> render(const TileUpdate& update,
                                            const std::shared_ptr<platform::gpu::Device>& device,
                                            std::shared_ptr<platform::gpu::Texture>& texture);
    // The same, sampled with a given kernel text.
    static std::vector<std::uint8_t> render(const TileUpdate& update,
                                            const std::shared_ptr<platform::gpu::Device>& device,
                                            std::shared_ptr<platform::gpu::Texture>& texture,
                                            std::string_view shaderSource);

    // Writes the processor's decoding of every block of the update into `image` (width x height x 4
    // bytes, B, G, R, A). An update without a texture format leaves the image untouched. Throws
    // std::invalid_argument for an image of another size or storage too small for the listed tiles.
    static void referenceApply(const TileUpdate& update, std::vector<std::uint8_t>& image);

    // Decodes one block (8 bytes of BC1 or 16 of BC7) into 16 pixels of B, G, R, A, pixel i at
    // column i mod 4, row i / 4. Only BC1's four-colour palette and BC7 mode 6 are decoded; any
    // other BC7 mode gives opaque black. Alpha is always 255.
    static std::array<std::uint8_t, 64> referencePixels(const std::uint8_t* block,
                                                        DesktopTextureFormat format);

    // Throws VarnoError "BC readback size mismatch." or "BC sampler mismatch at byte P: G / R." at
    // the first byte that differs by more than the tolerance.
    static void compare(std::span<const std::uint8_t> gpu, std::span<const std::uint8_t> reference,
                        int tolerance);
};

}  // namespace morvane::codec
