#pragma once

#include "link/cable_address.h"
#include "link/cursor_position.h"
#include "link/latest_value_mailbox.h"
#include "viewer/model/viewer_model_services.h"
#include "viewer/monitor_standby.h"
#include "viewer/session_id.h"
#include "viewer/viewer_engine.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::viewer::model {

// The Viewer's one application model. It owns the session engine, the standby state, the covering
// presentation, power and backlight control, the waiting screen and the link monitor; publishes what
// the controls window and the tray menu show; and turns the engine's session events into pictures,
// the remote pointer, backlight changes and the display's standby.
//
// Thread: all of its state lives on the main thread, and every operation is called there. The
// engine's callbacks hop to the main queue; every main-thread step of a session event first checks
// that its session is the model's current one (the session token), so nothing of an ended session
// reaches the next.
//
// Lifetime: one per process, made before the event loop runs. Every callback it installs holds it
// weakly and does nothing once it is gone (a frame's completion then fails).
class ViewerModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY addressesChanged)
    Q_PROPERTY(QString discoveryDiagnostic READ discoveryDiagnostic NOTIFY discoveryDiagnosticChanged)
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)
    Q_PROPERTY(QString gpuCheck READ gpuCheck NOTIFY gpuCheckChanged)
    Q_PROPERTY(bool gpuReady READ gpuReady NOTIFY gpuReadyChanged)
    Q_PROPERTY(bool gpuFailed READ gpuFailed NOTIFY gpuFailedChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY hasPictureChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString powerDiagnostic READ powerDiagnostic NOTIFY powerDiagnosticChanged)
    Q_PROPERTY(QString focusDiagnostic READ focusDiagnostic NOTIFY focusDiagnosticChanged)
    Q_PROPERTY(bool keepAwake READ keepAwake WRITE setKeepAwake NOTIFY keepAwakeChanged)
    Q_PROPERTY(QString supportDetails READ supportDetails)

  public:
    // Waiting-screen problem once the GPU self-check has failed.
    static constexpr const char* gpuProblem = "Open Controls with Escape to check this display’s GPU.";
    static constexpr const char* sessionEnded = "Viewer session has ended.";
    static constexpr const char* viewerStopped = "Viewer stopped.";
    static constexpr std::chrono::milliseconds standbyTick{250};
    static constexpr std::chrono::milliseconds standbyLeeway{20};
    static constexpr std::chrono::milliseconds brightnessPacing{50};
    static constexpr std::chrono::milliseconds brightnessSettleDelay{300};
    static constexpr int brightnessMaximumRetries = 5;

    // Builds everything and starts the GPU self-check on the services' check queue.
    explicit ViewerModel(ViewerModelServices services, QObject* parent = nullptr);
    ~ViewerModel() override;
    ViewerModel(const ViewerModel&) = delete;
    ViewerModel& operator=(const ViewerModel&) = delete;

    // Starts the service once; later calls do nothing.
    Q_INVOKABLE void start();
    // Stops the service; the completion runs on the main queue once the engine has stopped.
    void stop(std::function<void()> completion);
    // "Show Display": ends standby and brings the picture or the waiting screen back.
    Q_INVOKABLE void showDisplay();
    // The controls window was shown (true) or hidden (false).
    Q_INVOKABLE void controlsVisible(bool visible);
    // Examines the cable interfaces again at once.
    Q_INVOKABLE void refresh();

    QStringList addresses() const;
    const std::vector<link::WiredAddress>& addressList() const { return addresses_; }
    QString discoveryDiagnostic() const { return discoveryDiagnostic_; }
    bool listening() const { return listening_; }
    QString gpuCheck() const { return gpuCheck_; }
    bool gpuReady() const { return gpuReady_; }
    bool gpuFailed() const { return gpuFailed_; }
    bool hasPicture() const { return hasPicture_; }
    bool connecting() const { return connecting_; }
    QString status() const { return status_; }
    QString powerDiagnostic() const { return powerDiagnostic_; }
    QString focusDiagnostic() const { return focusDiagnostic_; }
    bool keepAwake() const { return keepAwake_; }
    void setKeepAwake(bool keepAwake);
    // The diagnostics text of the support report, read at the moment of the request.
    QString supportDetails() const;

    // The controls window's two entry points; set by the application.
    void setOpenControls(std::function<void()> callback) { openControls_ = std::move(callback); }
    void setHideControls(std::function<void()> callback) { hideControls_ = std::move(callback); }

    const std::shared_ptr<ViewerEngine>& engine() const { return engine_; }
    const MonitorStandby& standby() const { return monitor_; }

  signals:
    void addressesChanged();
    void discoveryDiagnosticChanged();
    void listeningChanged();
    void gpuCheckChanged();
    void gpuReadyChanged();
    void gpuFailedChanged();
    void hasPictureChanged();
    void connectingChanged();
    void statusChanged();
    void powerDiagnosticChanged();
    void focusDiagnosticChanged();
    void keepAwakeChanged();

  private:
    using Alive = std::weak_ptr<ViewerModel*>;
    using CursorMailbox = link::LatestValueMailbox<SessionID, link::CursorPosition>;
    using ShapeMailbox = link::LatestValueMailbox<SessionID, std::vector<std::uint8_t>>;

    // A handler over the model's token: it calls `step` (a member function, or a callable taking the
    // model first) with the handler's arguments while the model lives, and does nothing once it is
    // gone. Copies may travel to other threads; it is called on the main thread, where the model lives.
    template <typename Step>
    static auto whileAlive(Alive alive, Step step) {
        return [alive = std::move(alive), step = std::move(step)](auto&&... arguments) {
            if (auto model = alive.lock())
                std::invoke(step, **model, std::forward<decltype(arguments)>(arguments)...);
        };
    }
    // The sentence of a failure, as the user sees it.
    static std::string errorText(std::exception_ptr error);
    double now() const { return services_.uptime(); }
    void startGPUCheck();
    void gpuCheckPassed(const std::string& lines);
    void gpuCheckFailed(const std::string& error);
    void installEngineCallbacks();
    void subscribeToLinks();
    void reconcile();
    void callOpenControls();

    // Standby and display wiring.
    void updateMonitor(bool wake, bool present);
    void standbyTicked();
    void screensWoke();
    void localActivity();

    // Session events, on the main thread.
    void sessionStarted(const SessionID& session);
    void sessionStopped(const SessionID& session);
    void frameArrived(const SessionID& session, codec::TileUpdate update,
                      ViewerEngine::RenderCompletion completion);
    void applyCursorPosition(const SessionID& session);
    void applyCursorShape(const SessionID& session);
    void engineStatus(const std::string& text);
    void engineListening(bool listening);

    // Backlight pacing.
    void brightnessArrived(const SessionID& session, double level);
    void applyBrightness();
    void settleBrightness(double level, const SessionID& session, std::uint64_t written);
    // A session's end (or the start of the next) drops its target, retries and settle write.
    void endBrightnessPacing();

    // Setters of the published values, each notifying on a change.
    template <typename T>
    void publish(T& field, T value, void (ViewerModel::*changed)()) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*changed)();
    }
    void setAddresses(std::vector<link::WiredAddress> addresses);
    void setDiscoveryDiagnostic(const std::string& text);
    void setListening(bool value);
    void setGPUCheck(const std::string& text);
    void setGPUReady(bool value);
    void setGPUFailed(bool value);
    void setHasPicture(bool value);
    void setConnecting(bool value);
    void setStatus(const std::string& text);
    void setPowerDiagnostic(const std::string& text);
    void setFocusDiagnostic(const std::string& text);

    ViewerModelServices services_;
    std::shared_ptr<ViewerModel*> self_;

    std::vector<link::WiredAddress> addresses_;
    QString discoveryDiagnostic_;
    bool listening_ = false;
    QString gpuCheck_;
    bool gpuReady_ = false;
    bool gpuFailed_ = false;
    bool hasPicture_ = false;
    bool connecting_ = false;
    QString status_;
    QString powerDiagnostic_;
    QString focusDiagnostic_;
    bool keepAwake_ = true;

    std::function<void()> openControls_;
    std::function<void()> hideControls_;
    std::shared_ptr<ViewerEngine> engine_;
    MonitorStandby monitor_;
    std::shared_ptr<ModelPresentation> presentation_;
    std::shared_ptr<ModelBrightness> brightness_;
    std::shared_ptr<ModelPower> power_;
    std::shared_ptr<ModelWaitingScreen> monitorScreen_;
    std::shared_ptr<ModelTimer> standbyTimer_;

    // Backlight pacing: the newest level not yet written, whether a step is scheduled, failed writes
    // of the current target, and the last level written, for its settle write.
    std::optional<double> brightnessTarget_;
    bool brightnessPaced_ = false;
    int brightnessRetries_ = 0;
    std::optional<double> brightnessSettle_;
    std::shared_ptr<ModelTimer> brightnessStep_;
    std::shared_ptr<ModelTimer> brightnessSettleWrite_;

    std::shared_ptr<void> wakeObserver_;
    std::shared_ptr<void> localActivityMonitor_;
    std::unique_ptr<ModelRenderer> renderer_;
    std::optional<SessionID> rendererSession_;
    std::shared_ptr<CursorMailbox> cursorMailbox_ = std::make_shared<CursorMailbox>();
    std::shared_ptr<ShapeMailbox> cursorShapeMailbox_ = std::make_shared<ShapeMailbox>();
    bool serviceRunning_ = false;
    bool configured_ = false;
    std::shared_ptr<ModelLinks> links_;
};

}  // namespace morvane::viewer::model
