#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <memory>

#include "platform/gpu/gpu_types.h"

namespace morvane::platform::gpu {

class Device;

// A GPU buffer that kernels bind as a storage buffer and blit passes copy from and to. Made by
// Device::makeBuffer; kept alive by every command buffer that uses it until that one completes.
class Buffer {
  public:
    static std::shared_ptr<Buffer> make(std::shared_ptr<Device> device, std::size_t length, StorageMode mode);
    static std::shared_ptr<Buffer> makeOverHostMemory(std::shared_ptr<Device> device, void* pointer,
                                                      std::size_t length, std::shared_ptr<const void> owner);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::size_t length() const noexcept { return length_; }
    StorageMode storageMode() const noexcept { return mode_; }
    // The processor's view of the memory; null for private buffers. For a buffer made over host
    // memory this is that memory.
    void* contents() const noexcept { return host_ != nullptr ? host_ : mapped_; }
    // A buffer over host memory that the device reads and writes in place, without a copy.
    bool importsHostMemory() const noexcept { return imported_; }

    // For the layer: the Vulkan buffer, and the copying path of buffers over host memory that the
    // device could not import.
    VkBuffer handle() const noexcept { return buffer_; }
    const std::shared_ptr<Device>& device() const noexcept { return device_; }
    bool mirrorsHostMemory() const noexcept { return host_ != nullptr && !imported_; }
    void fillFromHost();
    void writeBackToHost();

  private:
    Buffer(std::shared_ptr<Device> device, std::size_t length, StorageMode mode);
    bool allocate();
    bool import(void* pointer);

    std::shared_ptr<Device> device_;
    std::size_t length_;
    StorageMode mode_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    void* mapped_ = nullptr;
    void* host_ = nullptr;
    bool imported_ = false;
    std::shared_ptr<const void> owner_;
};

}  // namespace morvane::platform::gpu
