/*
 * Builds the model's parts, runs the GPU self-check and decides when the engine listens. A running
 * service, a passed check and the cable addresses meet in reconcile(), which configures or stops
 * the engine, so they may arrive in any order. Installed handlers reach the model through a weak
 * token, and the results of the check are posted to the main queue. Published values go through
 * setters that store first and signal only on a change.
 */
#include "viewer/model/viewer_model.h"

#include "link/product_identity.h"
#include "viewer/display_events.h"

#include <exception>
#include <functional>
#include <utility>

namespace morvane::viewer::model {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

std::string productLine() {
    return link::ProductIdentity::name() + " Viewer " + link::ProductIdentity::version();
}

}  // namespace

// Rethrowing is the way to read the message inside the pointer, which must not be null. Something
// thrown that is no std::exception gets the fixed sentence.
std::string ViewerModel::errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Unknown error.";
    }
}

ViewerModel::ViewerModel(ViewerModelServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), self_(std::make_shared<ViewerModel*>(this)) {
    discoveryDiagnostic_ = "Checking cable interfaces…";
    gpuCheck_ = "Checking GPU pixel reconstruction…";
    status_ = "Checking the GPU, then listening automatically…";
    powerDiagnostic_ =
        "The iMac stays awake while Viewer runs. Without a signal, the screen goes dark after one minute.";
    focusDiagnostic_ = "Focus taken from the display: 0.";

    // The engine takes the model's own queue, whatever the engine services held before, so this
    // must precede create().
    services_.engine.mainQueue = services_.mainQueue;
    engine_ = ViewerEngine::create(services_.engine);
    // The mailboxes start without a token: every value is dropped until a session opens them.
    links_ = services_.makeLinks();
    presentation_ = services_.makePresentation();
    brightness_ = services_.makeBrightness();
    power_ = services_.makePower(brightness_);
    keepAwake_ = power_->keepAwake();
    monitorScreen_ = services_.makeWaitingScreen(presentation_);

    monitorScreen_->setOnEscape(whileAlive(self_, &ViewerModel::callOpenControls));
    power_->setReport(whileAlive(self_, &ViewerModel::setPowerDiagnostic));
    presentation_->setOnReport(whileAlive(self_, &ViewerModel::setFocusDiagnostic));
    // Both watches are optional. Their tokens are kept in members because a watch ends when its
    // token is released.
    if (services_.watchScreensWake)
        wakeObserver_ = services_.watchScreensWake(whileAlive(self_, &ViewerModel::screensWoke));
    if (services_.watchLocalActivity)
        localActivityMonitor_ = services_.watchLocalActivity(whileAlive(self_, &ViewerModel::localActivity));

    startGPUCheck();
    installEngineCallbacks();
    // This already calls reconcile(), which does nothing yet: the service is not running and the
    // engine has not been configured.
    subscribeToLinks();
}

ViewerModel::~ViewerModel() {
    if (standbyTimer_) standbyTimer_->cancel();
    if (brightnessStep_) brightnessStep_->cancel();
    if (brightnessSettleWrite_) brightnessSettleWrite_->cancel();
    wakeObserver_.reset();
    localActivityMonitor_.reset();
    // The link monitor is held by shared pointer and can outlive the model, so its handlers are
    // taken out.
    links_->setChoicesHandler(nullptr);
    links_->setDiagnosticHandler(nullptr);
}

void ViewerModel::startGPUCheck() {
    // The block captures copies and weak handlers, not the model itself, since it runs on the
    // check queue and may still be running when the model is gone.
    services_.checkQueue->async([passed = whileAlive(self_, &ViewerModel::gpuCheckPassed),
                                 failed = whileAlive(self_, &ViewerModel::gpuCheckFailed),
                                 main = services_.mainQueue, block = services_.blockDecoderCheck,
                                 large = services_.largeUpdatesCheck, texture = services_.textureCheck] {
        std::string blockLine, largeLine, textureLine;
        try {
            // The first check that fails ends the sequence.
            blockLine = block();
            largeLine = large();
            textureLine = texture();
        } catch (...) {
            main->async(std::bind_front(failed, errorText(std::current_exception())));
            return;
        }
        // The report order differs from the run order: texture, block, large.
        main->async(std::bind_front(passed, textureLine + "\n" + blockLine + "\n" + largeLine));
    });
}

void ViewerModel::gpuCheckPassed(const std::string& lines) {
    setGPUCheck(productLine() + "\n" + lines);
    // Must be set before reconcile(), which reads it. If start() came first, listening begins
    // here; otherwise start() begins it.
    setGPUReady(true);
    reconcile();
}

void ViewerModel::gpuCheckFailed(const std::string& error) {
    setGPUFailed(true);
    setGPUCheck(productLine() + "\nGPU decoder check failed: " + error);
    // Set whether or not the service runs: listening never starts in this run.
    setStatus("Display check failed. Open Help, expand Display check, then copy the result.");
    monitorScreen_->setProblem(std::string(gpuProblem));
}

void ViewerModel::subscribeToLinks() {
    links_->setChoicesHandler(
        whileAlive(self_, [](ViewerModel& model, const std::vector<link::WiredAddress>& choices) {
            model.setAddresses(choices);
            model.reconcile();
        }));
    links_->setDiagnosticHandler(whileAlive(self_, &ViewerModel::setDiscoveryDiagnostic));
    // A subscription starts with the current values.
    setAddresses(links_->choices());
    reconcile();
    setDiscoveryDiagnostic(links_->diagnostic());
}

// configured_ records that the engine was given a configuration, so it is stopped once and not on
// every later call. With the service started and the check pending, neither branch runs; when the
// check passes, configure() gets the addresses, and each later link event passes the list again.
void ViewerModel::reconcile() {
    if (serviceRunning_ && gpuReady_) {
        configured_ = true;
        engine_->configure(addresses_, true);
    } else if (configured_) {
        configured_ = false;
        engine_->stop();
    }
}

void ViewerModel::start() {
    if (serviceRunning_) return;
    serviceRunning_ = true;
    power_->start();
    monitor_.start(now());
    updateMonitor(true, true);
    reconcile();
}

void ViewerModel::stop(std::function<void()> completion) {
    // Cleared first: session starts, frames and status texts still queued test this flag and are
    // turned away. With configured_ cleared too, a later reconcile() does not stop the engine a
    // second time.
    serviceRunning_ = false;
    configured_ = false;
    setHasPicture(false);
    setConnecting(false);
    monitor_ = MonitorStandby();
    if (standbyTimer_) standbyTimer_->cancel();
    standbyTimer_.reset();
    power_->stop();
    // The token stays until the engine's own session end arrives; frames queued until then fail.
    if (renderer_) renderer_->close();
    monitorScreen_->close();
    presentation_->setFullscreen(false);
    engine_->stop(std::move(completion));
}

void ViewerModel::refresh() {
    links_->refresh();
}

void ViewerModel::setKeepAwake(bool keepAwake) {
    if (keepAwake != keepAwake_) {
        keepAwake_ = keepAwake;
        emit keepAwakeChanged();
    }
    power_->setKeepAwake(keepAwake);
}

QString ViewerModel::supportDetails() const {
    QStringList parts;
    // The renderer is kept between sessions, so it is described only while a session holds it.
    parts << status_ << discoveryDiagnostic_ << powerDiagnostic_ << focusDiagnostic_
          << QString("Keep iMac awake: ") + (keepAwake_ ? "true" : "false") << gpuCheck_
          << (renderer_ && rendererSession_ ? text(renderer_->diagnosticDescription())
                                            : QString("No active renderer."))
          << text(DisplayEvents::shared().report());
    return parts.join('\n');
}

void ViewerModel::callOpenControls() {
    // The copy keeps the function alive if it replaces openControls_ while it runs.
    auto callback = openControls_;
    if (callback) callback();
}

QStringList ViewerModel::addresses() const {
    QStringList list;
    for (const auto& address : addresses_)
        list << text(address.label());
    return list;
}

void ViewerModel::setAddresses(std::vector<link::WiredAddress> addresses) {
    // Compares ids by position, so [a, b] becoming [b, a] counts as a change. Unequal sizes skip
    // the loop, which keeps the index inside the old list. The new list is stored even when the
    // ids match, without a signal.
    bool changed = addresses.size() != addresses_.size();
    for (std::size_t i = 0; !changed && i < addresses.size(); ++i)
        changed = addresses[i].id() != addresses_[i].id();
    addresses_ = std::move(addresses);
    if (changed) emit addressesChanged();
}

void ViewerModel::setListening(bool value) {
    publish(listening_, value, &ViewerModel::listeningChanged);
}
void ViewerModel::setGPUReady(bool value) {
    publish(gpuReady_, value, &ViewerModel::gpuReadyChanged);
}
void ViewerModel::setGPUFailed(bool value) {
    publish(gpuFailed_, value, &ViewerModel::gpuFailedChanged);
}
void ViewerModel::setHasPicture(bool value) {
    publish(hasPicture_, value, &ViewerModel::hasPictureChanged);
}
void ViewerModel::setConnecting(bool value) {
    publish(connecting_, value, &ViewerModel::connectingChanged);
}
void ViewerModel::setDiscoveryDiagnostic(const std::string& value) {
    // Converted first, since publish() needs field and value of one type.
    publish(discoveryDiagnostic_, text(value), &ViewerModel::discoveryDiagnosticChanged);
}
void ViewerModel::setGPUCheck(const std::string& value) {
    publish(gpuCheck_, text(value), &ViewerModel::gpuCheckChanged);
}
void ViewerModel::setStatus(const std::string& value) {
    publish(status_, text(value), &ViewerModel::statusChanged);
}
void ViewerModel::setPowerDiagnostic(const std::string& value) {
    publish(powerDiagnostic_, text(value), &ViewerModel::powerDiagnosticChanged);
}
void ViewerModel::setFocusDiagnostic(const std::string& value) {
    publish(focusDiagnostic_, text(value), &ViewerModel::focusDiagnosticChanged);
}

}  // namespace morvane::viewer::model
