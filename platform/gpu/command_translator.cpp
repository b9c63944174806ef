/*
 * Turns the passes of a recording into commands in one Vulkan command buffer, adding the barriers
 * and image layout changes they need. translate first fills the textures that have a host source,
 * then hands the commands in order to dispatch, render or blit, and closes with a barrier towards
 * the host. These steps share layouts_, a working copy of the texture layouts that barrier reads
 * and updates, so commands must be translated in the order they will execute. Along the way
 * noteBuffer collects the buffers that mirror host memory, and allocateSet takes descriptor sets
 * from the pool list. commitLayouts writes the layouts back to the textures as a separate last
 * step.
 */
#include "platform/gpu/command_translator.h"

#include <algorithm>
#include <array>

#include "platform/gpu/buffer.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/device.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/presentation_surface.h"
#include "platform/gpu/render_pipeline.h"
#include "platform/gpu/texture.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

namespace {

// The old layout must be the one the image really has at this point, or its contents may be lost
// in the transition. The range covers mip level 0 and array layer 0 of the color aspect, and
// ignoring the queue families means that ownership does not move between queues.
VkImageMemoryBarrier imageBarrier(VkImage image, VkImageLayout from, VkImageLayout to) {
    auto barrier = vulkanStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return barrier;
}

// Calls the body once per use, so a texture bound twice is reported twice and the caller has to
// remove duplicates. Buffer copies and barrier commands fall through without a call, and the
// drawable of a render command is not reported.
template <class T>
void forEachTexture(const Command& command, T&& body) {
    if (auto* dispatch = std::get_if<DispatchCommand>(&command)) {
        for (const BoundTexture& bound : dispatch->textures)
            body(bound.texture);
    } else if (auto* upload = std::get_if<BufferToTextureCommand>(&command)) {
        body(upload->destination);
    } else if (auto* readback = std::get_if<TextureToBufferCommand>(&command)) {
        body(readback->source);
    } else if (auto* copy = std::get_if<TextureCopyCommand>(&command)) {
        body(copy->source);
        body(copy->destination);
    } else if (auto* render = std::get_if<RenderCommand>(&command)) {
        for (const DrawCall& draw : render->draws) {
            for (const BoundTexture& bound : draw.textures)
                body(bound.texture);
        }
    }
}

}  // namespace

// The pool list is held by reference: pools that allocateSet adds stay in the caller's list after
// this object is gone, so the list must outlive the translator.
CommandTranslator::CommandTranslator(Device& device, VkCommandBuffer commands,
                                     std::vector<VkDescriptorPool>& pools)
    : device_(device), commands_(commands), pools_(pools) {}

// The first use of a texture copies its tracked layout into layouts_; later uses see the value
// left by the commands translated so far. The returned reference stays valid while other textures
// are added, because a std::map does not move its elements.
VkImageLayout& CommandTranslator::layout(Texture* texture) {
    auto found = layouts_.find(texture);
    if (found == layouts_.end()) found = layouts_.emplace(texture, texture->trackedLayout()).first;
    return found->second;
}

// Until this runs, the textures still report the layouts they had before the translation. Calling
// it for work that never ran would make the next barrier start from a layout the image is not in.
void CommandTranslator::commitLayouts() {
    for (auto& [texture, layout] : layouts_)
        texture->trackedLayout() = layout;
}

// A written mirror goes into both sets, so writtenMirrors_ is a subset of mirrors_. The sets hold
// shared pointers, which keeps the buffers alive as long as the translator and lists a buffer once
// however often it is used.
void CommandTranslator::noteBuffer(const std::shared_ptr<Buffer>& buffer, bool writes) {
    if (!buffer->mirrorsHostMemory()) return;
    mirrors_.insert(buffer);
    if (writes) writtenMirrors_.insert(buffer);
}

// The global memory barrier is recorded even when no layout changes, so a call with an empty list
// still makes later commands wait for earlier ones and see their writes. Callers rely on this for
// buffers, which do not appear in the transitions.
void CommandTranslator::barrier(const std::vector<Transition>& transitions) {
    auto memory = vulkanStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    memory.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    memory.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    std::vector<VkImageMemoryBarrier> images;
    for (const auto& [texture, needed] : transitions) {
        VkImageLayout& current = layout(texture);
        // Updating the current layout below also handles repeats: if a list names one texture
        // twice with the same layout, the second entry finds it already there and adds no second
        // image barrier.
        if (current == needed) continue;
        images.push_back(imageBarrier(texture->image(), current, needed));
        current = needed;
    }
    vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                         1, &memory, 0, nullptr, static_cast<std::uint32_t>(images.size()), images.data());
}

void CommandTranslator::translate(const Recording& recording) {
    uploadHostSources(recording);
    for (const Pass& pass : recording.passes) {
        // The set of touched resources starts empty for each pass. Nothing has to be carried over,
        // because the first copy of a pass gets a barrier in any case.
        std::set<const void*> written;
        bool first = true;
        for (const Command& command : pass.commands) {
            if (auto* dispatchCommand = std::get_if<DispatchCommand>(&command)) {
                dispatch(*dispatchCommand);
            } else if (auto* renderCommand = std::get_if<RenderCommand>(&command)) {
                // Barrier commands from the recording match none of these branches and produce
                // nothing here: each dispatch already records a barrier of its own before it runs.
                render(*renderCommand);
            } else if (!std::holds_alternative<BarrierCommand>(command)) {
                blit(command, written, first);
                first = false;
            }
        }
    }
    // Waiting for a fence alone does not make device writes visible to the processor. This barrier
    // does so for everything recorded above, and therefore has to come last.
    auto host = vulkanStruct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    host.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &host, 0, nullptr, 0, nullptr);
}

// Runs before any pass, so each texture with a host source holds that picture when the first
// command uses it. The upload happens once per translation, however many passes use the texture.
void CommandTranslator::uploadHostSources(const Recording& recording) {
    std::vector<Texture*> mapped;
    for (const Pass& pass : recording.passes) {
        for (const Command& command : pass.commands) {
            forEachTexture(command, [&](const std::shared_ptr<Texture>& texture) {
                // A texture can turn up in many commands; the search keeps one entry for each, in
                // order of first use. The scan is linear, which suits a short list.
                if (texture->hostSource() &&
                    std::find(mapped.begin(), mapped.end(), texture.get()) == mapped.end()) {
                    mapped.push_back(texture.get());
                }
            });
        }
    }
    for (Texture* texture : mapped) {
        const Texture::HostSource& source = *texture->hostSource();
        barrier({{texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}});
        VkBufferImageCopy region{};
        // Vulkan counts the row length in texels, not bytes, and the division takes four bytes per
        // texel: 7680 bytes per row become 1920 texels. This lets rows carry padding beyond the
        // texture's width.
        region.bufferRowLength = static_cast<std::uint32_t>(source.bytesPerRow / 4);
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {texture->width(), texture->height(), 1};
        vkCmdCopyBufferToImage(commands_, source.buffer->handle(), texture->image(),
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // The copy only reads the source, so it is noted as a mirror but not as a written one.
        noteBuffer(source.buffer, false);
    }
}

// Settles one layout per texture, records the barrier, then fills two fresh descriptor sets,
// buffers in set 0 and textures in set 1, before binding and dispatching. The pipeline's set
// layouts must follow the same split.
void CommandTranslator::dispatch(const DispatchCommand& command) {
    std::map<Texture*, VkImageLayout> needs;
    for (const BoundTexture& bound : command.textures) {
        const VkImageLayout wanted =
            bound.storage ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        auto [entry, inserted] = needs.emplace(bound.texture.get(), wanted);
        // An image has one layout at a time. If the same texture is bound both for sampling and as
        // storage, the two wishes differ and both bindings use the general layout, which allows
        // either kind of access.
        if (!inserted && entry->second != wanted) entry->second = VK_IMAGE_LAYOUT_GENERAL;
    }
    barrier(std::vector<Transition>(needs.begin(), needs.end()));

    const ComputePipeline& pipeline = *command.pipeline;
    std::array<VkDescriptorSet, 2> sets{allocateSet(pipeline.setLayout(0)),
                                        allocateSet(pipeline.setLayout(1))};
    // The bound range runs from the offset to the end of the buffer, cut to the device limit: with
    // a length of 4096 and an offset of 256 it is 3840 bytes. The encoder's setBuffer only accepts
    // offsets below the length, so the unsigned subtraction cannot wrap.
    const VkDeviceSize maxRange = device_.vulkan().limits.maxStorageBufferRange;
    // Both info vectors get their full size up front because the descriptor writes keep pointers
    // to their elements. Growing them inside the loops could move the elements and leave those
    // pointers dangling.
    std::vector<VkDescriptorBufferInfo> bufferInfos(command.buffers.size());
    std::vector<VkDescriptorImageInfo> imageInfos(command.textures.size());
    std::vector<VkWriteDescriptorSet> writes;
    for (std::size_t i = 0; i < command.buffers.size(); ++i) {
        const BoundBuffer& bound = command.buffers[i];
        bufferInfos[i] = {bound.buffer->handle(), bound.offset,
                          std::min<VkDeviceSize>(bound.buffer->length() - bound.offset, maxRange)};
        auto write = vulkanStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = sets[0];
        write.dstBinding = bound.binding;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = &bufferInfos[i];
        writes.push_back(write);
        noteBuffer(bound.buffer, bound.writes);
    }
    for (std::size_t i = 0; i < command.textures.size(); ++i) {
        const BoundTexture& bound = command.textures[i];
        // The descriptor must name the layout the image has during the dispatch, so it comes from
        // the merged map and not from the binding alone. The sampler is null because the compute
        // pipeline's set layout carries an immutable one.
        imageInfos[i] = {VK_NULL_HANDLE, bound.texture->view(), needs[bound.texture.get()]};
        auto write = vulkanStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        write.dstSet = sets[1];
        write.dstBinding = bound.binding;
        write.descriptorCount = 1;
        write.descriptorType =
            bound.storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        write.pImageInfo = &imageInfos[i];
        writes.push_back(write);
    }
    vkUpdateDescriptorSets(device_.vulkan().device, static_cast<std::uint32_t>(writes.size()), writes.data(),
                           0, nullptr);
    vkCmdBindPipeline(commands_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.handle());
    vkCmdBindDescriptorSets(commands_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline.layout(), 0, 2, sets.data(),
                            0, nullptr);
    vkCmdDispatch(commands_, command.threadgroups.width, command.threadgroups.height,
                  command.threadgroups.depth);
}

// Layout changes for the textures of all draws are gathered first and recorded before the render
// pass begins, since barriers inside a render pass are narrowly restricted.
void CommandTranslator::render(const RenderCommand& command) {
    std::vector<Transition> reads;
    for (const DrawCall& draw : command.draws) {
        for (const BoundTexture& bound : draw.textures)
            reads.emplace_back(bound.texture.get(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    // Also orders the pass after the uploads recorded before it.
    barrier(reads);

    const Drawable& drawable = *command.drawable;
    const PresentationSurface& surface = *drawable.surface();
    const VkFramebuffer framebuffer = surface.framebuffer(drawable.imageIndex());
    // A drawable remembers the generation of the swap chain it came from. Once the surface has
    // moved on, its image index no longer refers to the same images, so drawing stops here before
    // a render pass is opened.
    if (drawable.generation() != surface.generation() || framebuffer == VK_NULL_HANDLE) {
        throw GpuError("The drawable's swap chain was replaced before it was drawn.");
    }
    const VkExtent2D extent = surface.extent();
    VkClearValue clear{};
    clear.color.float32[0] = static_cast<float>(command.clear.red);
    clear.color.float32[1] = static_cast<float>(command.clear.green);
    clear.color.float32[2] = static_cast<float>(command.clear.blue);
    clear.color.float32[3] = static_cast<float>(command.clear.alpha);
    auto begin = vulkanStruct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = surface.renderPass();
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, extent};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(commands_, &begin, VK_SUBPASS_CONTENTS_INLINE);
    // The scissor covers the whole framebuffer for each draw, whichever viewport the draw sets.
    const VkRect2D scissor{{0, 0}, extent};
    for (const DrawCall& draw : command.draws) {
        const RenderPipeline& pipeline = *draw.pipeline;
        vkCmdBindPipeline(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.handle());
        const VkViewport viewport{
            static_cast<float>(draw.viewport.originX), static_cast<float>(draw.viewport.originY),
            static_cast<float>(draw.viewport.width),   static_cast<float>(draw.viewport.height),
            static_cast<float>(draw.viewport.znear),   static_cast<float>(draw.viewport.zfar)};
        vkCmdSetViewport(commands_, 0, 1, &viewport);
        vkCmdSetScissor(commands_, 0, 1, &scissor);
        // A draw without textures needs no set and takes nothing from the pools. Otherwise each
        // draw gets a set of its own, because a set already bound by an earlier draw must not be
        // rewritten before that work has run.
        if (!draw.textures.empty()) {
            const VkDescriptorSet set = allocateSet(pipeline.textureSetLayout());
            std::vector<VkDescriptorImageInfo> images(draw.textures.size());
            std::vector<VkWriteDescriptorSet> writes;
            for (std::size_t i = 0; i < draw.textures.size(); ++i) {
                images[i] = {VK_NULL_HANDLE, draw.textures[i].texture->view(),
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
                auto write = vulkanStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
                write.dstSet = set;
                write.dstBinding = draw.textures[i].binding;
                write.descriptorCount = 1;
                write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                write.pImageInfo = &images[i];
                writes.push_back(write);
            }
            vkUpdateDescriptorSets(device_.vulkan().device, static_cast<std::uint32_t>(writes.size()),
                                   writes.data(), 0, nullptr);
            // The textures are bound as set 1, the first of the two numbers being the index of the
            // first set.
            vkCmdBindDescriptorSets(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout(), 1, 1, &set,
                                    0, nullptr);
        }
        vkCmdDraw(commands_, draw.vertexCount, 1, draw.vertexStart, 0);
    }
    vkCmdEndRenderPass(commands_);
}

// Works in three stages: find out what the copy reads, writes and needs as layouts; record a
// barrier if the copy conflicts with earlier ones; then record the copy itself. The caller keeps
// the touched set between the copies of one pass and says whether this is the first.
void CommandTranslator::blit(const Command& command, std::set<const void*>& written, bool first) {
    std::vector<const void*> reads;
    std::vector<const void*> writes;
    std::vector<Transition> transitions;
    if (auto* copy = std::get_if<BufferCopyCommand>(&command)) {
        reads = {copy->source.get()};
        writes = {copy->destination.get()};
    } else if (auto* upload = std::get_if<BufferToTextureCommand>(&command)) {
        reads = {upload->source.get()};
        writes = {upload->destination.get()};
        transitions = {{upload->destination.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}};
    } else if (auto* readback = std::get_if<TextureToBufferCommand>(&command)) {
        reads = {readback->source.get()};
        writes = {readback->destination.get()};
        transitions = {{readback->source.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL}};
    } else if (auto* textures = std::get_if<TextureCopyCommand>(&command)) {
        reads = {textures->source.get()};
        writes = {textures->destination.get()};
        transitions = {{textures->source.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                       {textures->destination.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}};
    }
    // Within a pass, copies that touch different things run without barriers between them.
    bool hazard = first;
    // For example, after A to B, a copy C to D runs freely, but B to E finds B in the set and
    // waits. A second copy out of A also waits, since reads are kept in the set too.
    for (const void* resource : reads)
        hazard = hazard || written.count(resource) != 0;
    for (const void* resource : writes)
        hazard = hazard || written.count(resource) != 0;
    // A layout change needs a barrier even when no earlier copy touched the texture, as when a
    // dispatch last left it in the general layout.
    bool relayout = false;
    for (const auto& [texture, needed] : transitions)
        relayout = relayout || layout(texture) != needed;
    if (hazard || relayout) {
        barrier(transitions);
        // The barrier covers all earlier commands and all memory, so nothing before it can
        // conflict any more. The set starts again with the resources of this copy.
        written.clear();
    }
    // Reads count as well: a later copy into something read here must wait for this one.
    for (const void* resource : reads)
        written.insert(resource);
    for (const void* resource : writes)
        written.insert(resource);

    // The layouts named in these calls must match the transitions chosen above for the same
    // command. Only buffers are noted, as textures have no mirror to write back.
    if (auto* copy = std::get_if<BufferCopyCommand>(&command)) {
        vkCmdCopyBuffer(commands_, copy->source->handle(), copy->destination->handle(), 1, &copy->region);
        noteBuffer(copy->source, false);
        noteBuffer(copy->destination, true);
    } else if (auto* upload = std::get_if<BufferToTextureCommand>(&command)) {
        vkCmdCopyBufferToImage(commands_, upload->source->handle(), upload->destination->image(),
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &upload->region);
        noteBuffer(upload->source, false);
    } else if (auto* readback = std::get_if<TextureToBufferCommand>(&command)) {
        vkCmdCopyImageToBuffer(commands_, readback->source->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               readback->destination->handle(), 1, &readback->region);
        noteBuffer(readback->destination, true);
    } else if (auto* textures = std::get_if<TextureCopyCommand>(&command)) {
        vkCmdCopyImage(commands_, textures->source->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       textures->destination->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                       &textures->region);
    }
}

// Tries the current pool, then at most one further pool. With one full pool in the list, the
// second attempt moves currentPool_ from 0 to 1, finds that equal to the list's size, makes a pool
// and allocates from it. The index only moves forward and never passes the end of the list.
VkDescriptorSet CommandTranslator::allocateSet(VkDescriptorSetLayout setLayout) {
    const VkDevice device = device_.vulkan().device;
    // The pools come reset from earlier submissions; the next one is used, or made, when one is full.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) ++currentPool_;
        if (currentPool_ == pools_.size()) {
            const std::array<VkDescriptorPoolSize, 3> sizes{{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 128},
                                                             {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 32},
                                                             {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 32}}};
            auto info =
                vulkanStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
            // A dispatch takes two sets, so 64 sets serve at most 32 dispatches; the pool fills
            // sooner if one kind of descriptor runs out first.
            info.maxSets = 64;
            info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
            info.pPoolSizes = sizes.data();
            VkDescriptorPool pool = VK_NULL_HANDLE;
            check(vkCreateDescriptorPool(device, &info, nullptr, &pool), "vkCreateDescriptorPool");
            pools_.push_back(pool);
        }
        auto allocation =
            vulkanStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        allocation.descriptorPool = pools_[currentPool_];
        allocation.descriptorSetCount = 1;
        allocation.pSetLayouts = &setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        const VkResult result = vkAllocateDescriptorSets(device, &allocation, &set);
        if (result == VK_SUCCESS) return set;
        // Only a full or fragmented pool is worth a second attempt. Other results are reported at
        // once, since another pool would not help.
        if (result != VK_ERROR_OUT_OF_POOL_MEMORY && result != VK_ERROR_FRAGMENTED_POOL) {
            check(result, "vkAllocateDescriptorSets");
        }
    }
    // Reached when the next pool could not hold the set either, for instance because one set asks
    // for more descriptors than a whole pool offers.
    check(VK_ERROR_OUT_OF_POOL_MEMORY, "vkAllocateDescriptorSets");
    return VK_NULL_HANDLE;
}

}  // namespace morvane::platform::gpu
