/*
 * Lends sets of Vulkan objects to command buffers and takes them back for reuse. acquire() hands
 * out a free set or builds one; recycle() resets a returned set and keeps it, or destroys it when
 * a reset fails or enough are kept. The mutex covers only the free list and the counter, so driver
 * calls run outside it, and a set that is lent out is no longer in the list.
 */
#include "platform/gpu/command_resources.h"

#include <utility>

#include "platform/gpu/device.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

CommandResourcePool::CommandResourcePool(std::shared_ptr<Device> device) : device_(std::move(device)) {}

CommandResourcePool::~CommandResourcePool() {
    for (CommandResources& resources : free_)
        destroy(resources);
}

CommandResources CommandResourcePool::acquire() {
    {
        std::lock_guard guard(mutex_);
        if (!free_.empty()) {
            CommandResources resources = std::move(free_.back());
            free_.pop_back();
            return resources;
        }
        ++made_;
    }
    const VulkanContext& vulkan = device_->vulkan();
    CommandResources resources;
    // A set built halfway is freed before the exception goes on; destroy() skips handles that are
    // still null.
    try {
        auto poolInfo = vulkanStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = vulkan.queueFamily;
        check(vkCreateCommandPool(vulkan.device, &poolInfo, nullptr, &resources.pool), "vkCreateCommandPool");
        auto allocation =
            vulkanStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocation.commandPool = resources.pool;
        allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocation.commandBufferCount = 1;
        check(vkAllocateCommandBuffers(vulkan.device, &allocation, &resources.commands),
              "vkAllocateCommandBuffers");
        auto fenceInfo = vulkanStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        check(vkCreateFence(vulkan.device, &fenceInfo, nullptr, &resources.fence), "vkCreateFence");
    } catch (...) {
        destroy(resources);
        throw;
    }
    return resources;
}

// The command pool, fence and descriptor pools may be reset only when the GPU is done with them.
// After the first failure the `&&` chain skips the remaining resets and the set is destroyed.
void CommandResourcePool::recycle(CommandResources resources, bool submitted) noexcept {
    if (resources.empty()) return;
    const VkDevice device = device_->vulkan().device;
    bool reset = vkResetCommandPool(device, resources.pool, 0) == VK_SUCCESS;
    // A fence that was never submitted is still unsignalled, as created, and needs no reset.
    if (submitted) reset = reset && vkResetFences(device, 1, &resources.fence) == VK_SUCCESS;
    for (VkDescriptorPool pool : resources.descriptorPools)
        reset = reset && vkResetDescriptorPool(device, pool, 0) == VK_SUCCESS;
    {
        std::lock_guard guard(mutex_);
        // With 8 sets kept already, a ninth falls through to destroy().
        if (reset && free_.size() < keptLimit) {
            free_.push_back(std::move(resources));
            return;
        }
    }
    destroy(resources);
}

void CommandResourcePool::destroy(CommandResources& resources) noexcept {
    const VkDevice device = device_->vulkan().device;
    for (VkDescriptorPool pool : resources.descriptorPools)
        vkDestroyDescriptorPool(device, pool, nullptr);
    if (resources.fence != VK_NULL_HANDLE) vkDestroyFence(device, resources.fence, nullptr);
    // Destroying the pool frees its command buffer.
    if (resources.pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, resources.pool, nullptr);
    // Clears the handles so that the set reads as empty and a second destroy() finds nothing to
    // free.
    resources = CommandResources{};
}

std::size_t CommandResourcePool::made() const {
    std::lock_guard guard(mutex_);
    return made_;
}

std::size_t CommandResourcePool::kept() const {
    std::lock_guard guard(mutex_);
    return free_.size();
}

}  // namespace morvane::platform::gpu
