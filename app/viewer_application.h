#pragma once

#include "viewer/model/viewer_model.h"

#include <QObject>

#include <functional>
#include <memory>

namespace morvane::app {

// The running Viewer: its one model over the real engine, link monitor, windows, power management
// and backlight, started once the event loop runs, and the one quit function that every way out
// (signals, the tray menu, Ctrl+Q, the desktop's logout) reaches.
//
// Main thread only. Make it after QApplication and the main queue, before the event loop runs.
class ViewerApplication {
  public:
    explicit ViewerApplication(std::shared_ptr<platform::dispatch::Queue> mainQueue);
    explicit ViewerApplication(viewer::model::ViewerModelServices services);
    ~ViewerApplication();
    ViewerApplication(const ViewerApplication&) = delete;
    ViewerApplication& operator=(const ViewerApplication&) = delete;

    // Starts the service on the event loop's first turn.
    void startWhenRunning();
    // The first call stops the service and ends the event loop with 0 once the engine has stopped;
    // later calls do nothing.
    void quit();
    bool quitting() const { return quitting_; }

    viewer::model::ViewerModel& model() { return *model_; }

  private:
    std::unique_ptr<viewer::model::ViewerModel> model_;
    bool quitting_ = false;
};

// The model's services over the real components, their main-thread work on `mainQueue`.
viewer::model::ViewerModelServices viewerServices(std::shared_ptr<platform::dispatch::Queue> mainQueue);
// The windows and the covering of the desktop's bars.
void addDisplayServices(viewer::model::ViewerModelServices& services);

}  // namespace morvane::app
