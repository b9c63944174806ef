#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "codec/tile_update.h"
#include "link/cursor_image.h"
#include "link/cursor_position.h"
#include "viewer/display/cursor_warp_state.h"
#include "viewer/seams/model_renderer.h"

class QScreen;

namespace morvane::platform::gpu {
class Buffer;
class CommandBuffer;
class CommandQueue;
class Device;
class PresentationSurface;
class RenderPipeline;
class Texture;
}  // namespace morvane::platform::gpu

namespace morvane::codec {
class TileStorage;
}  // namespace morvane::codec

namespace morvane::viewer::display {

class CursorView;
class MonitorDisplayWindow;
class MonitorPresentation;
class TileUploads;

// Puts the sessions' desktop on the screen, one session after another: the picture texture that
// keeps the whole remote desktop between updates, the picture window "Morvane Display" and its
// Vulkan drawing surface. Each update's tiles are lent to the GPU without a copy (buffers over the
// decoder's storage, at most four kept), written into the texture by a copy of raw tiles, the
// palette-block rebuild or the BC block copy, and drawn scaled to fit. The completion reports when
// the GPU has finished. The renderer also moves the system pointer to the Host's pointer and shows
// the Host's cursor image. Everything runs on the main thread except the completion, which runs on
// the GPU's completion thread and must hop to its own queue.
class Renderer : public QObject, public seams::ModelRenderer {
    Q_OBJECT

  public:
    // No error for success, else the failure.
    using Completion = std::function<void(std::exception_ptr error)>;

    static constexpr std::size_t uploadCacheLimit = 4;

    // Makes the window without showing it, on `screen` (the primary screen when none). Throws
    // VarnoError "Viewer requires a working Vulkan GPU and a display." without a GPU that presents
    // or a screen, and the block renderer's, the shader compiler's and the pipeline's errors
    // unchanged.
    explicit Renderer(MonitorPresentation& presentation, QScreen* screen = nullptr);
    ~Renderer() override;

    void show(bool activate = true) override;
    // Ends a session's picture: hides the window and drops the texture and the upload cache. The
    // window, its swap chain and the GPU objects stay for the next session, unless the device was
    // lost: then show() and close() make them again on a new device.
    void close() override;
    // Draws the update at once; the completion runs exactly once.
    void display(codec::TileUpdate update, Completion completion) override;
    std::string diagnosticDescription() const override;
    std::function<void()> onEscape;
    void setOnEscape(std::function<void()> handler) override { onEscape = std::move(handler); }

    void moveCursor(const link::CursorPosition& position) override;
    void setCursor(const link::CursorImage& cursor) override;

    // For tests, benchmarks and diagnostics.
    const std::shared_ptr<platform::gpu::Device>& device() const noexcept { return device_; }
    MonitorDisplayWindow& window() const noexcept { return *window_; }
    CursorView& view() const noexcept { return *view_; }
    const std::shared_ptr<platform::gpu::Texture>& texture() const noexcept { return texture_; }
    std::size_t cachedUploads() const noexcept { return uploads_.size(); }
    bool cursorHidden() const noexcept { return cursorHidden_; }
    int positionUpdates() const noexcept { return positionUpdates_; }
    int actualWarps() const noexcept { return actualWarps_; }
    int shapeUpdates() const noexcept { return shapeUpdates_; }
    int renderedFrames() const noexcept { return renderedFrames_; }
    int redrawnFrames() const noexcept { return redrawnFrames_; }

  private:
    // The pending update's frame: its texture, its input buffer, its upload and its presentation.
    struct Gpu;
    // Makes the device, its pipeline and uploads and the window with its swap chain, hidden, on
    // `screen` (the primary screen when none).
    static std::unique_ptr<Gpu> makeGpu(QScreen* screen);
    // Takes over `made`, dropping the picture and the window made on the old device.
    void adopt(std::unique_ptr<Gpu> made);
    // After the device was lost, everything made on it is made again on a new device; a failure
    // keeps the lost one and is tried again at the next show or close.
    void recoverLostDevice();
    void draw();
    // Keeps the texture when the update fits it, else makes one for the update's size and format.
    void prepareTexture(const codec::TileUpdate& update);
    // The buffer over the update's storage, from the cache or made and cached.
    std::shared_ptr<platform::gpu::Buffer> inputBuffer(const codec::TileUpdate& update);
    // Commits the frame; the completion runs when the GPU is done with it.
    void commit(platform::gpu::CommandBuffer& command, std::shared_ptr<platform::gpu::Buffer> input,
                Completion completion);
    // Draws the kept texture again without an upload or a completion: the window system keeps no
    // window contents, so every expose needs the picture anew.
    void redraw();
    // Acquires a drawable and encodes the picture into it, fitted, and its presentation; false
    // when there is no drawable or no render encoder.
    bool encodePresentation(platform::gpu::CommandBuffer& command);
    void drawableSizeWillChange(QSize size);
    void keyLost();
    void showPointer();

    std::shared_ptr<platform::gpu::Device> device_;
    std::shared_ptr<platform::gpu::CommandQueue> commandQueue_;
    std::shared_ptr<platform::gpu::RenderPipeline> pipeline_;
    MonitorPresentation& presentation_;
    std::unique_ptr<Gpu> gpu_;
    MonitorDisplayWindow* window_ = nullptr;
    CursorView* view_ = nullptr;
    std::shared_ptr<std::atomic<bool>> deviceLost_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<platform::gpu::PresentationSurface> surface_;
    std::shared_ptr<platform::gpu::Texture> texture_;
    std::map<const codec::TileStorage*, std::shared_ptr<platform::gpu::Buffer>> uploads_;
    bool cursorHidden_ = false;
    CursorWarpState cursorWarp_;
    int positionUpdates_ = 0;
    int actualWarps_ = 0;
    int renderedFrames_ = 0;
    int shapeUpdates_ = 0;
    int redrawnFrames_ = 0;
    QMetaObject::Connection cursorObserver_;
    bool windowIsKey_ = false;
    std::optional<std::pair<codec::TileUpdate, Completion>> pending_;
};

}  // namespace morvane::viewer::display
