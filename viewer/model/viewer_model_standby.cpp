// The standby state and what follows from it: the covering of the desktop's bars, the waiting
// screen, the display's power and the standby tick.

#include "viewer/model/viewer_model.h"

namespace morvane::viewer::model {

void ViewerModel::updateMonitor(bool wake, bool present) {
    presentation_->setFullscreen(serviceRunning_ && !monitor_.controlsVisible());

    auto phase = monitor_.phase();
    auto seconds = monitor_.secondsRemaining(now());
    // Unchanged values are not written, so the screen redraws once a second, not at every tick.
    if (monitorScreen_->phase() != phase) monitorScreen_->setPhase(phase);
    if (monitorScreen_->seconds() != seconds) monitorScreen_->setSeconds(seconds);

    if (present && serviceRunning_ && !monitor_.hasPicture())
        monitorScreen_->show(!monitor_.controlsVisible() && !monitor_.displaySleeping());

    power_->setDisplayAwake(monitor_.keepDisplayAwake(), wake);

    if (!monitor_.deadline()) {
        if (standbyTimer_) standbyTimer_->cancel();
        standbyTimer_.reset();
    } else if (!standbyTimer_) {
        // A moved deadline keeps the running timer: the ticks keep their rhythm and read it.
        standbyTimer_ = services_.scheduler->repeating(standbyTick, standbyTick, standbyLeeway,
                                                       whileAlive(self_, &ViewerModel::standbyTicked));
    }
}

void ViewerModel::standbyTicked() {
    monitor_.tick(now());
    updateMonitor(false, false);
}

void ViewerModel::screensWoke() {
    if (!monitor_.displaySleeping()) return;
    monitor_.screenWoke(now());
    // The display is awake already: no wake-up is asked for.
    updateMonitor(false, true);
}

void ViewerModel::localActivity() {
    if (!monitor_.displaySleeping()) return;
    monitor_.screenWoke(now());
    updateMonitor(true, true);
}

void ViewerModel::showDisplay() {
    // Hiding the controls window may report controlsVisible(false) from inside this call.
    auto hide = hideControls_;
    if (hide) hide();
    monitor_.showDisplay(now());
    updateMonitor(true, true);
    if (monitor_.hasPicture() && renderer_) renderer_->show(true);
}

void ViewerModel::controlsVisible(bool visible) {
    monitor_.setControlsVisible(visible, now());
    updateMonitor(visible, !visible);
    if (visible) {
        if (services_.revealPointer) services_.revealPointer();
    } else if (monitor_.hasPicture() && renderer_) {
        renderer_->show(true);
    }
}

}  // namespace morvane::viewer::model
