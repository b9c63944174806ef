// Construction, the GPU verdict, listening, start and stop, keep-awake and the support details.

#include "tests/viewer/model/model_fakes.h"

#include "link/product_identity.h"
#include "viewer/display_events.h"

#include <QVariant>

namespace morvane::viewer::model::testing {
namespace {

using Model = ModelFixture;

std::string str(const QString& text) {
    return text.toStdString();
}

// Counts the emissions of one signal.
template <typename Signal>
std::shared_ptr<int> spy(ViewerModel& model, Signal signal) {
    // Shared with the connected lambda, so the counter stays valid for as long as either the test
    // or the connection needs it. A connection without a receiver object calls the lambda
    // directly, so the count is right as soon as the signal has been emitted.
    auto count = std::make_shared<int>(0);
    QObject::connect(&model, signal, [count] { ++*count; });
    return count;
}

TEST_F(Model, StartsWithItsOwnTextsAndTheStoredKeepAwakeChoice) {
    // Set before make, because the model reads the stored choice while it is built.
    storedKeepAwake = false;
    auto& model = make();
    EXPECT_EQ(str(model.gpuCheck()), "Checking GPU pixel reconstruction…");
    EXPECT_EQ(str(model.status()), "Checking the GPU, then listening automatically…");
    EXPECT_EQ(
        str(model.powerDiagnostic()),
        "The iMac stays awake while Viewer runs. Without a signal, the screen goes dark after one minute.");
    EXPECT_EQ(str(model.focusDiagnostic()), "Focus taken from the display: 0.");
    // The link monitor's current values arrive with the subscription.
    EXPECT_EQ(str(model.discoveryDiagnostic()), "Cable interfaces: none.");
    EXPECT_FALSE(model.keepAwake());
    EXPECT_FALSE(model.gpuReady() || model.gpuFailed() || model.listening() || model.hasPicture() ||
                 model.connecting());
    // Nothing is shown before start().
    EXPECT_TRUE(calls.lines.empty());

    // A report replaces the opening text at once, even before start.
    power->report("Display sleep failed.");
    presentation->report("Focus taken from the display: 2.");
    EXPECT_EQ(str(model.powerDiagnostic()), "Display sleep failed.");
    EXPECT_EQ(str(model.focusDiagnostic()), "Focus taken from the display: 2.");
}

struct Verdict {
    const char* name;
    // An empty optional means that this check passes.
    std::optional<std::string> blockError, largeError, textureError;
    // Expected runs in the order block, large, texture: a failure keeps the later checks from
    // running, so they stay at 0.
    int blockRuns, largeRuns, textureRuns;
};

class GPUVerdict : public ModelFixture, public ::testing::WithParamInterface<Verdict> {};

TEST_P(GPUVerdict, FirstFailureEndsTheChecksAndListeningNeverStarts) {
    const auto& verdict = GetParam();
    blockCheck.error = verdict.blockError;
    largeCheck.error = verdict.largeError;
    textureCheck.error = verdict.textureError;
    auto& model = make();
    // An address is there before start, so that only the failed verdict can be what holds
    // listening back.
    links->publish({EngineFakes::link6(1)});
    model.start();
    runChecks();

    EXPECT_EQ(blockCheck.runs, verdict.blockRuns);
    EXPECT_EQ(largeCheck.runs, verdict.largeRuns);
    EXPECT_EQ(textureCheck.runs, verdict.textureRuns);
    // Picks the first error in the order the checks run, which is the one the model has to show.
    auto error = verdict.blockError   ? verdict.blockError
                 : verdict.largeError ? verdict.largeError
                                      : verdict.textureError;
    auto product = link::ProductIdentity::name() + " Viewer " + link::ProductIdentity::version();
    EXPECT_TRUE(model.gpuFailed());
    EXPECT_FALSE(model.gpuReady());
    EXPECT_EQ(str(model.gpuCheck()), product + "\nGPU decoder check failed: " + *error);
    EXPECT_EQ(str(model.status()),
              "Display check failed. Open Help, expand Display check, then copy the result.");
    EXPECT_EQ(screen->problem, std::optional<std::string>(ViewerModel::gpuProblem));
    // A change of addresses normally starts listeners; after a failed verdict it must not.
    links->publish({EngineFakes::link6(1), EngineFakes::link6(2)});
    settle();
    EXPECT_TRUE(engineFakes.listeners.empty());
}

// A failing block check gives runs of 1, 0 and 0; a failing large check gives 1, 1 and 0. Only the
// texture row reaches all three.
INSTANTIATE_TEST_SUITE_P(
    Checks, GPUVerdict,
    ::testing::Values(Verdict{"Block", "GPU block check failed: pixel 3 differs.", {}, {}, 1, 0, 0},
                      Verdict{"Large", {}, "GPU large-update check failed: tile 7 differs.", {}, 1, 1, 0},
                      Verdict{"Texture", {}, {}, "This GPU does not support BC texture sampling.", 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Model, PassedCheckBeforeStartWaitsForStartThenListensAtOnce) {
    auto& model = make();
    links->publish({EngineFakes::link6(1)});
    auto ready = spy(model, &ViewerModel::gpuReadyChanged);
    // The verdict arrives before start: the texts and the ready state are published, but neither a
    // listener nor a window appears until start is called.
    runChecks();
    EXPECT_EQ(*ready, 1);
    EXPECT_TRUE(model.gpuReady());
    EXPECT_EQ(str(model.gpuCheck()),
              link::ProductIdentity::name() + " Viewer " + link::ProductIdentity::version() +
                  "\nBC texture check passed: BC7 and BC1.\nGPU block check passed: 260 x "
                  "132.\nGPU large-update check passed: 1280 x 720.");
    EXPECT_TRUE(engineFakes.listeners.empty());
    EXPECT_TRUE(calls.lines.empty());

    model.start();
    settle();
    // Start finds both the passed verdict and the address that came earlier, so it needs no new
    // event to begin listening.
    ASSERT_EQ(engineFakes.listeners.size(), 1u);
    EXPECT_EQ(engineFakes.listeners[0]->link.id(), EngineFakes::link6(1).id());
    EXPECT_TRUE(model.listening());
    EXPECT_EQ(str(model.status()), "Ready. The laptop connects automatically over the cable.");
}

TEST_F(Model, StartBeforeTheVerdictShowsTheWaitingScreenAndListensOnceTheCheckPasses) {
    auto& model = make();
    links->publish({EngineFakes::link6(1)});
    model.start();
    settle();
    // The waiting screen does not depend on the verdict, while listening does.
    EXPECT_TRUE(calls.has("screen show activate"));
    EXPECT_TRUE(engineFakes.listeners.empty());
    EXPECT_EQ(str(model.status()), "Checking the GPU, then listening automatically…");

    runChecks();
    EXPECT_EQ(engineFakes.listeners.size(), 1u);

    // A second start changes nothing.
    calls.clear();
    model.start();
    settle();
    EXPECT_TRUE(calls.lines.empty());
}

TEST_F(Model, EveryAddressListIsHandedToTheEngineWhole) {
    auto& model = running();
    auto changed = spy(model, &ViewerModel::addressesChanged);
    links->publish({EngineFakes::link6(1), EngineFakes::link4(2)});
    settle();
    // One list gives one signal, however many addresses it holds.
    EXPECT_EQ(*changed, 1);
    EXPECT_EQ(model.addresses(), QStringList({QString::fromStdString(EngineFakes::link6(1).label()),
                                              QString::fromStdString(EngineFakes::link4(2).label())}));
    ASSERT_NE(engineFakes.listenerOf(EngineFakes::link4(2)), nullptr);

    // The empty list too: every endpoint goes, and the engine says it waits for the cable.
    links->publish({});
    settle();
    // Exactly one cancel each: the earlier update, which still contained link 6, must not have
    // cancelled its listener.
    EXPECT_EQ(engineFakes.listenerOf(EngineFakes::link6(1))->cancels, 1);
    EXPECT_EQ(engineFakes.listenerOf(EngineFakes::link4(2))->cancels, 1);
    EXPECT_FALSE(model.listening());
    EXPECT_EQ(str(model.status()),
              "Waiting for the cable. Listening starts automatically when its address appears.");
}

TEST_F(Model, StopDuringASessionClosesEverythingAndKeepsTheStatus) {
    auto& model = running();
    auto peer = session();
    frame(peer);
    ASSERT_TRUE(model.hasPicture());
    // A copy, taken while the session runs, to show that neither the stop nor the late session end
    // rewrites the text.
    auto status = model.status();
    calls.clear();

    bool completed = false;
    model.stop([&] {
        // Checked inside the callback, because the peer has to be closed by the time completion is
        // announced and not just at some later point.
        EXPECT_TRUE(peer->closed);
        completed = true;
    });
    EXPECT_FALSE(model.hasPicture() || model.connecting());
    // The exact order matters: power is stopped and the renderer closed before its screen goes,
    // and full screen is left last. All of it happens inside stop, before anything is settled.
    EXPECT_EQ(calls.lines,
              (std::vector<std::string>{"power stop", "renderer 1 close", "screen close", "fullscreen off"}));
    // Completion comes later through the queue and not from within stop, so a caller cannot count
    // on being finished when stop returns.
    EXPECT_FALSE(completed);
    settle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(model.status(), status);
    EXPECT_EQ(model.standby().phase(), Phase::stopped);
    // The engine's session end, delivered after the stop, shows nothing again.
    EXPECT_FALSE(calls.has("screen show activate") || calls.has("screen show quiet"));
    EXPECT_FALSE(calls.has("fullscreen on"));
}

TEST_F(Model, KeepAwakeIsPublishedThenStoredThroughPowerManagement) {
    auto& model = make();
    auto changed = spy(model, &ViewerModel::keepAwakeChanged);
    // Goes through the Qt property by name, so it also covers that the property exists and can be
    // written.
    model.setProperty("keepAwake", false);
    EXPECT_FALSE(model.keepAwake());
    EXPECT_EQ(*changed, 1);
    // Exactly one entry: the choice is handed on once and not echoed back by the change signal.
    EXPECT_EQ(power->stored, std::vector<bool>{false});
}

TEST_F(Model, RefreshAsksTheLinkMonitorAgain) {
    auto& model = make();
    model.refresh();
    EXPECT_EQ(links->refreshes, 1);
}

// The handlers the model gave its windows, power management, link monitor, timers and GPU check
// may still be called once it is gone, and then reach nothing of it.
TEST_F(Model, HandlersItGaveAwayDoNothingOnceItIsGone) {
    // A failing check is the stronger case: if its result still reached the model, it would put a
    // problem on the screen, which is checked below.
    blockCheck.error = "No GPU.";
    make();
    model->start();
    auto timers = scheduler->repeatingTimers();
    ASSERT_EQ(timers.size(), 1u);
    // Copies are taken while the model lives. The fakes may give up or replace their own handlers
    // when it goes, but whoever holds a copy can still call it.
    std::vector<std::function<void()>> handlers{
        screen->onEscape,
        screensWake,
        localActivity,
        timers[0]->handler,
        [report = power->report] { report("Display sleep failed."); },
        [report = presentation->report] { report("Focus taken from the display: 2."); },
        [choices = links->choicesHandler] { choices({EngineFakes::link6(1)}); },
        [diagnostic = links->diagnosticHandler] { diagnostic("Cable interfaces: en1."); }};
    int opened = 0;
    model->setOpenControls([&] { ++opened; });
    model.reset();
    settle();
    // Drops what the destruction itself did, so that any line found later comes from a handler.
    calls.clear();

    runChecks();
    for (auto& handler : handlers)
        handler();
    // The check already handed over still runs; only its result has nowhere to go.
    EXPECT_EQ(blockCheck.runs, 1);
    EXPECT_FALSE(screen->problem);
    EXPECT_TRUE(calls.lines.empty());
    EXPECT_EQ(opened, 0);
}

TEST_F(Model, SupportDetailsJoinTheCurrentValuesInOrder) {
    auto& model = running();
    // Reads the model's values anew at each call, since a session changes the status. Only the
    // renderer part is passed in, because it differs between the two checks.
    auto expected = [&](const std::string& renderer) {
        return str(model.status()) + "\n" + str(model.discoveryDiagnostic()) + "\n" +
               str(model.powerDiagnostic()) + "\n" + str(model.focusDiagnostic()) +
               "\nKeep iMac awake: true\n" + str(model.gpuCheck()) + "\n" + renderer + "\n" +
               DisplayEvents::shared().report();
    };
    EXPECT_EQ(str(model.supportDetails()), expected("No active renderer."));
    session();
    // Read through the property this time, so the getter and the property are both covered.
    EXPECT_EQ(str(model.property("supportDetails").toString()),
              expected("Renderer: fake\nScreen: fake\nPicture: none"));
}

}  // namespace
}  // namespace morvane::viewer::model::testing
