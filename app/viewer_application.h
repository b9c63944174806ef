#pragma once

#include "viewer/model/viewer_model.h"

#include <memory>

namespace morvane::app {

// The running Viewer: its one model over the real engine, link monitor, windows, power management
// and backlight. The entry point starts and stops the model through the tray application's launch
// and quit handshake.
//
// Main thread only. Make it after QApplication and the main queue, before the event loop runs.
class ViewerApplication {
  public:
    explicit ViewerApplication(std::shared_ptr<platform::dispatch::Queue> mainQueue);
    explicit ViewerApplication(viewer::model::ViewerModelServices services);
    ~ViewerApplication();
    ViewerApplication(const ViewerApplication&) = delete;
    ViewerApplication& operator=(const ViewerApplication&) = delete;

    viewer::model::ViewerModel& model() { return *model_; }

  private:
    std::unique_ptr<viewer::model::ViewerModel> model_;
};

// The model's services over the real components, their main-thread work on `mainQueue`.
viewer::model::ViewerModelServices viewerServices(std::shared_ptr<platform::dispatch::Queue> mainQueue);

}  // namespace morvane::app
