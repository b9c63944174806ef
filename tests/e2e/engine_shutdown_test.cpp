// The engine with the real cable services leaves nothing open behind it: after a session that the
// Host finished, or one that the engine's stop ended midway, every listener, discovery socket,
// session connection and cursor socket it made is closed once the engine is released.

#include "tests/e2e/engine_sides.h"
#include "tests/support/open_descriptors.h"
#include "tools/host_session.h"

#include "platform/dispatch/main_queue.h"
#include "viewer/engine_services.h"
#include "viewer/viewer_engine.h"

#include <gtest/gtest.h>

#include <atomic>

namespace morvane::engine_e2e {
namespace {

using namespace std::chrono_literals;

int viewerThatStops(const link::WiredAddress& link, bool midSession) {
    auto main = platform::dispatch::LoopMainQueue::create();
    const int baseline = testing::openDescriptorCount();
    {
        auto engine = viewer::ViewerEngine::create(viewer::EngineServices::cable(main));
        std::atomic<int> stops{0};
        std::atomic<int> frames{0};
        viewer::ViewerEngine::Callbacks callbacks;
        callbacks.onStop = [&](const viewer::SessionID&) {
            ++stops;
            main->async([] {});  // wakes the main loop to look again
        };
        callbacks.render = [&](const viewer::SessionID&, codec::TileUpdate,
                               viewer::ViewerEngine::RenderCompletion completion) {
            ++frames;
            completion(nullptr);
            main->async([] {});
        };
        engine->setCallbacks(std::move(callbacks));
        engine->configure({link}, true);
        if (midSession) {
            CHILD_REQUIRE(main->runUntil([&] { return frames.load() >= 3; }, 60s), 10);
        } else {
            CHILD_REQUIRE(main->runUntil([&] { return stops.load() == 1; }, 60s), 10);
            CHILD_REQUIRE(frames.load() == 5, 11);
        }
        bool stopped = false;
        engine->stop([&] { stopped = true; });
        CHILD_REQUIRE(main->runUntil([&] { return stopped; }, 10s), 12);
        CHILD_REQUIRE(stops.load() == 1, 14);
        // Let the listeners finish cancelling on the engine queue before it goes.
        engine->queue()->sync([] {});
    }
    CHILD_REQUIRE(testing::waitForDescriptorCount(baseline, 5s), 13);
    return 0;
}

int hostOf(const link::WiredAddress& link, std::uint64_t frames) {
    tools::HostDriverOptions options;
    options.width = 256;
    options.height = 128;
    options.frames = frames;
    const auto report = hostSession(link, options);
    CHILD_REQUIRE(report.has_value(), 30);
    if (frames == 5) CHILD_REQUIRE(report->closeReason == "Host finished.", 31);
    return 0;
}

TEST(EngineShutdown, NothingStaysOpenAfterASessionAndAStop) {
    MORVANE_SKIP_WITHOUT_ROOT();
    testing::CablePair pair;
    const auto viewerLink = linkOf(pair.a(), true);
    const auto hostLink = linkOf(pair.b(), true);
    for (bool midSession : {false, true}) {
        auto viewer = testing::spawnInNamespace(pair.a().namespaceName,
                                                [&] { return viewerThatStops(viewerLink, midSession); });
        auto host = testing::spawnInNamespace(pair.b().namespaceName,
                                              [&] { return hostOf(hostLink, midSession ? 1'000'000 : 5); });
        EXPECT_TRUE(host.wait(90s).succeeded()) << "host: " << host.wait() << ", mid-session " << midSession;
        EXPECT_TRUE(viewer.wait(90s).succeeded())
            << "viewer: " << viewer.wait() << ", mid-session " << midSession;
    }
}

}  // namespace
}  // namespace morvane::engine_e2e
