// The GPU layer's headers bring Vulkan with its prototypes; Qt's Vulkan header must come after them.
#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/device.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/library.h"
#include "platform/gpu/presentation_surface.h"
#include "platform/gpu/render_command_encoder.h"
#include "platform/gpu/render_pipeline.h"
#include "platform/gpu/texture.h"

#include "viewer/display/renderer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVulkanInstance>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "codec/tile_storage.h"
#include "link/varno_error.h"
#include "viewer/display/cursor_view.h"
#include "viewer/display/display_shader.h"
#include "viewer/display/monitor_display_window.h"
#include "viewer/display/monitor_presentation.h"
#include "viewer/display/picture_fit.h"
#include "viewer/display/tile_uploads.h"
#include "viewer/display_events.h"

namespace morvane::viewer::display {

namespace gpu = platform::gpu;

namespace {

constexpr const char* noDisplay = "Viewer requires a working Vulkan GPU and a display.";
// The longest a frame waits for a drawable. The wait happens inside draw() or redraw(), so it also
// holds up the thread that called them.
constexpr auto drawableTimeout = std::chrono::seconds(1);

void note(const std::string& text) {
    DisplayEvents::shared().note(text);
}

// Gives null instead of throwing, so that makeGpu() can report a missing device, queue or screen
// with one message; the GPU's own reason goes to stderr.
std::shared_ptr<gpu::Device> presentingDevice() {
    gpu::DeviceOptions options = gpu::Device::defaultOptions();
    options.presentation = true;
    try {
        return gpu::Device::create(options);
    } catch (const gpu::GpuError& error) {
        std::fprintf(stderr, "No GPU device for presentation: %s\n", error.what());
        return nullptr;
    }
}

gpu::PixelFormat pixelFormatFor(const codec::TileUpdate& update) {
    if (!update.textureFormat) return gpu::PixelFormat::bgra8Unorm;
    return *update.textureFormat == codec::DesktopTextureFormat::bc1 ? gpu::PixelFormat::bc1Rgba
                                                                     : gpu::PixelFormat::bc7RgbaUnorm;
}

std::string formatLogName(const codec::TileUpdate& update) {
    return update.textureFormat ? std::string(codec::name(*update.textureFormat)) : std::string("BGRA");
}

}  // namespace

// What depends on the device: the device's own objects, Qt's instance over its Vulkan instance, and
// the window whose surface that instance made. Made whole before a renderer takes it over.
struct Renderer::Gpu {
    // Declared first and so destroyed last, after the queue, pipeline and uploads that were made
    // from it.
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> commandQueue;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    std::unique_ptr<TileUploads> tileUploads;
    std::unique_ptr<QVulkanInstance> vulkan;
    std::unique_ptr<MonitorDisplayWindow> window;
    // Borrowed: the window below owns the view, so this pointer is good only as long as the window
    // is.
    CursorView* view = nullptr;
    std::shared_ptr<gpu::PresentationSurface> surface;

    // The renderer holds a second reference to the surface and has to drop it before destroying
    // this object. Otherwise the count cannot fall to 1 and the loop runs for its full two
    // seconds.
    ~Gpu() {
        // The swap chain goes before the window's surface, the window before Qt's instance. A frame
        // the GPU's completion thread has not let go of yet still holds its drawable, and with it
        // the swap chain: it is released right after the frame's fence.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (surface && surface.use_count() > 1 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        surface.reset();
        window.reset();
        vulkan.reset();
    }
};

Renderer::Renderer(MonitorPresentation& presentation, QScreen* screen) : presentation_(presentation) {
    adopt(makeGpu(screen));
    cursorObserver_ = connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        // windowIsKey_ remembers the last state, so keyLost() runs once when the focus leaves the
        // picture window and not for later moves between other windows.
        if (focus == view_) {
            windowIsKey_ = true;
        } else if (windowIsKey_) {
            windowIsKey_ = false;
            keyLost();
        }
    });
}

Renderer::~Renderer() {
    disconnect(cursorObserver_);
    // The presentation may be gone already; the window leaves its list by itself.
    surface_.reset();
    gpu_.reset();
}

// Builds the whole set in a local object and leaves the renderer's members alone, so a throw at
// any step keeps the current device and window in place.
std::unique_ptr<Renderer::Gpu> Renderer::makeGpu(QScreen* screen) {
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    auto made = std::make_unique<Gpu>();
    made->device = presentingDevice();
    if (made->device) made->commandQueue = made->device->makeCommandQueue();
    if (!made->commandQueue || screen == nullptr) throw link::VarnoError(noDisplay);
    made->tileUploads = std::make_unique<TileUploads>(made->device);
    auto library =
        gpu::Library::compile(made->device, displayShaderSource(),
                              std::vector<gpu::Library::Entry>{{"vertexMain", gpu::ShaderStage::vertex},
                                                               {"fragmentMain", gpu::ShaderStage::fragment}});
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = library->makeFunction("vertexMain");
    descriptor.fragmentFunction = library->makeFunction("fragmentMain");
    descriptor.colorPixelFormat = gpu::PixelFormat::bgra8Unorm;
    made->pipeline = gpu::RenderPipeline::make(made->device, descriptor);

    // Qt's surfaces over the device's own Vulkan instance.
    made->vulkan = std::make_unique<QVulkanInstance>();
    // Qt takes over the device's existing instance instead of creating one, because a Vulkan
    // surface can be used only with devices of the instance it was made from. Qt does not destroy
    // an instance given this way.
    made->vulkan->setVkInstance(made->device->vulkan().instance);
    if (!made->vulkan->create()) throw link::VarnoError(noDisplay);
    auto view = std::make_unique<CursorView>();
    made->view = view.get();
    // The instance has to be set before create() makes the native window, and the surface can be
    // asked for only after that. None of this shows the window.
    made->view->setVulkanInstance(made->vulkan.get());
    made->window = std::make_unique<MonitorDisplayWindow>(screen, "Morvane Display", std::move(view));
    made->view->create();
    const VkSurfaceKHR surface = QVulkanInstance::surfaceForWindow(made->view);
    if (surface == VK_NULL_HANDLE) throw link::VarnoError(noDisplay);
    made->surface = gpu::PresentationSurface::make(made->device, surface);
    const QSize size = made->view->drawableSize();
    made->surface->setDrawableSize(static_cast<std::uint32_t>(size.width()),
                                   static_cast<std::uint32_t>(size.height()));
    return made;
}

// Swaps in a complete new set and lets go of the old one. The order matters: resources of the old
// device go first, then the old window is hidden while it still exists, then the surface reference
// is dropped, and only then does the assignment destroy the old set.
void Renderer::adopt(std::unique_ptr<Gpu> made) {
    texture_.reset();
    uploads_.clear();
    if (window_ != nullptr) presentation_.hide(window_);
    // The old swap chain must go with its window, before Qt's instance destroys the window's surface.
    surface_.reset();
    gpu_ = std::move(made);
    device_ = gpu_->device;
    commandQueue_ = gpu_->commandQueue;
    pipeline_ = gpu_->pipeline;
    surface_ = gpu_->surface;
    window_ = gpu_->window.get();
    view_ = gpu_->view;
    // The new view has not been given the blank cursor, so the next activating show() must hide
    // the pointer again.
    cursorHidden_ = false;
    // The callbacks are kept by the view and the window, so they check a guarded pointer before
    // they touch the renderer.
    QPointer<Renderer> self(this);
    view_->onExpose = [self] {
        if (self) self->redraw();
    };
    view_->onDrawableSizeChange = [self](QSize size) {
        if (self) self->drawableSizeWillChange(size);
    };
    window_->onEscape = [self] {
        if (!self) return;
        // The handler is copied before the call, so it may replace onEscape while it runs.
        if (auto escape = self->onEscape) escape();
    };
    presentation_.registerWindow(window_);
}

// Rebuilds the GPU objects after a loss. The flag is set where a frame fails, but the rebuild
// waits for show() or close(), so the window is not replaced in the middle of a frame.
void Renderer::recoverLostDevice() {
    if (!deviceLost_->load()) return;
    note("GPU device lost; the picture window is made again");
    try {
        // Made before the flag is cleared: if this throws, the flag stays set and the next show()
        // or close() tries again. The new window goes to the screen of the old one.
        auto made = makeGpu(window_->window()->screen());
        deviceLost_->store(false);
        adopt(std::move(made));
    } catch (const std::exception& error) {
        // The lost objects stay, so every frame fails with the GPU's error; the next session tries again.
        std::fprintf(stderr, "The GPU could not be opened again: %s\n", error.what());
    }
}

void Renderer::show(bool activate) {
    // Must come first, since a rebuild replaces window_ and view_, which the rest of this method
    // uses.
    recoverLostDevice();
    cursorWarp_.reset();
    presentation_.show(window_, activate);
    if (activate && !cursorHidden_) {
        cursorWarp_.reset();
        note("Pointer hidden");
        view_->setCursor(Qt::BlankCursor);
        cursorHidden_ = true;
    }
}

void Renderer::close() {
    cursorWarp_.reset();
    if (QGuiApplication::applicationState() == Qt::ApplicationActive &&
        QGuiApplication::focusWindow() == view_) {
        view_->setCursor(Qt::ArrowCursor);
    }
    presentation_.hide(window_);
    if (cursorHidden_) {
        note("Pointer shown");
        view_->setCursor(Qt::ArrowCursor);
        cursorHidden_ = false;
    }
    // The next session starts as a new renderer would: the arrow until its Host sends an image,
    // and its own counts.
    view_->setRemoteCursor(QCursor(Qt::ArrowCursor));
    positionUpdates_ = actualWarps_ = renderedFrames_ = shapeUpdates_ = redrawnFrames_ = 0;
    // With no texture, the next session has to begin with a full update, because prepareTexture()
    // refuses a partial one.
    texture_.reset();
    uploads_.clear();
    // Done last, when the old window is already hidden and the session's state is cleared.
    recoverLostDevice();
}

// Takes one frame and draws it before returning. Failures up to the commit reach the completion
// inside this call; after the commit the GPU's completed handler reports the result.
void Renderer::display(codec::TileUpdate update, Completion completion) {
    if (pending_) {
        completion(std::make_exception_ptr(link::VarnoError("Renderer already has a pending frame.")));
        return;
    }
    // The storage address and id are noted now because the update is moved away on the next lines.
    // Together they tell this frame from another one that a completion may have handed in during
    // draw().
    const codec::TileStorage* storage = update.storage.get();
    const std::uint64_t id = update.id;
    pending_.emplace(std::move(update), std::move(completion));
    draw();
    if (pending_ && pending_->first.id == id && pending_->first.storage.get() == storage) {
        Completion failed = std::move(pending_->second);
        pending_.reset();
        failed(std::make_exception_ptr(link::VarnoError("The iMac could not schedule a display update.")));
    }
}

void Renderer::draw() {
    if (!pending_) return;
    codec::TileUpdate update = std::move(pending_->first);
    Completion completion = std::move(pending_->second);
    // Emptied before any work, so a completion called further down can hand in the next frame
    // without meeting the pending-frame error.
    pending_.reset();
    std::shared_ptr<gpu::CommandBuffer> command;
    std::shared_ptr<gpu::Buffer> input;
    try {
        if (!window_->isVisible()) throw link::VarnoError("Viewer window was closed.");
        // Runs before the command buffer is made, as it may replace texture_, which both the tile
        // copies and the presentation use.
        prepareTexture(update);
        if (update.full) note("Full picture refresh, frame " + std::to_string(update.id));
        command = texture_ ? commandQueue_->makeCommandBuffer() : nullptr;
        if (!texture_ || !command || !update.storage)
            throw link::VarnoError("Could not allocate GPU frame resources.");
        input = inputBuffer(update);
        // The tiles are recorded ahead of the presentation in the same command buffer, so the
        // picture shown already contains them.
        gpu_->tileUploads->forUpdate(update).encode(*command, input, update, texture_);
        // On failure the command buffer is dropped without a commit, so the tile copies recorded
        // above do not run either.
        if (!encodePresentation(*command))
            throw link::VarnoError("The iMac display is unavailable. Wake it and reconnect.");
    } catch (const gpu::GpuError& error) {
        // Only marks the loss; the objects stay until recoverLostDevice() replaces them.
        if (error.deviceLost()) deviceLost_->store(true);
        completion(std::current_exception());
        return;
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    commit(*command, std::move(input), std::move(completion));
}

void Renderer::prepareTexture(const codec::TileUpdate& update) {
    const gpu::PixelFormat format = pixelFormatFor(update);
    // The texture carries over from frame to frame, because a partial update writes just its
    // listed tiles. A change of format at the same size also needs a new texture.
    if (texture_ && texture_->width() == update.width && texture_->height() == update.height &&
        texture_->pixelFormat() == format) {
        return;
    }
    // A new texture holds no picture yet, so a partial update would leave the unlisted tiles
    // undefined.
    if (!update.full) throw link::VarnoError("A new display needs a full tile baseline.");
    note("New picture texture " + std::to_string(update.width) + " × " + std::to_string(update.height) +
         ", " + formatLogName(update));
    if (update.textureFormat && !device_->supportsBCTextureCompression()) {
        throw link::VarnoError("This GPU does not support BC textures.");
    }
    gpu::TextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    // Clamped so that the cast cannot wrap: a width of -1 becomes 0, and 5,000,000,000 becomes
    // 4,294,967,295 instead of 705,032,704.
    descriptor.width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(update.width, 0, UINT32_MAX));
    descriptor.height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(update.height, 0, UINT32_MAX));
    descriptor.storageMode = gpu::StorageMode::gpuPrivate;
    descriptor.usage = update.textureFormat ? gpu::textureUsageShaderRead
                                            : gpu::textureUsageShaderRead | gpu::textureUsageShaderWrite;
    // May leave texture_ null; draw() checks for that before it records anything.
    texture_ = device_->makeTexture(descriptor);
}

// Wraps the decoder's storage in a GPU buffer and reuses it when the same storage comes back. The
// buffer keeps its storage alive, so while an entry stands its address cannot come to mean another
// storage.
std::shared_ptr<gpu::Buffer> Renderer::inputBuffer(const codec::TileUpdate& update) {
    const codec::TileStorage* key = update.storage.get();
    if (auto found = uploads_.find(key); found != uploads_.end()) return found->second;
    auto buffer = device_->makeBuffer(update.storage->pointer(),
                                      static_cast<std::size_t>(update.storage->capacity()), update.storage);
    if (!buffer) throw link::VarnoError("Could not map tile upload memory into the GPU.");
    // At the limit the whole cache is dropped. Frames still on the GPU are not affected, as their
    // completed handlers hold the buffers they read.
    if (uploads_.size() >= uploadCacheLimit) uploads_.clear();
    uploads_.emplace(key, buffer);
    return buffer;
}

void Renderer::commit(gpu::CommandBuffer& command, std::shared_ptr<gpu::Buffer> input,
                      Completion completion) {
    // The handler keeps the input buffer (and with it the decoder's storage) until the GPU is done.
    command.addCompletedHandler([input = std::move(input), completion = std::move(completion),
                                 lost = deviceLost_](gpu::CommandBuffer& done) {
        // Runs when the GPU is done, possibly on its completion thread and after the renderer is
        // gone. It therefore works on the shared flag and its own captures, not on members.
        if (auto error = done.error()) {
            if (error->deviceLost()) lost->store(true);
            completion(std::make_exception_ptr(*error));
        } else {
            completion(nullptr);
        }
    });
    // The handler has to be attached before the commit. The count below is of frames handed to the
    // GPU, whether or not they finish without error.
    command.commit();
    ++renderedFrames_;
}

// Records the drawing of the current texture into the next drawable. False means that no drawable
// came in time or no encoder could be made, and the caller must then not commit.
bool Renderer::encodePresentation(gpu::CommandBuffer& command) {
    const QSize size = view_->drawableSize();
    surface_->setDrawableSize(static_cast<std::uint32_t>(size.width()),
                              static_cast<std::uint32_t>(size.height()));
    auto drawable = surface_->nextDrawable(drawableTimeout);
    if (!drawable) return false;
    auto encoder = command.makeRenderCommandEncoder({drawable, gpu::ClearColor{0, 0, 0, 1}});
    if (!encoder) return false;
    // The rest of the drawable keeps the black it was cleared to.
    const PictureFit fit =
        PictureFit::of(drawable->width(), drawable->height(), texture_->width(), texture_->height());
    // A 1920 × 1200 picture in a 2560 × 1440 drawable is scaled by min(1.333, 1.2) = 1.2 to 2304 ×
    // 1440, which leaves black bands 128 pixels wide at the left and right.
    encoder->setViewport({fit.x, fit.y, fit.width, fit.height, 0, 1});
    encoder->setRenderPipelineState(pipeline_);
    encoder->setFragmentTexture(texture_, 0);
    // Three vertices and no vertex buffer: the vertex function places the triangle by itself.
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    encoder->endEncoding();
    command.presentDrawable(drawable);
    return true;
}

// Shows the last picture again from the kept texture, for an expose or a new size. No update or
// completion is involved, so errors go to stderr and the frame is counted apart from
// renderedFrames_.
void Renderer::redraw() {
    if (!texture_ || !window_->isVisible()) return;
    auto command = commandQueue_->makeCommandBuffer();
    try {
        if (!encodePresentation(*command)) return;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "The picture could not be drawn again: %s\n", error.what());
        return;
    }
    command->commit();
    ++redrawnFrames_;
}

void Renderer::drawableSizeWillChange(QSize size) {
    note("Drawable size → " + std::to_string(size.width()) + " × " + std::to_string(size.height()));
    surface_->setDrawableSize(static_cast<std::uint32_t>(size.width()),
                              static_cast<std::uint32_t>(size.height()));
    // Does nothing before the first picture or while the window is hidden; the new size is then
    // already set for the next frame.
    redraw();
}

// Before the first picture and after close() there is no texture, and its size is given as 0 × 0.
std::string Renderer::diagnosticDescription() const {
    const QSize drawable = view_->drawableSize();
    char size[64];
    std::snprintf(size, sizeof size, "(%.1f, %.1f)", static_cast<double>(drawable.width()),
                  static_cast<double>(drawable.height()));
    return "Renderer frames: " + std::to_string(renderedFrames_) +
           "; cursor packets: " + std::to_string(positionUpdates_) +
           "; native cursor warps: " + std::to_string(actualWarps_) +
           "; shape changes: " + std::to_string(shapeUpdates_) +
           ".\nTexture: " + std::to_string(texture_ ? texture_->width() : 0) + " × " +
           std::to_string(texture_ ? texture_->height() : 0) + ". Drawable: " + size +
           ".\nDisplay sync: true; opaque layer: true; window level: " + std::to_string(window_->level()) +
           ".";
}

}  // namespace morvane::viewer::display
