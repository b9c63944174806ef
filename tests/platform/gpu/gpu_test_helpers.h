/*
 * Shared steps for the GPU tests: build a compute pipeline from the test kernels, describe a BGRA
 * texture, and run a command buffer to its end.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/device.h"
#include "platform/gpu/library.h"
#include "platform/gpu/texture.h"
#include "tests/platform/gpu/gpu_test_kernels.h"

namespace morvane::platform::gpu::testing {

inline std::shared_ptr<ComputePipeline> testPipeline(Device& device, const std::string& name) {
    // The name does double duty: it is the one entry compiled from testKernels, where a guard
    // ending in that name picks the kernel, and the function then looked up.
    auto function = device.makeLibrary(testKernels, {name})->makeFunction(name);
    return function ? device.makeComputePipeline(*function) : nullptr;
}

inline TextureDescriptor bgraDescriptor(std::uint32_t width, std::uint32_t height, std::uint32_t usage,
                                        StorageMode mode = StorageMode::gpuPrivate) {
    TextureDescriptor descriptor;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.usage = usage;
    descriptor.storageMode = mode;
    return descriptor;
}

// Commits and waits; the command buffer must complete without an error.
inline void finish(CommandBuffer& command) {
    // The order matters: the error is read only after the wait, when the work has ended.
    command.commit();
    command.waitUntilCompleted();
    if (auto error = command.error()) throw *error;
}

}  // namespace morvane::platform::gpu::testing
