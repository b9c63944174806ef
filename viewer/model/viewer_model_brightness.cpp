// The Host's backlight levels, paced: only the newest level is written, at most once every 50 ms, a
// failed write is tried again up to five times, and the last level is written once more 300 ms after
// the stream has stopped.

#include "viewer/model/viewer_model.h"

namespace morvane::viewer::model {

void ViewerModel::brightnessArrived(const SessionID& session, double level) {
    if (rendererSession_ != session) return;
    brightnessTarget_ = level;
    brightnessRetries_ = 0;
    // While a step is scheduled it picks the new target up.
    if (!brightnessPaced_) applyBrightness();
}

void ViewerModel::applyBrightness() {
    if (brightnessTarget_ && rendererSession_) {
        brightnessPaced_ = true;
        double level = *brightnessTarget_;
        if (brightness_->setLevel(level)) {
            brightnessTarget_.reset();
            brightnessSettle_ = level;
        } else if (brightnessRetries_ < brightnessMaximumRetries) {
            ++brightnessRetries_;
        } else {
            brightnessTarget_.reset();
            brightnessSettle_.reset();
        }
        brightnessStep_ = services_.scheduler->once(
            brightnessPacing, whileAlive(self_, [session = *rendererSession_](ViewerModel& model) {
                // A step of an earlier session does nothing; its session's end ended the pacing.
                if (model.rendererSession_ == session) model.applyBrightness();
            }));
        return;
    }
    brightnessTarget_.reset();
    brightnessPaced_ = false;
    if (brightnessSettle_ && rendererSession_) {
        double level = *brightnessSettle_;
        brightnessSettle_.reset();
        brightnessSettleWrite_ = services_.scheduler->once(
            brightnessSettleDelay,
            whileAlive(self_, [level, session = *rendererSession_, written = brightness_->writes()](
                                  ViewerModel& model) { model.settleBrightness(level, session, written); }));
    }
}

void ViewerModel::settleBrightness(double level, const SessionID& session, std::uint64_t written) {
    // Only when nothing has written the backlight since the settle write was planned, in the same
    // session: a newer stream or power management's dimming and restoring win.
    if (brightnessPaced_ || rendererSession_ != session || brightness_->writes() != written) return;
    brightness_->setLevel(level);
}

void ViewerModel::endBrightnessPacing() {
    brightnessTarget_.reset();
    brightnessPaced_ = false;
    brightnessRetries_ = 0;
    brightnessSettle_.reset();
    if (brightnessStep_) brightnessStep_->cancel();
    brightnessStep_.reset();
    if (brightnessSettleWrite_) brightnessSettleWrite_->cancel();
    brightnessSettleWrite_.reset();
}

}  // namespace morvane::viewer::model
