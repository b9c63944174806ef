/*
 * Shows drawn frames in a window through a Vulkan swap chain that is made on demand and replaced
 * when it no longer fits. nextDrawable rebuilds the swap chain if it is stale or absent, acquires
 * an image and hands it out as a Drawable; present queues that image for display. Resizes, dropped
 * drawables and the driver's out-of-date results only set the stale flag, so replacement happens
 * in one place, at the next nextDrawable. Each successful rebuild raises the generation, which
 * ties a Drawable to the swap chain its image index belongs to. Where both locks are needed, the
 * device's submission mutex is taken before the surface's own mutex.
 */
#include "platform/gpu/presentation_surface.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/gpu/device.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

Drawable::Drawable(std::shared_ptr<PresentationSurface> surface, std::uint64_t generation,
                   std::uint32_t image)
    : surface_(std::move(surface)), generation_(generation), image_(image) {}

Drawable::~Drawable() {
    // An acquired image goes back to the swap chain only by being presented. One dropped
    // unpresented would stay taken, so the surface is marked stale and the next rebuild replaces
    // the whole chain.
    if (!presented_) surface_->abandon();
}

std::uint32_t Drawable::width() const noexcept {
    // Read from the surface at the time of the call, not kept from the acquisition, so a rebuild
    // in between changes the answer.
    return surface_->extent().width;
}

std::uint32_t Drawable::height() const noexcept {
    return surface_->extent().height;
}

// One colour attachment, cleared at the start and left ready for presentation at the end. The
// caller owns the returned pass and must destroy it.
VkRenderPass makePresentationRenderPass(VkDevice device) {
    VkAttachmentDescription colour{};
    colour.format = PresentationSurface::format;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The previous contents may be discarded because the pass clears the image anyway. This also
    // lets a new image and one presented before enter the pass in the same way.
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The pass itself moves the image to the layout presentation needs, so no barrier has to
    // follow it.
    colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    // Earlier work on the queue (uploads into the picture, the previous frame) comes first.
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    dependency.dstStageMask =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    // Writes of any kind made earlier become visible both to the colour output and to the fragment
    // shader, which may sample a picture that a copy or a dispatch has just filled.
    dependency.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
    auto info = vulkanStruct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 1;
    info.pAttachments = &colour;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    VkRenderPass pass = VK_NULL_HANDLE;
    check(vkCreateRenderPass(device, &info, nullptr, &pass), "vkCreateRenderPass");
    return pass;
}

std::shared_ptr<PresentationSurface> PresentationSurface::make(std::shared_ptr<Device> device,
                                                               VkSurfaceKHR surface) {
    if (!device || !device->vulkan().presentation) {
        throw GpuError("The GPU device was not opened for presentation.");
    }
    if (surface == VK_NULL_HANDLE) throw GpuError("The window has no Vulkan surface.");
    // The object is owned before create() runs, so when create() throws, the destructor releases
    // whatever was already made. nextDrawable also relies on shared ownership for
    // shared_from_this.
    std::shared_ptr<PresentationSurface> made(new PresentationSurface(std::move(device), surface));
    made->create();
    return made;
}

PresentationSurface::PresentationSurface(std::shared_ptr<Device> device, VkSurfaceKHR surface)
    : device_(std::move(device)), surface_(surface) {}

// Checks that the window can be served and makes what outlives any single swap chain: the render
// pass and the acquire fence. The swap chain itself waits for the first nextDrawable, which finds
// none and rebuilds.
void PresentationSurface::create() {
    const VulkanContext& vulkan = device_->vulkan();
    VkBool32 supported = VK_FALSE;
    check(
        vkGetPhysicalDeviceSurfaceSupportKHR(vulkan.physicalDevice, vulkan.queueFamily, surface_, &supported),
        "vkGetPhysicalDeviceSurfaceSupportKHR");
    if (!supported) throw GpuError("The GPU queue cannot present to this window.");
    std::uint32_t count = 0;
    check(vkGetPhysicalDeviceSurfaceFormatsKHR(vulkan.physicalDevice, surface_, &count, nullptr),
          "vkGetPhysicalDeviceSurfaceFormatsKHR");
    std::vector<VkSurfaceFormatKHR> formats(count);
    check(vkGetPhysicalDeviceSurfaceFormatsKHR(vulkan.physicalDevice, surface_, &count, formats.data()),
          "vkGetPhysicalDeviceSurfaceFormatsKHR");
    // The render pass and the image views are fixed to this one format, so there is no fallback.
    // An empty list of formats ends here too.
    if (std::none_of(formats.begin(), formats.end(),
                     [](const VkSurfaceFormatKHR& offered) { return offered.format == format; })) {
        throw GpuError("The window offers no B8G8R8A8_UNORM images.");
    }
    renderPass_ = makePresentationRenderPass(vulkan.device);
    // Created unsignalled, as an acquisition requires of the fence it is given.
    auto fenceInfo = vulkanStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check(vkCreateFence(vulkan.device, &fenceInfo, nullptr, &acquireFence_), "vkCreateFence");
}

// The window's VkSurfaceKHR is not destroyed here. It stays with whoever made it and has to
// outlive this object, since the swap chain must go first.
PresentationSurface::~PresentationSurface() {
    const VkDevice device = device_->vulkan().device;
    {
        // Waiting for the device to be idle counts as use of its queue, which Vulkan does not
        // allow while another thread submits.
        std::lock_guard submission(device_->submissionMutex());
        vkDeviceWaitIdle(device);
    }
    destroySwapchainObjects(swapchain_);
    if (acquireFence_ != VK_NULL_HANDLE) vkDestroyFence(device, acquireFence_, nullptr);
    if (renderPass_ != VK_NULL_HANDLE) vkDestroyRenderPass(device, renderPass_, nullptr);
}

// The GPU must have finished with these objects before the call. Framebuffers go before the views
// they refer to, and the views before the swap chain that owns their images. The lists are emptied
// and the handle passed in is set to null, so a second call destroys nothing twice.
void PresentationSurface::destroySwapchainObjects(VkSwapchainKHR& swapchain) noexcept {
    const VkDevice device = device_->vulkan().device;
    for (VkFramebuffer framebuffer : framebuffers_)
        vkDestroyFramebuffer(device, framebuffer, nullptr);
    for (VkImageView view : views_)
        vkDestroyImageView(device, view, nullptr);
    for (VkSemaphore semaphore : renderFinished_)
        vkDestroySemaphore(device, semaphore, nullptr);
    framebuffers_.clear();
    views_.clear();
    renderFinished_.clear();
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
}

void PresentationSurface::setDrawableSize(std::uint32_t width, std::uint32_t height) {
    std::lock_guard guard(mutex_);
    // Repeating the current size costs nothing; a real change only marks the chain, and the next
    // nextDrawable rebuilds it. Several resizes between two frames therefore lead to one rebuild.
    if (width == wantedWidth_ && height == wantedHeight_) return;
    wantedWidth_ = width;
    wantedHeight_ = height;
    stale_ = true;
}

// The size asked for, which can differ from extent(), the size the present swap chain really has.
std::uint32_t PresentationSurface::drawableWidth() const {
    std::lock_guard guard(mutex_);
    return wantedWidth_;
}

std::uint32_t PresentationSurface::drawableHeight() const {
    std::lock_guard guard(mutex_);
    return wantedHeight_;
}

std::uint64_t PresentationSurface::generation() const {
    std::lock_guard guard(mutex_);
    return generation_;
}

VkExtent2D PresentationSurface::extent() const {
    std::lock_guard guard(mutex_);
    return extent_;
}

// Null for an index beyond the present chain, as can happen when a rebuild yields fewer images.
// The handle is destroyed by the next rebuild, so it must not be kept past its generation.
VkFramebuffer PresentationSurface::framebuffer(std::uint32_t image) const {
    std::lock_guard guard(mutex_);
    return image < framebuffers_.size() ? framebuffers_[image] : VK_NULL_HANDLE;
}

VkSemaphore PresentationSurface::renderFinished(std::uint32_t image) const {
    std::lock_guard guard(mutex_);
    return image < renderFinished_.size() ? renderFinished_[image] : VK_NULL_HANDLE;
}

// Takes the surface's mutex, so it must not be called with that mutex held.
void PresentationSurface::abandon() noexcept {
    std::lock_guard guard(mutex_);
    stale_ = true;
}

// Locks the surface's mutex itself, so rebuild calls it before taking that lock. With free sizing,
// a wish of 5000 x 300 within bounds of 1 to 4096 becomes 4096 x 300.
std::optional<VkExtent2D> PresentationSurface::wantedExtent(
    const VkSurfaceCapabilitiesKHR& capabilities) const {
    std::uint32_t width;
    std::uint32_t height;
    {
        std::lock_guard guard(mutex_);
        width = wantedWidth_;
        height = wantedHeight_;
    }
    // A surface that fixes its size gets that size; otherwise the owner's, within the bounds.
    if (capabilities.currentExtent.width != UINT32_MAX) {
        width = capabilities.currentExtent.width;
        height = capabilities.currentExtent.height;
    }
    width = std::clamp(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
    height = std::clamp(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);
    // A window that reports a fixed size of 0 x 0, with bounds to match, has no area to draw into.
    // The empty result makes nextDrawable return null, and the surface stays stale for a later
    // try.
    if (width == 0 || height == 0) return std::nullopt;
    return VkExtent2D{width, height};
}

VkSwapchainCreateInfoKHR PresentationSurface::swapchainInfo(const VkSurfaceCapabilitiesKHR& capabilities,
                                                            VkExtent2D extent, VkSwapchainKHR old) const {
    auto info = vulkanStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface_;
    // At least two images where allowed, so one can be drawn while another is shown. A maximum of
    // 0 means no upper limit: minimum 1 and maximum 0 give 2, minimum 3 and maximum 8 give 3,
    // minimum 1 and maximum 1 give 1.
    info.minImageCount = std::max(capabilities.minImageCount, 2u);
    if (capabilities.maxImageCount != 0)
        info.minImageCount = std::min(info.minImageCount, capabilities.maxImageCount);
    info.imageFormat = format;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // The images can only be drawn into through the render pass; copying to or from them would
    // need further usage bits.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                            ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                            : capabilities.currentTransform;
    // Opaque if offered, otherwise the lowest mode bit that is. A value and its negation share
    // only their lowest set bit: for 0b1100 the result is 0b0100.
    info.compositeAlpha =
        (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
            : static_cast<VkCompositeAlphaFlagBitsKHR>(capabilities.supportedCompositeAlpha &
                                                       -capabilities.supportedCompositeAlpha);
    // In step with the display's refresh, every frame shown.
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    info.clipped = VK_TRUE;
    // Naming the old chain lets the driver reuse its resources. It is retired by this even when
    // creation fails, which is why rebuild destroys it in either case.
    info.oldSwapchain = old;
    return info;
}

// Fills three lists in step, so one image index finds the view, framebuffer and semaphore. Each
// object is stored as soon as it exists; if a later one fails, destroySwapchainObjects still finds
// the earlier ones. The caller holds the surface's mutex.
void PresentationSurface::makeImageTargets(VkExtent2D extent) {
    const VkDevice device = device_->vulkan().device;
    std::uint32_t count = 0;
    check(vkGetSwapchainImagesKHR(device, swapchain_, &count, nullptr), "vkGetSwapchainImagesKHR");
    std::vector<VkImage> images(count);
    check(vkGetSwapchainImagesKHR(device, swapchain_, &count, images.data()), "vkGetSwapchainImagesKHR");
    for (VkImage image : images) {
        auto viewInfo = vulkanStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.image = image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = format;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        check(vkCreateImageView(device, &viewInfo, nullptr, &view), "vkCreateImageView");
        views_.push_back(view);
        auto framebufferInfo =
            vulkanStruct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        framebufferInfo.renderPass = renderPass_;
        framebufferInfo.attachmentCount = 1;
        framebufferInfo.pAttachments = &view;
        framebufferInfo.width = extent.width;
        framebufferInfo.height = extent.height;
        framebufferInfo.layers = 1;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
        check(vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer), "vkCreateFramebuffer");
        framebuffers_.push_back(framebuffer);
        // One semaphore per image, since a presentation may still be waiting on it until that same
        // image is acquired again.
        auto semaphoreInfo = vulkanStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        VkSemaphore semaphore = VK_NULL_HANDLE;
        check(vkCreateSemaphore(device, &semaphoreInfo, nullptr, &semaphore), "vkCreateSemaphore");
        renderFinished_.push_back(semaphore);
    }
}

// Replaces the swap chain and everything made from it. False means no chain can be had for now,
// and a later call may succeed; other failures are thrown. It takes the submission mutex, so
// neither it nor nextDrawable may be called by a thread that already holds that.
bool PresentationSurface::rebuild() {
    const VulkanContext& vulkan = device_->vulkan();
    VkSurfaceCapabilitiesKHR capabilities{};
    check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vulkan.physicalDevice, surface_, &capabilities),
          "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    const std::optional<VkExtent2D> extent = wantedExtent(capabilities);
    if (!extent) return false;

    // Nothing may still draw into or present the old images when they go.
    std::lock_guard submission(device_->submissionMutex());
    vkDeviceWaitIdle(vulkan.device);
    std::lock_guard guard(mutex_);
    VkSwapchainKHR old = swapchain_;
    const VkSwapchainCreateInfoKHR info = swapchainInfo(capabilities, *extent, old);
    VkSwapchainKHR made = VK_NULL_HANDLE;
    const VkResult created = vkCreateSwapchainKHR(vulkan.device, &info, nullptr, &made);
    destroySwapchainObjects(old);
    // Only the local copy of the handle was set to null above. Without this the member would still
    // name a destroyed chain if creation failed.
    swapchain_ = VK_NULL_HANDLE;
    if (created != VK_SUCCESS) {
        if (isOutOfMemory(created) || created == VK_ERROR_SURFACE_LOST_KHR ||
            created == VK_ERROR_NATIVE_WINDOW_IN_USE_KHR) {
            return false;
        }
        check(created, "vkCreateSwapchainKHR");
    }
    swapchain_ = made;
    extent_ = *extent;
    makeImageTargets(*extent);
    // Cleared last: if making the image targets throws, the surface stays stale and the next call
    // starts over.
    stale_ = false;
    ++generation_;
    return true;
}

// Null means no image this time, whether from a timeout, a window without area, a lost surface or
// lack of memory; the caller may simply skip the frame.
std::shared_ptr<Drawable> PresentationSurface::nextDrawable(std::chrono::nanoseconds timeout) {
    const VkDevice device = device_->vulkan().device;
    // The second round is for a chain found out of date: the first marks it stale, the second
    // rebuilds and acquires again. If that one is out of date too, the result is null and the next
    // call rebuilds.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool stale;
        {
            std::lock_guard guard(mutex_);
            stale = stale_ || swapchain_ == VK_NULL_HANDLE;
        }
        if (stale && !rebuild()) return nullptr;
        VkSwapchainKHR swapchain;
        std::uint64_t generation;
        {
            std::lock_guard guard(mutex_);
            swapchain = swapchain_;
            generation = generation_;
        }
        // The acquisition waits on the processor, so the image is free to draw into once it returns.
        std::uint32_t image = 0;
        // A negative timeout becomes 0, which asks without waiting. The limit applies to the
        // acquisition and to the fence separately, so 10 ms can become about 20 ms.
        const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeout.count()));
        const VkResult acquired =
            vkAcquireNextImageKHR(device, swapchain, limit, VK_NULL_HANDLE, acquireFence_, &image);
        if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
            abandon();
            continue;
        }
        if (acquired == VK_TIMEOUT || acquired == VK_NOT_READY) return nullptr;
        if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
            if (acquired == VK_ERROR_SURFACE_LOST_KHR || isOutOfMemory(acquired)) return nullptr;
            check(acquired, "vkAcquireNextImageKHR");
        }
        const VkResult waited = vkWaitForFences(device, 1, &acquireFence_, VK_TRUE, limit);
        if (waited != VK_SUCCESS) {
            // The fence stays pending; the swap chain is made again, and the fence with it.
            abandon();
            vkDeviceWaitIdle(device);
        }
        // The single fence serves every acquisition and must be unsignalled before the next one.
        check(vkResetFences(device, 1, &acquireFence_), "vkResetFences");
        if (waited != VK_SUCCESS) return nullptr;
        // A suboptimal image has still been acquired and can be shown, so it is handed out now and
        // the chain is replaced at the next call.
        if (acquired == VK_SUBOPTIMAL_KHR) abandon();
        return std::make_shared<Drawable>(shared_from_this(), generation, image);
    }
    return nullptr;
}

// Call with the device's submission mutex held. Nothing here guards the queue, which Vulkan lets
// only one thread use at a time, and rebuild takes that mutex before it destroys the chain whose
// handle is copied below.
void PresentationSurface::present(const Drawable& drawable, VkSemaphore wait) {
    VkSwapchainKHR swapchain;
    {
        std::lock_guard guard(mutex_);
        // After a rebuild the image index would name an image of another chain, so a drawable of
        // an older generation is dropped without an error.
        if (drawable.generation() != generation_) return;
        swapchain = swapchain_;
    }
    const std::uint32_t image = drawable.imageIndex();
    auto info = vulkanStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = wait != VK_NULL_HANDLE ? 1 : 0;
    info.pWaitSemaphores = &wait;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &image;
    const VkResult presented = vkQueuePresentKHR(device_->vulkan().queue, &info);
    // The surface's mutex was released before this point because abandon() locks it again. These
    // results only concern the window, so the frame may be lost but the next nextDrawable
    // rebuilds.
    if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR ||
        presented == VK_ERROR_SURFACE_LOST_KHR) {
        abandon();
        return;
    }
    check(presented, "vkQueuePresentKHR");
}

}  // namespace morvane::platform::gpu
