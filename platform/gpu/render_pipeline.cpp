/*
 * Builds the Vulkan objects for drawing triangles into a presentation drawable: descriptor set
 * layouts, pipeline layout, render pass and graphics pipeline. make checks the device, the stages
 * and the colour format, then hands the descriptor to create, which derives the texture slots from
 * shader reflection before it builds anything in Vulkan. Those slots shape the layout here and
 * later tell the render encoder which textures a draw must have. Finished handles go into members,
 * so a throw halfway lets the destructor release what was made.
 */
#include "platform/gpu/render_pipeline.h"

#include <utility>
#include <vector>

#include "platform/gpu/device.h"
#include "platform/gpu/function.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/pipeline_layout.h"
#include "platform/gpu/presentation_surface.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

namespace {

// SPIR-V is held as 32-bit words while Vulkan wants codeSize in bytes, so 300 words give 1200. The
// caller owns the module and must destroy it.
VkShaderModule makeModule(VkDevice device, const Function& function) {
    auto info = vulkanStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = function.spirv().size() * 4;
    info.pCode = function.spirv().data();
    VkShaderModule module = VK_NULL_HANDLE;
    check(vkCreateShaderModule(device, &info, nullptr, &module), "vkCreateShaderModule");
    return module;
}

}  // namespace

std::shared_ptr<RenderPipeline> RenderPipeline::make(std::shared_ptr<Device> device,
                                                     const RenderPipelineDescriptor& descriptor) {
    if (!device || !device->vulkan().presentation) {
        throw GpuError("The GPU device was not opened for presentation.");
    }
    if (!descriptor.vertexFunction || descriptor.vertexFunction->stage() != ShaderStage::vertex ||
        !descriptor.fragmentFunction || descriptor.fragmentFunction->stage() != ShaderStage::fragment) {
        throw GpuError("A render pipeline needs a vertex and a fragment function.");
    }
    if (descriptor.colorPixelFormat != PixelFormat::bgra8Unorm) {
        throw GpuError("Render pipelines draw into BGRA8Unorm drawables only.");
    }
    // The object is owned before create runs, so when create throws, its destructor frees the
    // handles made so far. device is empty after the move; create uses device_.
    std::shared_ptr<RenderPipeline> pipeline(new RenderPipeline(std::move(device)));
    pipeline->create(descriptor);
    return pipeline;
}

// Handles that create did not reach are still null and are skipped. device_ keeps the device
// object alive until these calls are done.
RenderPipeline::~RenderPipeline() {
    const VkDevice device = device_->vulkan().device;
    if (pipeline_ != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline_, nullptr);
    if (renderPass_ != VK_NULL_HANDLE) vkDestroyRenderPass(device, renderPass_, nullptr);
    if (layout_ != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, layout_, nullptr);
    for (VkDescriptorSetLayout setLayout : setLayouts_) {
        if (setLayout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
    }
}

void RenderPipeline::create(const RenderPipelineDescriptor& descriptor) {
    const VulkanContext& vulkan = device_->vulkan();
    for (const Function* function : {descriptor.vertexFunction.get(), descriptor.fragmentFunction.get()}) {
        for (const KernelReflection::Binding& binding : function->reflection().bindings) {
            // The binding must lie below 8, the size of slots_. Any binding in the vertex stage,
            // or one in the fragment stage that is not a sampled texture, makes the whole pipeline
            // fail.
            const bool fragmentTexture = function == descriptor.fragmentFunction.get() &&
                                         binding.kind == KernelReflection::Kind::sampledTexture &&
                                         binding.binding < slots_.size();
            if (!fragmentTexture)
                throw GpuError("Render stages may only sample textures in the fragment stage.");
            slots_[binding.binding] = true;
        }
    }
    // One list for each descriptor set. Set 0 stays empty because render stages get no buffers
    // here, but it holds its place so that textures keep set number 1.
    std::array<std::vector<VkDescriptorSetLayoutBinding>, 2> bindings;
    for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
        if (!slots_[slot]) continue;
        VkDescriptorSetLayoutBinding entry{};
        entry.binding = slot;
        entry.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        entry.descriptorCount = 1;
        entry.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        // The sampler is baked into the set layout, so descriptors written for this slot need
        // supply just the image. The pointer refers to the device's own context, which outlives
        // the layout call.
        entry.pImmutableSamplers = &vulkan.linearSampler;
        bindings[1].push_back(entry);
    }
    makePipelineLayout(vulkan.device, bindings, setLayouts_, layout_);
    renderPass_ = makePresentationRenderPass(vulkan.device);

    const VkShaderModule vertex = makeModule(vulkan.device, *descriptor.vertexFunction);
    VkShaderModule fragment = VK_NULL_HANDLE;
    // If the second module fails, the first is a local handle that the destructor does not know,
    // so it is destroyed here before the error goes on.
    try {
        fragment = makeModule(vulkan.device, *descriptor.fragmentFunction);
    } catch (...) {
        vkDestroyShaderModule(vulkan.device, vertex, nullptr);
        throw;
    }
    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    for (auto& stage : stages)
        stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fragment;
    stages[1].pName = "main";

    auto vertexInput = vulkanStruct<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = vulkanStruct<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport = vulkanStruct<VkPipelineViewportStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // Vulkan wants the counts even though the viewport and scissor themselves are dynamic; both
    // must be set in the command buffer before a draw.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster = vulkanStruct<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample = vulkanStruct<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState attachment{};
    // Blending stays off, so the fragment's colour replaces what is there. The mask must be given,
    // as zero would write no channel at all.
    attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    auto blend = vulkanStruct<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    const std::array<VkDynamicState, 2> dynamic{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamicState =
        vulkanStruct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamicState.dynamicStateCount = static_cast<std::uint32_t>(dynamic.size());
    dynamicState.pDynamicStates = dynamic.data();

    auto info = vulkanStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamicState;
    info.layout = layout_;
    info.renderPass = renderPass_;
    info.subpass = 0;
    const VkResult created =
        vkCreateGraphicsPipelines(vulkan.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_);
    // Modules are needed just while the pipeline is created. They go before check so that a failed
    // creation, which throws there, does not leak them.
    vkDestroyShaderModule(vulkan.device, vertex, nullptr);
    vkDestroyShaderModule(vulkan.device, fragment, nullptr);
    check(created, "vkCreateGraphicsPipelines");
}

}  // namespace morvane::platform::gpu
