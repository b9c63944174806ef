#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/device_options.h"
#include "platform/gpu/gpu_types.h"
#include "platform/gpu/vulkan_context.h"

namespace morvane::platform::gpu {

class Buffer;
class CommandQueue;
class CompletionWaiter;
class ComputePipeline;
class Function;
class Library;
class Texture;
struct TextureDescriptor;

struct DeviceLimits {
    // The most threads one threadgroup may have (Vulkan's workgroup invocations, held to the
    // workgroup width, since every kernel of the system runs one-dimensional groups).
    std::uint32_t maxThreadsPerThreadgroup = 0;
    std::uint32_t maxThreadgroupsPerGrid = 0;
    std::uint64_t maxBufferLength = 0;
    std::uint32_t maxTextureDimension = 0;
    // The alignment of host memory the device imports as a buffer; 0 when it imports none.
    std::uint64_t hostMemoryAlignment = 0;
};

// One GPU: a Vulkan 1.2 instance and logical device with one compute queue (for presentation one
// queue that computes, draws and presents), shaped after the
// device object of the platform the codec was first written for. Discrete GPUs are preferred, then
// integrated ones, then any other, the processor-emulated device last. Every object made from the
// device keeps it alive; completions are delivered on one waiter thread per device.
class Device : public std::enable_shared_from_this<Device> {
  public:
    // The preferred device with the default options, none when the machine has no usable one.
    static std::shared_ptr<Device> systemDefault();
    // A device with the given options; none when no device qualifies. Throws GpuError when the
    // driver fails or validation is asked for and the layer is missing.
    static std::shared_ptr<Device> create(const DeviceOptions& options);

    // The options systemDefault() uses: those set with setDefaultOptions, else the environment's.
    static DeviceOptions defaultOptions();
    static void setDefaultOptions(std::optional<DeviceOptions> options);

    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& name() const noexcept { return name_; }
    bool hasUnifiedMemory() const noexcept { return unifiedMemory_; }
    bool supportsBCTextureCompression() const noexcept { return bcTextures_; }
    const DeviceLimits& limits() const noexcept { return limits_; }
    const DeviceOptions& options() const noexcept { return options_; }

    std::shared_ptr<CommandQueue> makeCommandQueue();
    // A buffer of its own memory; none for a length of 0, above the limit or without memory.
    // Shared and managed buffers start zeroed and their contents() stay mapped.
    std::shared_ptr<Buffer> makeBuffer(std::size_t length, StorageMode mode = StorageMode::shared);
    // A buffer over `pointer` ... `pointer + length` without copying, where the device imports host
    // memory and the pointer is aligned to it; otherwise a buffer of its own that the layer fills from
    // that memory at every commit and writes back after a command buffer wrote to it. `owner` is
    // kept until the buffer goes. None for a null pointer, a length of 0 or without memory.
    std::shared_ptr<Buffer> makeBuffer(void* pointer, std::size_t length, std::shared_ptr<const void> owner);
    // None for an unsupported format or usage, a size out of range or without memory.
    std::shared_ptr<Texture> makeTexture(const TextureDescriptor& descriptor);
    // Compiles every named kernel of the GLSL text; throws GpuError with the compiler's log.
    std::shared_ptr<Library> makeLibrary(std::string_view source, const std::vector<std::string>& kernels);
    // Throws GpuError when the driver refuses the pipeline.
    std::shared_ptr<ComputePipeline> makeComputePipeline(const Function& function);

    // For the layer's own types.
    const VulkanContext& vulkan() const noexcept { return context_; }
    std::mutex& submissionMutex() noexcept { return submissionMutex_; }
    CompletionWaiter& waiter() noexcept { return *waiter_; }
    // The next command buffer's fault from the submission seam, if any.
    std::optional<std::string> submissionFault() const;

  private:
    explicit Device(DeviceOptions options);
    // The phases of opening, in order; the first two return false when no device qualifies, and
    // createLogicalDevice whether host memory is imported.
    bool open();
    bool createInstance();
    bool choosePhysicalDevice();
    bool createLogicalDevice();
    void readLimits(bool importHost);
    void createSamplers();

    DeviceOptions options_;
    VulkanContext context_;
    std::string name_;
    bool unifiedMemory_ = false;
    bool bcTextures_ = false;
    DeviceLimits limits_;
    std::mutex submissionMutex_;
    std::unique_ptr<CompletionWaiter> waiter_;
};

}  // namespace morvane::platform::gpu
