/*
 * Turns a table of tile entries and a buffer of tile words into GPU passes that rebuild those
 * tiles in a texture. The constructor compiles the kernel once into a pipeline that later encode
 * calls reuse. A call checks the table and its extent, copies a large input to private memory when
 * staging is on, then dispatches the kernel on whichever source was chosen. The staging buffer is
 * kept between calls, so a later copy into it must not run before earlier passes have read it.
 */
#include "codec/gpu_block_renderer.h"

#include <cstring>
#include <stdexcept>

#include "link/varno_error.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/device.h"
#include "platform/gpu/library.h"
#include "platform/gpu/texture.h"

namespace morvane::codec {

namespace gpu = platform::gpu;

GPUBlockRenderer::GPUBlockRenderer(std::shared_ptr<gpu::Device> device, std::optional<bool> privateUploads,
                                   std::string_view source)
    : device_(std::move(device)) {
    if (!device_) throw std::invalid_argument("GPUBlockRenderer needs a device.");
    privateUploads_ = privateUploads.value_or(!device_->hasUnifiedMemory());
    auto library = device_->makeLibrary(source, {GPUShader::decodeKernel});
    auto function = library->makeFunction(GPUShader::decodeKernel);
    if (!function) throw link::VarnoError("Missing GPU decoder kernel.");
    pipeline_ = device_->makeComputePipeline(*function);
    // The dispatch in encode uses groups of exactly 512, so a pipeline with a lower limit is
    // refused here.
    if (pipeline_->maxTotalThreadsPerThreadgroup() < 512) {
        throw link::VarnoError("GPU decoder needs 512-thread workgroups.");
    }
}

void GPUBlockRenderer::encode(gpu::CommandBuffer& command, const std::shared_ptr<gpu::Buffer>& input,
                              std::span<const std::uint32_t> entries,
                              const std::shared_ptr<gpu::Texture>& texture) {
    const std::size_t count = entries.size();
    if (count < 3 || count > maximumEntries || count % 3 != 0) {
        throw link::VarnoError("Invalid GPU reconstruction metadata count.");
    }
    // The last entry's offset plus its count is the end of the words, which holds for entries in
    // rising offset order. The sum is taken in 64 bits because two 32-bit values could wrap.
    const std::uint64_t extent = std::uint64_t{entries[count - 2]} + entries[count - 1];
    const std::uint64_t inputLength = input ? input->length() : 0;
    if (extent == 0 || inputLength == 0 || extent * 4 > inputLength || extent > maximumExtentWords) {
        throw link::VarnoError("GPU reconstruction input exceeds its allocation.");
    }

    std::shared_ptr<gpu::Buffer> source = input;
    const auto bytes = static_cast<std::size_t>(extent * 4);
    if (privateUploads_ && extent >= stagingThresholdWords) {
        if (!privateInput_ || privateInput_->length() < bytes) {
            // Rounds up to whole mebibytes so that slightly larger updates can reuse the buffer:
            // 1,048,580 bytes gives 2,097,152.
            const std::size_t length = (bytes + stagingGranule - 1) / stagingGranule * stagingGranule;
            privateInput_ = device_->makeBuffer(length, gpu::StorageMode::gpuPrivate);
            if (!privateInput_) throw link::VarnoError("Could not stage a large update in GPU memory.");
        }
        auto copy = command.makeBlitCommandEncoder();
        if (!copy) throw link::VarnoError("Could not stage a large update in GPU memory.");
        copy->copy(input, 0, privateInput_, 0, bytes);
        copy->endEncoding();
        source = privateInput_;
    }

    // A new table for each call, so frames still pending keep their own entries.
    auto table = device_->makeBuffer(count * 4, gpu::StorageMode::shared);
    if (!table) throw link::VarnoError("Could not allocate GPU reconstruction resources.");
    auto pass = command.makeComputeCommandEncoder();
    if (!pass) throw link::VarnoError("Could not allocate GPU reconstruction resources.");
    std::memcpy(table->contents(), entries.data(), count * 4);
    pass->setComputePipelineState(pipeline_);
    pass->setBuffer(source, 0, 0);
    pass->setBuffer(table, 0, 1);
    pass->setTexture(texture, 0);
    pass->dispatchThreadgroups({static_cast<std::uint32_t>(count / 3), 1, 1}, {512, 1, 1});
    pass->endEncoding();
}

}  // namespace morvane::codec
