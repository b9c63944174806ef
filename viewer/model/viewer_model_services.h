#pragma once

#include "platform/dispatch/queue.h"
#include "viewer/engine_services.h"
#include "viewer/model/model_links.h"
#include "viewer/model/model_scheduler.h"
#include "viewer/seams/model_brightness.h"
#include "viewer/seams/model_power.h"
#include "viewer/seams/model_presentation.h"
#include "viewer/seams/model_renderer.h"
#include "viewer/seams/model_waiting_screen.h"

#include <functional>
#include <memory>
#include <string>

namespace morvane::viewer::model {

// The seams the model drives, implemented by the display and power classes.
using seams::ModelBrightness;
using seams::ModelPower;
using seams::ModelPresentation;
using seams::ModelRenderer;
using seams::ModelWaitingScreen;

// Everything the Viewer model is built from, each behind the small interface the model uses, so that
// tests put fakes, fake timers and a clock of their own in place. The application fills it with the
// real windows, power management, backlight and link monitor.
struct ViewerModelServices {
    // A watch that lasts as long as the returned token is held.
    using Watch = std::function<std::shared_ptr<void>(std::function<void()> handler)>;
    using Check = std::function<std::string()>;

    // Where the model's state lives: the application's main queue.
    std::shared_ptr<platform::dispatch::Queue> mainQueue;
    // The engine is made from these (their main queue is the one above).
    EngineServices engine;
    std::function<std::shared_ptr<ModelLinks>()> makeLinks;
    std::function<std::shared_ptr<ModelPresentation>()> makePresentation;
    std::function<std::shared_ptr<ModelBrightness>()> makeBrightness;
    std::function<std::shared_ptr<ModelPower>(const std::shared_ptr<ModelBrightness>&)> makePower;
    std::function<std::shared_ptr<ModelWaitingScreen>(const std::shared_ptr<ModelPresentation>&)>
        makeWaitingScreen;
    // One session's renderer on the default screen; throws when none can be made.
    std::function<std::unique_ptr<ModelRenderer>(const std::shared_ptr<ModelPresentation>&)> makeRenderer;
    // The screens woke from display sleep.
    Watch watchScreensWake;
    // A key or a left mouse button was pressed in the application; the event goes on unchanged.
    Watch watchLocalActivity;
    // Lets the system pointer show at once, without waiting for the mouse to move.
    std::function<void()> revealPointer;
    // The three GPU self-checks, run in this order on `checkQueue`: each returns its verdict line or
    // throws.
    Check blockDecoderCheck;
    Check largeUpdatesCheck;
    Check textureCheck;
    std::shared_ptr<platform::dispatch::Queue> checkQueue;
    // System uptime in seconds.
    std::function<double()> uptime;
    std::shared_ptr<ModelScheduler> scheduler;
};

}  // namespace morvane::viewer::model
