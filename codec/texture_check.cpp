// The GPU side of the BC sampling check: a packet per format through the texture decoder, the
// upload into a BC texture and the sampling kernel, held against the processor's decoding.

#include "codec/texture_check.h"

#include <cstring>

#include "codec/gpu_texture_renderer.h"
#include "codec/texture_decoder.h"
#include "codec/texture_packet.h"
#include "codec/texture_shader.h"
#include "link/varno_error.h"
#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/device.h"
#include "platform/gpu/function.h"
#include "platform/gpu/library.h"
#include "platform/gpu/texture.h"

namespace morvane::codec {

namespace gpu = platform::gpu;
using link::VarnoError;

std::string TextureCheck::runDecoder() {
    return runDecoder(gpu::Device::systemDefault(), TextureShader::source());
}

// Sends one full 128 x 64 picture per format through one decoder and one texture variable. The
// second pass therefore finds a texture of the other format, which render() has to replace; that
// is the format switching named in the result. The result line is reached only when nothing has
// thrown.
std::string TextureCheck::runDecoder(const std::shared_ptr<gpu::Device>& device,
                                     std::string_view shaderSource) {
    if (!device || !device->supportsBCTextureCompression())
        throw VarnoError("This GPU does not support BC texture sampling.");
    TextureDecoder decoder;
    std::shared_ptr<gpu::Texture> texture;
    const DesktopTextureFormat formats[2] = {DesktopTextureFormat::bc7, DesktopTextureFormat::bc1};
    for (std::uint64_t pass = 1; pass <= 2; ++pass) {
        const DesktopTextureFormat format = formats[pass - 1];
        std::vector<std::uint8_t> blocks;
        blocks.reserve(static_cast<std::size_t>(tileBytes(format)));
        // One block for each 4 x 4 pixels of the tile: 32 columns x 16 rows = 512, each from its
        // own seed.
        for (std::uint32_t seed = 0; seed < 512; ++seed) {
            const auto block = referenceBlock(format, seed);
            blocks.insert(blocks.end(), block.begin(), block.end());
        }
        BlockPayload payload;
        payload.flags = payloadRaw;
        payload.regions.emplace_back(blocks);
        // A 128 x 64 picture is exactly one tile, so number 0 alone makes the update full.
        const std::uint16_t tiles[1] = {0};
        const auto packet = TexturePacket::make(128, 64, pass, true, format, tiles,
                                                static_cast<std::uint32_t>(blocks.size()), payload);
        const TileUpdate update = decoder.decode(packet);
        const auto image = render(update, device, texture, shaderSource);
        std::vector<std::uint8_t> reference(128 * 64 * 4, 0);
        // Both pictures come from the same decoded update, so the comparison sets the GPU's upload
        // and sampling against the processor's decoding, with a tolerance chosen by format.
        referenceApply(update, reference);
        compare(image, reference, format == DesktopTextureFormat::bc7 ? bc7Tolerance : bc1Tolerance);
    }
    return "BC7/BC1 hardware sampling passed on " + device->name() +
           "; native texture upload and format switching.";
}

std::vector<std::uint8_t> TextureCheck::render(const TileUpdate& update,
                                               const std::shared_ptr<gpu::Device>& device,
                                               std::shared_ptr<gpu::Texture>& texture) {
    return render(update, device, texture, TextureShader::source());
}

// Uploads the update into `texture`, samples that into a second texture with a kernel, copies the
// result into a shared buffer and returns it as packed rows of width x 4 bytes. The three GPU
// steps are recorded in this order in one command buffer, and the call blocks until it has
// finished. The caller keeps `texture` between calls, and it is reused while size and format stay
// the same.
std::vector<std::uint8_t> TextureCheck::render(const TileUpdate& update,
                                               const std::shared_ptr<gpu::Device>& device,
                                               std::shared_ptr<gpu::Texture>& texture,
                                               std::string_view shaderSource) {
    std::shared_ptr<gpu::CommandQueue> queue;
    if (device) queue = device->makeCommandQueue();
    std::shared_ptr<gpu::CommandBuffer> command;
    if (queue) command = queue->makeCommandBuffer();
    // No device means no queue, and no queue means no command buffer, so testing the command
    // covers all three. The size is checked before the casts below, which would turn a negative
    // value into a huge one.
    if (!update.textureFormat || !command || update.width < 1 || update.height < 1)
        throw VarnoError("Missing BC check device.");
    const auto width = static_cast<std::uint32_t>(update.width);
    const auto height = static_cast<std::uint32_t>(update.height);

    const auto format = static_cast<gpu::PixelFormat>(pixelFormat(*update.textureFormat));
    // A replacement does not take over the old texture's picture, so the update that causes it
    // must cover every tile for the result to be complete.
    if (!texture || texture->pixelFormat() != format || texture->width() != width ||
        texture->height() != height) {
        gpu::TextureDescriptor descriptor;
        descriptor.pixelFormat = format;
        descriptor.width = width;
        descriptor.height = height;
        descriptor.storageMode = gpu::StorageMode::gpuPrivate;
        descriptor.usage = gpu::textureUsageShaderRead;
        texture = device->makeTexture(descriptor);
    }
    gpu::TextureDescriptor sampledDescriptor;
    sampledDescriptor.pixelFormat = gpu::PixelFormat::bgra8Unorm;
    sampledDescriptor.width = width;
    sampledDescriptor.height = height;
    sampledDescriptor.storageMode = gpu::StorageMode::gpuPrivate;
    sampledDescriptor.usage = gpu::textureUsageShaderWrite;
    const auto sampled = device->makeTexture(sampledDescriptor);

    // Rows in the readback buffer are rounded up to a multiple of 256 bytes: a width of 100 needs
    // 400 and gets 512, while a width of 128 needs 512 and keeps it.
    const std::size_t rowLength = (std::size_t{width} * 4 + 255) / 256 * 256;
    std::shared_ptr<gpu::Buffer> input;
    // An update without storage leaves `input` empty and is refused by the check below, before
    // anything is recorded.
    if (update.storage) {
        input = device->makeBuffer(update.storage->pointer(),
                                   static_cast<std::size_t>(update.storage->capacity()), update.storage);
    }
    const auto readback = device->makeBuffer(rowLength * height, gpu::StorageMode::shared);
    if (!texture || !sampled || !input || !readback)
        throw VarnoError("Could not allocate BC check textures.");

    // This must be recorded ahead of the compute pass, which samples the blocks it puts into the
    // texture.
    GPUTextureRenderer::upload(*command, input, update, texture);

    const auto library = device->makeLibrary(shaderSource, {TextureShader::sample});
    const auto function = library->makeFunction(TextureShader::sample);
    std::unique_ptr<gpu::ComputeCommandEncoder> compute;
    if (function) compute = command->makeComputeCommandEncoder();
    if (!compute) throw VarnoError("Could not create BC sample check.");
    compute->setComputePipelineState(device->makeComputePipeline(*function));
    compute->setTexture(texture, 0);
    compute->setTexture(sampled, 1);
    // The group counts are rounded up so that the right and bottom edges are covered: a width of
    // 130 gives 17 groups, the last reaching 6 pixels past the picture.
    compute->dispatchThreadgroups({(width + 7) / 8, (height + 7) / 8, 1}, {8, 8, 1});
    compute->endEncoding();

    auto blit = command->makeBlitCommandEncoder();
    if (!blit) throw VarnoError("Could not read BC check output.");
    // The sampled texture is private to the GPU, so its pixels reach the processor only through
    // this copy into the shared buffer.
    blit->copy(sampled, 0, 0, gpu::Origin{}, gpu::Size{width, height, 1}, readback, 0, rowLength,
               rowLength * height);
    blit->endEncoding();

    command->commit();
    // Committing only submits the work. The error state and the buffer contents are final after
    // the wait, and the error is looked at first so that a failed run never yields a picture.
    command->waitUntilCompleted();
    if (auto error = command->error()) throw *error;

    std::vector<std::uint8_t> image(std::size_t{width} * height * 4);
    const auto* rows = static_cast<const std::uint8_t*>(readback->contents());
    // Drops the row padding again: at a width of 100, row 1 is read from byte 512 and written to
    // byte 400.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(image.data() + std::size_t{y} * width * 4, rows + y * rowLength, std::size_t{width} * 4);
    return image;
}

}  // namespace morvane::codec
