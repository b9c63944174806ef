// The Viewer model's services over the real components.

#include "app/viewer_application.h"

#include "codec/gpu_check.h"
#include "codec/texture_check.h"
#include "link/wired_links.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "viewer/model/dispatch_model_scheduler.h"
#include "viewer/model/local_activity_filter.h"
#include "viewer/model/monitor_controls.h"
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

}  // namespace

// Fills the struct mostly with callbacks, so links, controls and checks are made or run only when
// the model calls for them. The callbacks hold their shared objects by value and keep them alive
// after this function returns.
ViewerModelServices viewerServices(std::shared_ptr<platform::dispatch::Queue> mainQueue) {
    ViewerModelServices services;
    services.mainQueue = mainQueue;
    services.engine = viewer::EngineServices::cable(mainQueue);
    services.makeLinks = [mainQueue] {
        return std::make_shared<WiredLinksSource>(link::WiredLinks::create(mainQueue));
    };
    // Backlight, power management and the screens-did-wake source come from one place.
    auto power =
        std::make_shared<SystemPower>(makeSystemPower(mainQueue, std::make_shared<SettingsUserDefaults>()));
    // This callback and the two below share one `power` object.
    services.makeBrightness = [power] {
        return std::make_shared<MonitorBrightnessControl>(power->brightness);
    };
    services.makePower = [power](const std::shared_ptr<ModelBrightness>&) {
        return std::make_shared<MonitorPowerControl>(power->power);
    };
    // Every call uses the same watcher, so hold one token at a time: releasing any token stops it.
    // The handler is set before the start so that no wake arrives without one.
    services.watchScreensWake = [power](std::function<void()> handler) -> std::shared_ptr<void> {
        auto watcher = power->wakeWatcher;
        watcher->setHandler(std::move(handler));
        watcher->start();
        // The token's deleter holds the watcher, which keeps it alive until it has been stopped.
        return std::shared_ptr<void>(watcher.get(), [watcher](void*) { watcher->stop(); });
    };
    services.watchLocalActivity = watchPresses;
    services.revealPointer = [] {
        // Override cursors form a stack, and one restore removes only the top one. With two set,
        // the loop runs twice and ends when none is left.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    };
    services.blockDecoderCheck = [] { return codec::GPUCheck::runDecoder(); };
    services.largeUpdatesCheck = [] { return codec::GPUCheck::runLargeUpdates(); };
    services.textureCheck = [] { return codec::TextureCheck::runDecoder(); };
    // A serial queue of its own runs its work one piece at a time, apart from the main queue.
    services.checkQueue = platform::dispatch::SerialQueue::create(
        "morvane.gpu-check", platform::dispatch::QualityOfService::userInitiated);
    services.uptime = [] { return platform::dispatch::uptimeSeconds(); };
    services.scheduler = std::make_shared<DispatchModelScheduler>(mainQueue);
    // Comes last, on the filled struct, so anything it sets replaces a value given above.
    addDisplayServices(services);
    return services;
}

}  // namespace morvane::app
