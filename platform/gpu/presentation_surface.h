#pragma once

#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace morvane::platform::gpu {

class Device;
class PresentationSurface;

// One image of a surface's swap chain, acquired for one frame: a render pass draws into it and the
// command buffer that drew presents it (CommandBuffer::presentDrawable). A drawable that is never
// presented makes its surface rebuild the swap chain, so no image stays taken.
class Drawable {
  public:
    Drawable(std::shared_ptr<PresentationSurface> surface, std::uint64_t generation, std::uint32_t image);
    ~Drawable();
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    std::uint32_t width() const noexcept;
    std::uint32_t height() const noexcept;
    const std::shared_ptr<PresentationSurface>& surface() const noexcept { return surface_; }
    std::uint32_t imageIndex() const noexcept { return image_; }
    std::uint64_t generation() const noexcept { return generation_; }
    // For the command buffer: the drawable was handed to the presentation engine (or given up).
    void markPresented() noexcept { presented_ = true; }

  private:
    std::shared_ptr<PresentationSurface> surface_;
    std::uint64_t generation_;
    std::uint32_t image_;
    bool presented_ = false;
};

// The drawing target of one window: a swap chain over the window's Vulkan surface in
// B8G8R8A8_UNORM with the FIFO present mode, made for the size the owner gives and made again when
// the size changes or the presentation engine reports it out of date. The surface itself belongs to
// the caller and must outlive this object. The owner's thread acquires; presentation happens on
// the committing thread under the device's submission mutex.
class PresentationSurface : public std::enable_shared_from_this<PresentationSurface> {
  public:
    static constexpr VkFormat format = VK_FORMAT_B8G8R8A8_UNORM;

    // Throws GpuError when the device was not opened for presentation, its queue cannot present to
    // the surface or the surface offers no B8G8R8A8_UNORM images.
    static std::shared_ptr<PresentationSurface> make(std::shared_ptr<Device> device, VkSurfaceKHR surface);
    ~PresentationSurface();
    PresentationSurface(const PresentationSurface&) = delete;
    PresentationSurface& operator=(const PresentationSurface&) = delete;

    // The size in pixels drawables should have; a change rebuilds the swap chain at the next
    // acquisition.
    void setDrawableSize(std::uint32_t width, std::uint32_t height);
    std::uint32_t drawableWidth() const;
    std::uint32_t drawableHeight() const;

    // The next image to draw into, waiting at most `timeout` for one; none when the time passes,
    // the window has no area or the swap chain cannot be made. Rebuilds first when needed.
    std::shared_ptr<Drawable> nextDrawable(std::chrono::nanoseconds timeout = std::chrono::seconds(1));
    // How often the swap chain was made: a caller redraws after a rebuild, since the new images
    // hold nothing.
    std::uint64_t generation() const;

    // For the layer.
    const std::shared_ptr<Device>& device() const noexcept { return device_; }
    VkRenderPass renderPass() const noexcept { return renderPass_; }
    VkFramebuffer framebuffer(std::uint32_t image) const;
    VkSemaphore renderFinished(std::uint32_t image) const;
    VkExtent2D extent() const;
    // Presents an image after `wait` signals; called under the device's submission mutex. An out
    // of date or suboptimal result makes the next acquisition rebuild.
    void present(const Drawable& drawable, VkSemaphore wait);
    // A drawable given up without presenting: the swap chain is made again.
    void abandon() noexcept;

  private:
    PresentationSurface(std::shared_ptr<Device> device, VkSurfaceKHR surface);
    void create();
    // Makes the swap chain again for the wanted size; false when the window has no area or the
    // surface cannot take a swap chain now.
    bool rebuild();
    // The size the swap chain gets under the surface's limits; none for a window without area.
    std::optional<VkExtent2D> wantedExtent(const VkSurfaceCapabilitiesKHR& capabilities) const;
    VkSwapchainCreateInfoKHR swapchainInfo(const VkSurfaceCapabilitiesKHR& capabilities, VkExtent2D extent,
                                           VkSwapchainKHR old) const;
    // The views, framebuffers and semaphores of the new swap chain's images; under `mutex_`.
    void makeImageTargets(VkExtent2D extent);
    void destroySwapchainObjects(VkSwapchainKHR& swapchain) noexcept;

    std::shared_ptr<Device> device_;
    VkSurfaceKHR surface_;
    VkRenderPass renderPass_ = VK_NULL_HANDLE;
    VkFence acquireFence_ = VK_NULL_HANDLE;

    mutable std::mutex mutex_;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkExtent2D extent_{0, 0};
    std::vector<VkImageView> views_;
    std::vector<VkFramebuffer> framebuffers_;
    std::vector<VkSemaphore> renderFinished_;
    std::uint32_t wantedWidth_ = 0;
    std::uint32_t wantedHeight_ = 0;
    bool stale_ = true;
    std::uint64_t generation_ = 0;
};

// The render pass of the display: one B8G8R8A8_UNORM colour attachment cleared at the start and
// handed to the presentation engine at the end. Pipelines and framebuffers made with passes from
// this function are compatible with each other.
VkRenderPass makePresentationRenderPass(VkDevice device);

}  // namespace morvane::platform::gpu
