#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/gpu/command_recording.h"

namespace morvane::platform::gpu {

class Device;

// Turns a recording into Vulkan commands at commit, under the device's submission mutex: a
// barrier before every pass and every dispatch, before blit commands that touch what the pass
// wrote already, and wherever a texture must change its layout; copies of mapped processor
// pictures into their textures first; and a final barrier that makes the results visible to the
// processor. Layout changes are kept aside until the submission succeeded.
class CommandTranslator {
  public:
    CommandTranslator(Device& device, VkCommandBuffer commands, std::vector<VkDescriptorPool>& pools);

    // Throws GpuError when descriptors or a command cannot be had.
    void translate(const Recording& recording);
    // The textures' layouts after this work, once it was submitted.
    void commitLayouts();
    // Buffers on the copying path of host memory: all of them, and those the work writes.
    const std::set<std::shared_ptr<Buffer>>& mirrors() const noexcept { return mirrors_; }
    const std::set<std::shared_ptr<Buffer>>& writtenMirrors() const noexcept { return writtenMirrors_; }

  private:
    using Transition = std::pair<Texture*, VkImageLayout>;

    VkImageLayout& layout(Texture* texture);
    void barrier(const std::vector<Transition>& transitions);
    void uploadHostSources(const Recording& recording);
    void dispatch(const DispatchCommand& command);
    void render(const RenderCommand& command);
    void blit(const Command& command, std::set<const void*>& written, bool first);
    VkDescriptorSet allocateSet(VkDescriptorSetLayout layout);
    void noteBuffer(const std::shared_ptr<Buffer>& buffer, bool writes);

    Device& device_;
    VkCommandBuffer commands_;
    std::vector<VkDescriptorPool>& pools_;
    std::size_t currentPool_ = 0;
    std::map<Texture*, VkImageLayout> layouts_;
    std::set<std::shared_ptr<Buffer>> mirrors_;
    std::set<std::shared_ptr<Buffer>> writtenMirrors_;
};

}  // namespace morvane::platform::gpu
