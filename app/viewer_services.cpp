// The Viewer model's services over the real components. The model holds each of them as its seam;
// nothing here adapts one to another.

#include "app/viewer_application.h"

#include "codec/gpu_check.h"
#include "codec/texture_check.h"
#include "link/wired_links.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "viewer/display/monitor_presentation.h"
#include "viewer/display/monitor_screen_controller.h"
#include "viewer/display/renderer.h"
#include "viewer/model/dispatch_model_scheduler.h"
#include "viewer/model/local_activity_filter.h"
#include "viewer/model/monitor_power.h"
#include "viewer/model/settings_user_defaults.h"
#include "viewer/model/system_power.h"
#include "viewer/model/wired_links_source.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

namespace morvane::app {

using namespace viewer::model;

namespace {

// Watches the application's key and left-button presses for as long as the token lives.
std::shared_ptr<void> watchPresses(std::function<void()> handler) {
    auto* filter = new LocalActivityFilter(std::move(handler));
    QCoreApplication::instance()->installEventFilter(filter);
    // The token's deleter undoes the installation. The application object may already be gone when
    // the last copy is dropped; then there is nothing to remove the filter from and it is only
    // deleted.
    return std::shared_ptr<void>(filter, [](void* object) {
        auto* filter = static_cast<LocalActivityFilter*>(object);
        if (auto* application = QCoreApplication::instance()) application->removeEventFilter(filter);
        delete filter;
    });
}

// Backlight, power management and the screens-did-wake source come from one place; power management
// is made over the backlight the model hands it.
void addPower(ViewerModelServices& services) {
    auto power = std::make_shared<SystemPower>(
        makeSystemPower(services.mainQueue, std::make_shared<SettingsUserDefaults>()));
    services.makeBrightness = [power] { return power->brightness; };
    services.makePower = [power](const std::shared_ptr<ModelBrightness>& brightness) {
        return MonitorPower::create(brightness, power->services, power->defaults);
    };
    services.watchScreensWake = [power](std::function<void()> handler) -> std::shared_ptr<void> {
        auto watcher = power->wakeWatcher;
        watcher->setHandler(std::move(handler));
        watcher->start();
        return std::shared_ptr<void>(watcher.get(), [watcher](void*) { watcher->stop(); });
    };
}

// The waiting screen and the picture windows are shown through the one covering presentation. The
// closures keep the real presentation, which the model holds only as its seam; they outlive the
// windows made over it, since the model releases its services last.
void addDisplay(ViewerModelServices& services) {
    auto presentation = std::make_shared<viewer::display::MonitorPresentation>(services.mainQueue);
    services.makePresentation = [presentation] { return presentation; };
    services.makeWaitingScreen = [presentation](const std::shared_ptr<ModelPresentation>&) {
        return std::make_shared<viewer::display::MonitorScreenController>(*presentation);
    };
    services.makeRenderer = [presentation](const std::shared_ptr<ModelPresentation>&) {
        return std::make_unique<viewer::display::Renderer>(*presentation);
    };
}

}  // namespace

ViewerModelServices viewerServices(std::shared_ptr<platform::dispatch::Queue> mainQueue) {
    ViewerModelServices services;
    services.mainQueue = mainQueue;
    services.engine = viewer::EngineServices::cable(mainQueue);
    services.makeLinks = [mainQueue] {
        return std::make_shared<WiredLinksSource>(link::WiredLinks::create(mainQueue));
    };
    addPower(services);
    addDisplay(services);
    services.watchLocalActivity = watchPresses;
    services.revealPointer = [] {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    };
    services.blockDecoderCheck = [] { return codec::GPUCheck::runDecoder(); };
    services.largeUpdatesCheck = [] { return codec::GPUCheck::runLargeUpdates(); };
    services.textureCheck = [] { return codec::TextureCheck::runDecoder(); };
    services.checkQueue = platform::dispatch::SerialQueue::create(
        "morvane.gpu-check", platform::dispatch::QualityOfService::userInitiated);
    services.uptime = [] { return platform::dispatch::uptimeSeconds(); };
    services.scheduler = std::make_shared<DispatchModelScheduler>(mainQueue);
    return services;
}

}  // namespace morvane::app
