/*
 * Runs a Viewer engine on a main loop that the caller drives through runUntil(), and records what
 * the engine reports. The engine's callbacks write into record_ under lock_, and record() hands
 * out copies, so a test can look while other threads go on. Link choices flow from links_ to the
 * engine through the main queue, and frames flow from the engine to render(), which completes them
 * at once or after a delay. stop() ends the engine and has to come before the members go, since
 * the callbacks hold a plain `this`.
 */
#include "tools/viewer_harness.h"

#include "platform/dispatch/timer.h"
#include "tools/raw_tile_picture.h"

#include <cstdio>

namespace morvane::tools {

ViewerHarness::ViewerHarness(ViewerHarnessOptions options)
    : options_(options),
      main_(platform::dispatch::LoopMainQueue::create()),
      display_(platform::dispatch::SerialQueue::create(
          "morvane.test.display", platform::dispatch::QualityOfService::userInteractive)) {
    auto services = viewer::EngineServices::cable(main_);
    // Count every decode, so a test can tell that nothing reached the decoder.
    auto makeDecoder = services.makeDecoder;
    // Every decoder made here shares one counter, held by shared_ptr so that it lives as long as
    // any decoder. The count rises before the decode, so failed ones count too.
    services.makeDecoder = [makeDecoder, decodes = decodes_]() -> viewer::EngineServices::FrameDecoder {
        auto decode = makeDecoder();
        return [decode, decodes](std::span<const std::uint8_t> payload) {
            ++*decodes;
            return decode(payload);
        };
    };
    engine_ = viewer::ViewerEngine::create(std::move(services));
    // callbacks() takes a weak pointer to engine_, so the engine must exist by now.
    engine_->setCallbacks(callbacks());

    links_ = link::WiredLinks::create(main_);
    main_->async([this] {
        auto apply = [this](const std::vector<link::WiredAddress>& choices) {
            {
                // The lock ends before configure(), because lock_ is not recursive and the
                // engine's callbacks take it as well.
                std::lock_guard guard(lock_);
                record_.configured = choices;
            }
            if (!stopped_) engine_->configure(choices, true);
        };
        // The handler is set before the current choices are applied by hand, so a change in
        // between is not lost.
        links_->setChoicesHandler(apply);
        apply(links_->choices());
    });
}

viewer::ViewerEngine::Callbacks ViewerHarness::callbacks() {
    viewer::ViewerEngine::Callbacks callbacks;
    callbacks.status = [this](const std::string& text) {
        if (options_.printStatus) std::fprintf(stderr, "viewer: %s\n", text.c_str());
        std::lock_guard guard(lock_);
        record_.statuses.push_back(text);
    };
    // starts and rendered grow together, so rendered[i] belongs to starts[i]; a session without
    // frames keeps an empty list. The weak pointer keeps the engine from owning itself through its
    // own callback.
    callbacks.onStart = [this, weakEngine = std::weak_ptr(engine_)](const viewer::SessionID& session) {
        {
            std::lock_guard guard(lock_);
            record_.starts.push_back(session);
            record_.rendered.emplace_back();
        }
        auto engine = weakEngine.lock();
        if (engine && options_.reportedBrightness)
            engine->reportBrightness(*options_.reportedBrightness, session);
    };
    callbacks.onStop = [this](const viewer::SessionID& session) {
        std::lock_guard guard(lock_);
        record_.stops.push_back(session);
    };
    callbacks.render = [this](const viewer::SessionID& session, codec::TileUpdate update,
                              viewer::ViewerEngine::RenderCompletion completion) {
        render(session, std::move(update), std::move(completion));
    };
    callbacks.cursor = [this](const viewer::SessionID&, const link::CursorPosition&) {
        std::lock_guard guard(lock_);
        ++record_.cursorPositions;
    };
    callbacks.brightness = [this](const viewer::SessionID&, double level) {
        std::lock_guard guard(lock_);
        record_.brightness.push_back(level);
    };
    return callbacks;
}

void ViewerHarness::render(const viewer::SessionID& session, codec::TileUpdate update,
                           viewer::ViewerEngine::RenderCompletion completion) {
    {
        std::lock_guard guard(lock_);
        // Only frames of the latest session started are recorded; others are still drawn and
        // completed.
        if (!record_.starts.empty() && record_.starts.back() == session)
            record_.rendered.back().push_back(update.id);
        if (options_.keepPicture) applyRawTiles(update, picture_);
    }
    if (options_.renderDelay.count() == 0) {
        completion(nullptr);
        return;
    }
    // The stand-in display: the frame is "presented" after the delay, on another thread.
    auto timer = platform::dispatch::Timer::create(display_);
    // The handler holds its own timer, which keeps it alive after render() returns; the reset once
    // it has fired breaks that cycle. Each frame has its own timer, so its delay counts from its
    // own arrival.
    timer->setHandler([timer, completion]() mutable {
        completion(nullptr);
        timer.reset();
    });
    timer->schedule(options_.renderDelay);
}

ViewerHarness::~ViewerHarness() {
    stop();
    links_.reset();
}

bool ViewerHarness::runUntil(const std::function<bool(const ViewerRecord&)>& predicate,
                             std::chrono::milliseconds timeout) {
    // The predicate sees a copy and runs without the lock, so it may call record() or picture()
    // itself.
    return main_->runUntil([&] { return predicate(record()); }, timeout);
}

ViewerRecord ViewerHarness::record() const {
    std::lock_guard guard(lock_);
    ViewerRecord copy = record_;
    // Decodes are counted outside lock_, so the number is filled in only here.
    copy.decodes = decodes_->load();
    return copy;
}

std::vector<std::uint8_t> ViewerHarness::picture() const {
    std::lock_guard guard(lock_);
    return picture_;
}

void ViewerHarness::stop() {
    if (stopped_) return;
    // Set before the loop runs again below, so a link change handled during the wait does not
    // configure the engine anew.
    stopped_ = true;
    bool done = false;
    engine_->stop([&done] { done = true; });
    main_->runUntil([&] { return done; }, std::chrono::seconds(10));
}

}  // namespace morvane::tools
