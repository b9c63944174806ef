#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace morvane::platform::gpu {

class Device;

// The Vulkan objects one submission needs: a command pool with its one command buffer, the fence
// that tells when the work is done and the descriptor pools of its dispatches and draws.
struct CommandResources {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    std::vector<VkDescriptorPool> descriptorPools;

    bool empty() const noexcept { return pool == VK_NULL_HANDLE; }
};

// The resources of one command queue, kept once their command buffer completed and handed, reset,
// to the next one: the display commits sixty times a second and makes no Vulkan objects for it
// once it runs. Any thread may take and give back; every command buffer of the queue holds it.
class CommandResourcePool {
  public:
    // How many completed sets are kept; more in flight at once are destroyed when they come back.
    static constexpr std::size_t keptLimit = 8;

    explicit CommandResourcePool(std::shared_ptr<Device> device);
    ~CommandResourcePool();
    CommandResourcePool(const CommandResourcePool&) = delete;
    CommandResourcePool& operator=(const CommandResourcePool&) = delete;

    // A kept set, or a new one. Throws GpuError when the driver refuses to make one.
    CommandResources acquire();
    // Takes a set back once nothing of the GPU uses it any more: `submitted` when its fence was
    // given to a submission (and has signalled). Resets it for reuse; a set that does not reset is
    // destroyed.
    void recycle(CommandResources resources, bool submitted) noexcept;

    // Sets made over the pool's life and sets waiting for reuse, for tests.
    std::size_t made() const;
    std::size_t kept() const;

  private:
    void destroy(CommandResources& resources) noexcept;

    std::shared_ptr<Device> device_;
    mutable std::mutex mutex_;
    std::vector<CommandResources> free_;
    std::size_t made_ = 0;
};

}  // namespace morvane::platform::gpu
