// The engine's session events on the model's side: the one kept renderer, the first picture, every
// frame, the remote pointer and cursor image, and the status line.

#include "viewer/model/viewer_model.h"

#include "link/cursor_shape.h"
#include "link/varno_error.h"

#include <exception>
#include <utility>

namespace morvane::viewer::model {

namespace {

// The error given to a frame's completion when there is no model or no matching session left to
// draw it.
std::exception_ptr sessionEndedError() {
    return std::make_exception_ptr(link::VarnoError(ViewerModel::sessionEnded));
}

}  // namespace

void ViewerModel::installEngineCallbacks() {
    Alive alive = self_;
    auto main = services_.mainQueue;
    // Every callback but the pointer's and the cursor image's hops to the main queue at once.
    auto post = [alive, main](std::function<void(ViewerModel&)> step) {
        main->async(whileAlive(alive, std::move(step)));
    };
    ViewerEngine::Callbacks callbacks;
    callbacks.status = [post](const std::string& text) {
        post([text](ViewerModel& model) { model.engineStatus(text); });
    };
    callbacks.listeningChanged = [post](bool listening) {
        post([listening](ViewerModel& model) { model.engineListening(listening); });
    };
    callbacks.onStart = [post](const SessionID& session) {
        post([session](ViewerModel& model) { model.sessionStarted(session); });
    };
    callbacks.onStop = [post](const SessionID& session) {
        post([session](ViewerModel& model) { model.sessionStopped(session); });
    };
    callbacks.render = [alive, main](const SessionID& session, codec::TileUpdate update,
                                     ViewerEngine::RenderCompletion completion) {
        main->async(
            [alive, session, update = std::move(update), completion = std::move(completion)]() mutable {
                auto model = alive.lock();
                if (!model) {
                    completion(sessionEndedError());
                    return;
                }
                (*model)->frameArrived(session, std::move(update), std::move(completion));
            });
    };
    // A burst of positions or images costs one pending main-queue block: later values replace the
    // held one, and the block applies the newest.
    callbacks.cursor = [post, mailbox = cursorMailbox_](const SessionID& session,
                                                        const link::CursorPosition& position) {
        if (!mailbox->offerReportingReplacement(position, session).notify) return;
        post([session](ViewerModel& model) { model.applyCursorPosition(session); });
    };
    callbacks.cursorShape = [post, mailbox = cursorShapeMailbox_](const SessionID& session,
                                                                  std::vector<std::uint8_t> payload) {
        if (!mailbox->offerReportingReplacement(std::move(payload), session).notify) return;
        post([session](ViewerModel& model) { model.applyCursorShape(session); });
    };
    callbacks.brightness = [post](const SessionID& session, double level) {
        post([session, level](ViewerModel& model) { model.brightnessArrived(session, level); });
    };
    engine_->setCallbacks(std::move(callbacks));
}

void ViewerModel::sessionStarted(const SessionID& session) {
    if (!serviceRunning_) {
        engine_->disconnect(session, viewerStopped);
        return;
    }
    if (renderer_) renderer_->close();
    rendererSession_.reset();
    endBrightnessPacing();
    // One renderer serves every session, so the picture window, its swap chain and the GPU objects
    // are made once; one whose making failed is tried again at the next session.
    if (!renderer_) {
        try {
            renderer_ = services_.makeRenderer(presentation_);
        } catch (...) {
            auto reason = errorText(std::current_exception());
            setStatus(reason);
            engine_->disconnect(session, reason);
            return;
        }
        renderer_->setOnEscape(whileAlive(self_, &ViewerModel::callOpenControls));
    }
    rendererSession_ = session;
    cursorMailbox_->activate(session);
    cursorShapeMailbox_->activate(session);
    setHasPicture(false);
    setConnecting(true);
    monitor_.connected(session, now());
    updateMonitor(true, true);
    // The Host learns the backlight level at the start of every session.
    if (auto level = brightness_->level()) engine_->reportBrightness(*level, session);
}

void ViewerModel::sessionStopped(const SessionID& session) {
    if (rendererSession_ != session) return;
    if (renderer_) renderer_->close();
    rendererSession_.reset();
    cursorMailbox_->activate(std::nullopt);
    cursorShapeMailbox_->activate(std::nullopt);
    endBrightnessPacing();
    setHasPicture(false);
    setConnecting(false);
    monitor_.disconnected(session, now());
    updateMonitor(false, true);
}

// The completion is used exactly once here: called with an error when the frame is refused,
// otherwise handed to the renderer along with the frame.
void ViewerModel::frameArrived(const SessionID& session, codec::TileUpdate update,
                               ViewerEngine::RenderCompletion completion) {
    // A frame still queued when the service stopped must not bring the picture window back.
    if (!serviceRunning_ || rendererSession_ != session || !renderer_) {
        completion(sessionEndedError());
        return;
    }
    if (!monitor_.hasPicture()) {
        setHasPicture(true);
        setConnecting(false);
        // Recorded before updateMonitor(), which derives the phase, the display's power and the
        // standby timer from it.
        monitor_.receivedPicture(session);
        updateMonitor(true, false);
        // The picture window is shown before the waiting screen is hidden, so one of them covers
        // the desktop throughout. The argument is false while the controls window is open.
        renderer_->show(!monitor_.controlsVisible());
        monitorScreen_->hide();
    }
    renderer_->display(std::move(update), std::move(completion));
}

void ViewerModel::applyCursorPosition(const SessionID& session) {
    // Checked before taking: a block left over from an earlier session must not consume a value
    // that belongs to the current one.
    if (rendererSession_ != session) return;
    auto position = cursorMailbox_->take(true);
    if (position && renderer_) renderer_->moveCursor(*position);
}

void ViewerModel::applyCursorShape(const SessionID& session) {
    if (rendererSession_ != session) return;
    // May be empty, as when an earlier block already took the newest image.
    auto payload = cursorShapeMailbox_->take(true);
    if (!payload) return;
    // An image that does not decode is dropped without a word; the session goes on.
    auto shape = link::CursorShape::fromData(*payload);
    if (shape && renderer_) renderer_->setCursor(shape->cursor());
}

void ViewerModel::engineStatus(const std::string& text) {
    // Texts that arrive after stop() are dropped, so they do not replace the status already shown.
    if (serviceRunning_) setStatus(text);
}

void ViewerModel::engineListening(bool listening) {
    // Not tied to serviceRunning_, so the flag can still turn false when the engine reports it
    // after stop().
    setListening(listening);
}

}  // namespace morvane::viewer::model
