/*
 * Checks and records compute dispatches into a pass of a command buffer, without calling Vulkan
 * commands itself. The constructor opens the pass, the setters keep the pipeline and two separate
 * index maps for buffers and textures, and dispatchThreadgroups turns that state into a
 * self-contained command appended to the pass. The pass is closed exactly once, by endEncoding or
 * else by the destructor, and calls after endEncoding throw.
 */
#include "platform/gpu/compute_command_encoder.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/device.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/texture.h"

namespace morvane::platform::gpu {

// The pass is opened through the member, not the parameter, which has already been moved from.
// This relies on commandBuffer_ being declared before pass_.
ComputeCommandEncoder::ComputeCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer)
    : commandBuffer_(std::move(commandBuffer)), pass_(&commandBuffer_->beginPass(true)) {}

ComputeCommandEncoder::~ComputeCommandEncoder() {
    if (!ended_) commandBuffer_->endPass();
}

void ComputeCommandEncoder::requireOpen() const {
    if (ended_) throw GpuError("The compute pass has already ended.");
}

// A null pipeline is accepted here and only reported by the next dispatch.
void ComputeCommandEncoder::setComputePipelineState(std::shared_ptr<ComputePipeline> pipeline) {
    requireOpen();
    pipeline_ = std::move(pipeline);
}

void ComputeCommandEncoder::setBuffer(std::shared_ptr<Buffer> buffer, std::size_t offset,
                                      std::uint32_t index) {
    requireOpen();
    // A null buffer removes the binding; a later dispatch whose kernel needs that index then
    // throws.
    if (!buffer) {
        buffers_.erase(index);
        return;
    }
    if (buffer->device() != commandBuffer_->device())
        throw GpuError("A buffer of another GPU device was bound.");
    const VkDeviceSize alignment = commandBuffer_->device()->vulkan().limits.minStorageBufferOffsetAlignment;
    // At least one byte must remain after the offset, and the offset must be a multiple of the
    // device's alignment: with an alignment of 64, 128 is accepted and 100 is not.
    if (offset >= buffer->length() || (alignment > 0 && offset % alignment != 0)) {
        throw GpuError("Invalid offset " + std::to_string(offset) + " for buffer index " +
                       std::to_string(index) + ".");
    }
    buffers_[index] = {std::move(buffer), offset};
}

void ComputeCommandEncoder::setBytes(const void* bytes, std::size_t length, std::uint32_t index) {
    requireOpen();
    if (bytes == nullptr || length == 0) throw GpuError("setBytes needs bytes.");
    // The size is rounded up to whole four-byte words, so 5 bytes get a buffer of 8 and 12 bytes
    // stay at 12. Only the given length is copied.
    auto buffer = commandBuffer_->device()->makeBuffer((length + 3) / 4 * 4, StorageMode::shared);
    if (!buffer) throw GpuError("Could not allocate memory for kernel constants.");
    std::memcpy(buffer->contents(), bytes, length);
    buffers_[index] = {std::move(buffer), 0};
}

// Whether the texture's usage fits is checked at dispatch, because only the kernel's reflection
// tells if it is read or written at this index.
void ComputeCommandEncoder::setTexture(std::shared_ptr<Texture> texture, std::uint32_t index) {
    requireOpen();
    if (!texture) {
        textures_.erase(index);
        return;
    }
    if (texture->device() != commandBuffer_->device())
        throw GpuError("A texture of another GPU device was bound.");
    textures_[index] = std::move(texture);
}

void ComputeCommandEncoder::dispatchThreadgroups(Size threadgroups, Size threadsPerThreadgroup) {
    requireOpen();
    if (!pipeline_) throw GpuError("Dispatch without a compute pipeline.");
    const std::string kernel = "GPU kernel " + pipeline_->name();
    if (!pipeline_->dispatchable())
        throw GpuError(kernel + " needs larger threadgroups than the device allows.");
    const Size declared = pipeline_->threadsPerThreadgroup();
    // Vulkan's dispatch takes only the number of groups; their size is fixed in the kernel, so a
    // different size could not be honoured.
    if (threadsPerThreadgroup.width != declared.width || threadsPerThreadgroup.height != declared.height ||
        threadsPerThreadgroup.depth != declared.depth) {
        throw GpuError(kernel + " runs threadgroups of " + std::to_string(declared.width) + " x " +
                       std::to_string(declared.height) + " x " + std::to_string(declared.depth) +
                       " threads.");
    }
    // This comes after the checks of pipeline and group size, so an empty dispatch still reports
    // those mistakes, but not missing bindings.
    if (threadgroups.width == 0 || threadgroups.height == 0 || threadgroups.depth == 0) return;
    const VkPhysicalDeviceLimits& limits = commandBuffer_->device()->vulkan().limits;
    if (threadgroups.width > limits.maxComputeWorkGroupCount[0] ||
        threadgroups.height > limits.maxComputeWorkGroupCount[1] ||
        threadgroups.depth > limits.maxComputeWorkGroupCount[2]) {
        throw GpuError(kernel + " was dispatched with more threadgroups than the device allows.");
    }

    DispatchCommand command;
    command.pipeline = pipeline_;
    command.threadgroups = threadgroups;
    // The kernel's reflection decides what is recorded: bindings it does not declare are ignored.
    // The command holds its own shared pointers, so binding something else later does not change
    // it.
    for (const KernelReflection::Binding& binding : pipeline_->reflection().bindings) {
        const std::string where = " at index " + std::to_string(binding.binding) + ".";
        if (binding.kind == KernelReflection::Kind::storageBuffer) {
            auto bound = buffers_.find(binding.binding);
            if (bound == buffers_.end()) throw GpuError(kernel + " has no buffer" + where);
            command.buffers.push_back(
                {bound->second.buffer, bound->second.offset, binding.binding, binding.writable});
            continue;
        }
        auto bound = textures_.find(binding.binding);
        if (bound == textures_.end()) throw GpuError(kernel + " has no texture" + where);
        const bool storage = binding.kind == KernelReflection::Kind::storageTexture;
        const std::uint32_t needed = storage ? textureUsageShaderWrite : textureUsageShaderRead;
        if ((bound->second->usage() & needed) == 0) {
            throw GpuError(kernel + (storage ? " writes" : " reads") + " a texture not made for it" + where);
        }
        command.textures.push_back({bound->second, binding.binding, storage});
    }
    // Appended only after all checks have passed, so a dispatch that throws leaves the pass as it
    // was.
    pass_->commands.push_back(std::move(command));
}

void ComputeCommandEncoder::memoryBarrier() {
    requireOpen();
    pass_->commands.push_back(BarrierCommand{});
}

// The flag is set before the pass is closed, so the destructor will not close it a second time.
void ComputeCommandEncoder::endEncoding() {
    requireOpen();
    ended_ = true;
    commandBuffer_->endPass();
}

}  // namespace morvane::platform::gpu
