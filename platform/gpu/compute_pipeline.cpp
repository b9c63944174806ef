/*
 * Builds a Vulkan compute pipeline from a kernel function and its reflection, and owns the
 * resulting handles. make creates the object and runs create, which derives the descriptor set
 * layouts, checks the threadgroup size against the device, and then compiles the kernel with its
 * specialization constants. A kernel whose threadgroups are too large still yields an object with
 * name, reflection and layouts, but without a pipeline handle.
 */
#include "platform/gpu/compute_pipeline.h"

#include <utility>
#include <vector>

#include "platform/gpu/device.h"
#include "platform/gpu/function.h"
#include "platform/gpu/pipeline_layout.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

ComputePipeline::ComputePipeline(std::shared_ptr<Device> device) : device_(std::move(device)) {}

// Each handle may still be null, because create can stop early or throw. The shared device pointer
// keeps the device alive until these calls are done.
ComputePipeline::~ComputePipeline() {
    VkDevice device = device_->vulkan().device;
    if (pipeline_ != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline_, nullptr);
    if (layout_ != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, layout_, nullptr);
    for (VkDescriptorSetLayout setLayout : setLayouts_) {
        if (setLayout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    }
}

std::shared_ptr<ComputePipeline> ComputePipeline::make(std::shared_ptr<Device> device,
                                                       const Function& function) {
    // The object is owned before create runs, so if that throws, the destructor releases whatever
    // was made so far.
    std::shared_ptr<ComputePipeline> pipeline(new ComputePipeline(std::move(device)));
    pipeline->create(function);
    return pipeline;
}

void ComputePipeline::create(const Function& function) {
    const VulkanContext& vulkan = device_->vulkan();
    name_ = function.name();
    reflection_ = function.reflection();
    maxThreads_ = device_->limits().maxThreadsPerThreadgroup;
    threads_ = {reflection_.threadsPerThreadgroup[0], reflection_.threadsPerThreadgroup[1],
                reflection_.threadsPerThreadgroup[2]};

    std::array<std::vector<VkDescriptorSetLayoutBinding>, 2> bindings;
    for (const KernelReflection::Binding& binding : reflection_.bindings) {
        // One list per descriptor set. The guard keeps the index within the two lists; bindings in
        // higher sets get no layout entry.
        if (binding.set >= bindings.size()) continue;
        VkDescriptorSetLayoutBinding entry{};
        entry.binding = binding.binding;
        entry.descriptorCount = 1;
        entry.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        switch (binding.kind) {
            case KernelReflection::Kind::storageBuffer:
                entry.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                break;
            case KernelReflection::Kind::sampledTexture:
                entry.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                // The sampler is built into the layout, which is why descriptor writes for these
                // bindings can leave theirs null.
                entry.pImmutableSamplers = &vulkan.sampler;
                break;
            case KernelReflection::Kind::storageTexture:
                entry.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                break;
        }
        bindings[binding.set].push_back(entry);
    }
    makePipelineLayout(vulkan.device, bindings, setLayouts_, layout_);

    // Widening the first factor makes the whole product 64 bits wide: 65536 x 65536 x 1 would wrap
    // to 0 in 32 bits and pass the check.
    const std::uint64_t total = std::uint64_t{threads_.width} * threads_.height * threads_.depth;
    const VkPhysicalDeviceLimits& limits = vulkan.limits;
    // Both kinds of limit matter: 64 x 32 x 1 may fit each dimension, yet its 2048 threads exceed
    // a total limit of 1024.
    if (total > maxThreads_ || threads_.width > limits.maxComputeWorkGroupSize[0] ||
        threads_.height > limits.maxComputeWorkGroupSize[1] ||
        threads_.depth > limits.maxComputeWorkGroupSize[2]) {
        return;
    }

    std::vector<VkSpecializationMapEntry> entries;
    std::vector<std::uint32_t> data;
    for (std::uint32_t id : reflection_.specializationIds) {
        auto value = function.constants().values().find(id);
        // An id without a value is left out, so the shader's own default applies.
        if (value == function.constants().values().end()) continue;
        // The offset is taken before the value is appended, giving 0, 4, 8 and so on.
        entries.push_back({id, static_cast<std::uint32_t>(data.size() * 4), 4});
        data.push_back(value->second);
    }
    VkSpecializationInfo specialization{};
    specialization.mapEntryCount = static_cast<std::uint32_t>(entries.size());
    specialization.pMapEntries = entries.data();
    specialization.dataSize = data.size() * 4;
    specialization.pData = data.data();

    auto moduleInfo = vulkanStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // The code size is in bytes while the SPIR-V is held in four-byte words: 300 words give 1200.
    moduleInfo.codeSize = function.spirv().size() * 4;
    moduleInfo.pCode = function.spirv().data();
    VkShaderModule module = VK_NULL_HANDLE;
    check(vkCreateShaderModule(vulkan.device, &moduleInfo, nullptr, &module), "vkCreateShaderModule");

    auto info = vulkanStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.stage.pSpecializationInfo = entries.empty() ? nullptr : &specialization;
    info.layout = layout_;
    const VkResult created =
        vkCreateComputePipelines(vulkan.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_);
    // The module is only needed while the pipeline is created. Destroying it before the result is
    // checked releases it on failure too.
    vkDestroyShaderModule(vulkan.device, module, nullptr);
    check(created, "vkCreateComputePipelines");
}

}  // namespace morvane::platform::gpu
