#pragma once

#include "link/cable_address.h"
#include "link/wired_links.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/serial_queue.h"
#include "viewer/engine_services.h"
#include "viewer/viewer_engine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvane::tools {

struct ViewerHarnessOptions {
    // How long the stand-in display takes to draw a frame; 0 completes inside the render call.
    std::chrono::microseconds renderDelay{0};
    // The backlight level reported to the Host at every session start, as the Viewer model does.
    std::optional<double> reportedBrightness = 0.6;
    // Print every status line to stderr.
    bool printStatus = true;
    // Draw the raw tiles of every update into a picture that picture() returns, as the display would.
    bool keepPicture = false;
};

// What the harness saw, copied out under its lock.
struct ViewerRecord {
    std::vector<std::string> statuses;
    std::vector<viewer::SessionID> starts;
    std::vector<viewer::SessionID> stops;
    // Frame ids handed to render, per session in order of starts (a session's entry appears with its
    // first frame).
    std::vector<std::vector<std::uint64_t>> rendered;
    std::size_t cursorPositions = 0;
    std::vector<double> brightness;
    std::size_t decodes = 0;
    std::vector<link::WiredAddress> configured;
};

// The Viewer's engine with the real cable services, driven as the Viewer model drives it: the link
// monitor's cable addresses go to configure() whenever they change, the backlight level is reported
// at every session start, and a stand-in display completes each frame after a set delay. Make it on
// the thread that will run the main loop, inside the Viewer's network namespace.
class ViewerHarness {
  public:
    explicit ViewerHarness(ViewerHarnessOptions options = {});
    ~ViewerHarness();

    // Runs the main loop until the predicate over the record holds, or the timeout passes.
    bool runUntil(const std::function<bool(const ViewerRecord&)>& predicate,
                  std::chrono::milliseconds timeout);
    ViewerRecord record() const;
    // The picture drawn so far with keepPicture (B, G, R, A rows of width x 4 bytes); empty otherwise.
    std::vector<std::uint8_t> picture() const;
    // Stops the engine and waits for its completion on the main loop.
    void stop();

    const std::shared_ptr<viewer::ViewerEngine>& engine() const { return engine_; }

  private:
    // As the Viewer model's: they record what they see; the pointer's runs on its own queue.
    viewer::ViewerEngine::Callbacks callbacks();
    void render(const viewer::SessionID& session, codec::TileUpdate update,
                viewer::ViewerEngine::RenderCompletion completion);

    ViewerHarnessOptions options_;
    std::shared_ptr<platform::dispatch::LoopMainQueue> main_;
    std::shared_ptr<platform::dispatch::SerialQueue> display_;
    std::shared_ptr<viewer::ViewerEngine> engine_;
    std::shared_ptr<link::WiredLinks> links_;
    mutable std::mutex lock_;
    ViewerRecord record_;
    std::vector<std::uint8_t> picture_;
    std::shared_ptr<std::atomic<std::size_t>> decodes_ = std::make_shared<std::atomic<std::size_t>>(0);
    bool stopped_ = false;
};

}  // namespace morvane::tools
