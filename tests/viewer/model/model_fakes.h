/*
 * Runs a ViewerModel on a single thread, with posted work and time moving only when a test moves
 * them. ModelFixture hands the model a set of services whose factories return the fakes it also
 * keeps itself, so a test can script results beforehand and inspect effects afterwards. Main-queue
 * and check work collects in ManualQueues, timers fire from FakeScheduler, and settle() shuttles
 * between the engine queue and the main queue until nothing is left. Most visible effects become
 * text lines in one shared Calls log, while values such as cursor moves or brightness writes are
 * kept in the fake or its record.
 */
#pragma once

// Fakes of everything the Viewer model drives, a main queue and timers the test runs by hand, a clock
// the test moves, and the real engine over the engine's own fakes. The test thread is the main thread.

#include "link/brightness_message.h"
#include "tests/viewer/engine_fakes.h"
#include "viewer/model/viewer_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::viewer::model::testing {

using viewer::testing::Bytes;
using viewer::testing::EngineFakes;
using viewer::testing::FakePeer;
using viewer::testing::FramePackets;
using Phase = MonitorStandby::Phase;

// A queue whose work runs only when the test runs it, on the test thread.
class ManualQueue final : public platform::dispatch::Queue {
  public:
    explicit ManualQueue(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    void async(std::function<void()> work) override {
        std::lock_guard guard(lock_);
        work_.push_back(std::move(work));
    }
    // True only while run() is inside an item, so code that asks whether it is on this queue gets
    // no for direct calls from a test body.
    bool isCurrent() const override { return running_; }
    // Nothing here runs this context: run() takes items from work_ alone.
    asio::io_context& context() override { return io_; }

    // Runs work until none is left; returns how many items ran.
    int run() {
        // Items posted by running work are taken in the same call and counted too, so one item
        // that posts a second gives 2. Work that always posts itself again would keep this loop
        // from returning.
        int count = 0;
        for (;;) {
            std::function<void()> next;
            {
                // The lock covers only the pop. The item runs after it is released, because the
                // item may call async() on this same queue and the mutex is not recursive.
                std::lock_guard guard(lock_);
                if (work_.empty()) return count;
                next = std::move(work_.front());
                work_.pop_front();
            }
            running_ = true;
            next();
            running_ = false;
            ++count;
        }
    }
    std::size_t pending() {
        std::lock_guard guard(lock_);
        return work_.size();
    }

  private:
    std::string label_;
    std::mutex lock_;
    std::deque<std::function<void()>> work_;
    bool running_ = false;
    asio::io_context io_;
};

// Main-queue timers on a clock of uptime seconds that only advance() moves.
class FakeScheduler final : public ModelScheduler {
  public:
    // One timer, shared with whoever asked for it. The scheduler keeps only a weak pointer, so
    // dropping the returned pointer stops the timer just as cancel() does.
    struct Entry final : ModelTimer {
        void cancel() override { cancelled = true; }
        double due = 0;
        // Empty for a one-shot timer, which is how advanceTo() and repeatingTimers() tell the two
        // kinds apart.
        std::optional<double> interval;
        // Recorded for tests to read; firing ignores it and happens exactly at the due time.
        double leeway = 0;
        std::function<void()> handler;
        bool cancelled = false;
    };

    std::shared_ptr<ModelTimer> repeating(Duration delay, Duration interval, Duration leeway,
                                          std::function<void()> handler) override {
        auto entry = make(delay, std::move(handler));
        entry->interval = seconds(interval);
        entry->leeway = seconds(leeway);
        return entry;
    }
    std::shared_ptr<ModelTimer> once(Duration delay, std::function<void()> handler) override {
        return make(delay, std::move(handler));
    }

    // Moves the clock to `until`, firing every live timer that falls due on the way, in time order;
    // a released timer counts as cancelled.
    void advanceTo(double until) {
        // Each pass searches afresh for the earliest due timer, since the last handler may have
        // made, cancelled or released timers. With a 0.25 interval first due at 100.25,
        // advanceTo(101) fires at 100.25, 100.5, 100.75 and 101. A repeating interval must be
        // above zero, or the loop ends only once that timer is cancelled.
        for (;;) {
            std::shared_ptr<Entry> next;
            for (auto& weak : entries_) {
                auto entry = weak.lock();
                // The small tolerance lets a timer fire when repeated additions leave its due time
                // a rounding error past the target.
                if (!entry || entry->cancelled || entry->due > until + 1e-9) continue;
                // The strict comparison lets the timer made first win when two are due at the same
                // moment.
                if (!next || entry->due < next->due) next = entry;
            }
            if (!next) break;
            // The clock stands at the timer's due time while its handler runs, so uptime read
            // there is the firing time. The maximum keeps a timer that is already overdue from
            // turning the clock back.
            now = std::max(now, next->due);
            // The timer is rescheduled or retired before its handler runs, so a handler that
            // cancels its own timer has the last word, and a one-shot cannot be picked again.
            if (next->interval) {
                next->due += *next->interval;
            } else {
                next->cancelled = true;
            }
            // Called only after the search loop is over, because a handler may make a timer and so
            // grow entries_. The strong pointer in next keeps the entry alive even if the handler
            // drops the owner's pointer.
            auto handler = next->handler;
            handler();
        }
        now = std::max(now, until);
    }
    void advance(double seconds) { advanceTo(now + seconds); }

    // Live timers that repeat.
    std::vector<std::shared_ptr<Entry>> repeatingTimers() {
        std::vector<std::shared_ptr<Entry>> out;
        for (auto& weak : entries_)
            if (auto entry = weak.lock(); entry && !entry->cancelled && entry->interval) out.push_back(entry);
        return out;
    }

    // Uptime at the start of every test, so absolute times in tests count from here: a 60 second
    // countdown begun at once ends at 160.
    double now = 100;

  private:
    static double seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }
    // The due time is fixed from the clock at creation. A timer made inside a handler therefore
    // counts from that handler's firing time, not from the target of the advance.
    std::shared_ptr<Entry> make(Duration delay, std::function<void()> handler) {
        auto entry = std::make_shared<Entry>();
        entry->due = now + seconds(delay);
        entry->handler = std::move(handler);
        entries_.push_back(entry);
        return entry;
    }
    std::vector<std::weak_ptr<Entry>> entries_;
};

// One log of what every fake was asked to do, in order, so a test can read a whole sequence.
struct Calls {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
    // Compares whole lines: "display on" does not match a logged "display on wake".
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::size_t count(const std::string& line) const {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    void clear() { lines.clear(); }
};

// What one session's renderer was given; it outlives the renderer, which the model releases at the
// session's end.
struct RendererRecord {
    // In display order, and held uncalled: a frame counts as rendered only when the test calls its
    // completion.
    std::vector<ViewerEngine::RenderCompletion> completions;
    std::vector<link::CursorPosition> moves;
    std::vector<double> cursors;
    std::function<void()> onEscape;
};

// Show, display and close go to the shared log under the renderer's number. Cursor moves, cursor
// widths, completions and the escape handler go to the record, where tests can still read them
// after the model has destroyed the renderer.
struct FakeRenderer final : ModelRenderer {
    FakeRenderer(Calls& calls, int number, std::shared_ptr<RendererRecord> record)
        : calls(calls), number(number), record(std::move(record)) {}
    void show(bool activate) override {
        calls.add("renderer " + std::to_string(number) + " show " + (activate ? "activate" : "quiet"));
    }
    void display(codec::TileUpdate update, ViewerEngine::RenderCompletion completion) override {
        calls.add("renderer " + std::to_string(number) + " display " + std::to_string(update.id));
        record->completions.push_back(std::move(completion));
    }
    void close() override { calls.add("renderer " + std::to_string(number) + " close"); }
    void moveCursor(const link::CursorPosition& position) override { record->moves.push_back(position); }
    void setCursor(const link::CursorImage& cursor) override { record->cursors.push_back(cursor.width); }
    std::string diagnosticDescription() const override {
        return "Renderer: fake\nScreen: fake\nPicture: none";
    }
    void setOnEscape(std::function<void()> handler) override { record->onEscape = std::move(handler); }

    Calls& calls;
    int number;
    std::shared_ptr<RendererRecord> record;
};

// Holds the last phase, seconds and problem it was given, and logs only show, hide and close.
struct FakeWaitingScreen final : ModelWaitingScreen {
    explicit FakeWaitingScreen(Calls& calls) : calls(calls) {}
    Phase phase() const override { return phaseValue; }
    void setPhase(Phase value) override {
        phaseValue = value;
        ++writes;
    }
    std::optional<std::int64_t> seconds() const override { return secondsValue; }
    void setSeconds(std::optional<std::int64_t> value) override {
        secondsValue = value;
        ++writes;
    }
    void setProblem(std::optional<std::string> value) override { problem = std::move(value); }
    void show(bool activate) override {
        calls.add(std::string("screen show ") + (activate ? "activate" : "quiet"));
    }
    void hide() override { calls.add("screen hide"); }
    void close() override { calls.add("screen close"); }
    void setOnEscape(std::function<void()> handler) override { onEscape = std::move(handler); }

    Calls& calls;
    Phase phaseValue = Phase::waiting;
    std::optional<std::int64_t> secondsValue = 60;
    std::optional<std::string> problem;
    // Counts calls to setPhase() and setSeconds(), even those that set the same value again, so a
    // test can tell a skipped update from a repeated one. setProblem() is not counted.
    int writes = 0;
    std::function<void()> onEscape;
};

struct FakePresentation final : ModelPresentation {
    explicit FakePresentation(Calls& calls) : calls(calls) {}
    void setFullscreen(bool fullscreen) override {
        calls.add(std::string("fullscreen ") + (fullscreen ? "on" : "off"));
        this->fullscreen = fullscreen;
    }
    void setOnReport(std::function<void(const std::string&)> handler) override {
        report = std::move(handler);
    }
    Calls& calls;
    // Empty until the first setFullscreen() call, which separates never asked from asked for off.
    std::optional<bool> fullscreen;
    std::function<void(const std::string&)> report;
};

// The backlight: each write takes the next scripted result (success when none is left).
struct FakeBrightness final : ModelBrightness {
    std::optional<double> level() const override { return readable; }
    bool setLevel(double value) override {
        // Logged before the result is known, so failed attempts count in written, timed and
        // writes() as well.
        written.push_back(value);
        if (clock) timed.emplace_back(clock(), value);
        bool ok = true;
        // With results {false, true} and a level of 0.5, a write of 0.8 returns false and leaves
        // 0.5, and the next write of 0.8 returns true and makes the level 0.8.
        if (!results.empty()) {
            ok = results.front();
            results.pop_front();
        }
        if (ok) readable = value;
        return ok;
    }
    std::uint64_t writes() const override { return written.size(); }

    // Empty means the level cannot be read; a later successful write fills it again.
    std::optional<double> readable = 0.5;
    std::deque<bool> results;
    std::vector<double> written;
    // With a clock: every write with its time.
    std::function<double()> clock;
    std::vector<std::pair<double, double>> timed;
};

struct FakePower final : ModelPower {
    FakePower(Calls& calls, std::shared_ptr<FakeBrightness> brightness)
        : calls(calls), brightness(std::move(brightness)) {}
    void start() override { calls.add("power start"); }
    void stop() override { calls.add("power stop"); }
    void setDisplayAwake(bool on, bool wake) override {
        calls.add(std::string("display ") + (on ? "on" : "off") + (wake ? " wake" : ""));
    }
    bool keepAwake() const override { return keep; }
    void setKeepAwake(bool value) override {
        keep = value;
        stored.push_back(value);
    }
    void setReport(std::function<void(const std::string&)> handler) override { report = std::move(handler); }
    Calls& calls;
    std::shared_ptr<FakeBrightness> brightness;
    bool keep = true;
    // Values passed to setKeepAwake(), in order. The fixture sets keep directly, so the initial
    // setting does not appear here.
    std::vector<bool> stored;
    std::function<void(const std::string&)> report;
};

struct FakeLinks final : ModelLinks {
    std::vector<link::WiredAddress> choices() const override { return current; }
    std::string diagnostic() const override { return text; }
    void setChoicesHandler(std::function<void(const std::vector<link::WiredAddress>&)> handler) override {
        choicesHandler = std::move(handler);
    }
    void setDiagnosticHandler(std::function<void(const std::string&)> handler) override {
        diagnosticHandler = std::move(handler);
    }
    void refresh() override { ++refreshes; }
    // The list is replaced before the handler runs, so choices() called from inside the handler
    // agrees with its argument. With no handler set, the new list shows only through choices().
    void publish(std::vector<link::WiredAddress> value) {
        current = std::move(value);
        if (choicesHandler) choicesHandler(current);
    }

    std::vector<link::WiredAddress> current;
    std::string text = "Cable interfaces: none.";
    std::function<void(const std::vector<link::WiredAddress>&)> choicesHandler;
    std::function<void(const std::string&)> diagnosticHandler;
    int refreshes = 0;
};

// A check that returns its line or throws its error, counting its runs.
struct FakeCheck {
    std::string line;
    std::optional<std::string> error;
    int runs = 0;
    // The returned function points back at this object, which must outlive it. It reads line and
    // error at each run, so a test can change the outcome up to the moment the check runs.
    ViewerModelServices::Check function() {
        return [this] {
            ++runs;
            if (error) throw link::VarnoError(*error);
            return line;
        };
    }
};

// The model over all the fakes. The GPU check waits on its own queue until runChecks().
class ModelFixture : public ::testing::Test {
  protected:
    // Only stores factories and callbacks; the model is built in make(). Fields these lambdas
    // read, such as rendererError and storedKeepAwake, are looked up when the lambda runs.
    ModelFixture() {
        brightness = std::make_shared<FakeBrightness>();
        ViewerModelServices services;
        services.mainQueue = main;
        services.engine = engineFakes.services(main);
        services.makeLinks = [this] { return links; };
        services.makePresentation = [this] { return presentation; };
        services.makeBrightness = [this] { return brightness; };
        services.makePower = [this](const std::shared_ptr<ModelBrightness>&) {
            power = std::make_shared<FakePower>(calls, brightness);
            power->keep = storedKeepAwake;
            return power;
        };
        services.makeWaitingScreen = [this](const std::shared_ptr<ModelPresentation>&) { return screen; };
        services.makeRenderer =
            [this](const std::shared_ptr<ModelPresentation>&) -> std::unique_ptr<ModelRenderer> {
            // Throws before a record is added, so a failed attempt takes no renderer number.
            if (rendererError) throw link::VarnoError(*rendererError);
            auto record = std::make_shared<RendererRecord>();
            renderers.push_back(record);
            // The size is read after the push, so numbers start at 1 and renderer 1 has its record
            // at renderers[0].
            return std::make_unique<FakeRenderer>(calls, static_cast<int>(renderers.size()), record);
        };
        services.watchScreensWake = [this](std::function<void()> handler) {
            screensWake = std::move(handler);
            // A placeholder token: releasing it does not clear screensWake, so the test can still
            // call the handler.
            return std::make_shared<int>(0);
        };
        services.watchLocalActivity = [this](std::function<void()> handler) {
            localActivity = std::move(handler);
            return std::make_shared<int>(0);
        };
        services.revealPointer = [this] { calls.add("pointer revealed"); };
        services.blockDecoderCheck = blockCheck.function();
        services.largeUpdatesCheck = largeCheck.function();
        services.textureCheck = textureCheck.function();
        services.checkQueue = checkQueue;
        // The model's clock and its timers share one time, so deadlines computed from uptime line
        // up with timer firings.
        services.uptime = [this] { return scheduler->now; };
        services.scheduler = scheduler;
        servicesTemplate = std::move(services);
    }

    // The model goes first, then work left on both queues runs while the fakes it may reach still
    // exist.
    ~ModelFixture() override {
        if (model) {
            model.reset();
            engineFakes.drain();
            main->run();
        }
    }

    // Makes the model (tests may change the fakes first).
    ViewerModel& make() {
        // The services are moved out, so make() works once per test, and changes to
        // servicesTemplate must come before it.
        model = std::make_unique<ViewerModel>(std::move(servicesTemplate));
        engineFakes.engine = model->engine();
        settle();
        return *model;
    }
    void runChecks() {
        // The check's outcome still has to travel to the model, which settle() lets happen.
        checkQueue->run();
        settle();
    }
    // Make, start and pass the GPU check: listening on en1.
    ViewerModel& running() {
        make();
        links->publish({EngineFakes::link6(1)});
        model->start();
        runChecks();
        return *model;
    }
    // Runs the engine queue and the main queue until both are idle.
    void settle() {
        // A round in which the main queue had nothing drains the engine once more and stops only
        // if that posted nothing back. The limit turns endless posting into a test failure instead
        // of a hang. checkQueue is left alone, so a waiting check does not count as work.
        for (int round = 0; round < 20; ++round) {
            engineFakes.drain();
            if (main->run() == 0) {
                engineFakes.drain();
                if (main->pending() == 0) return;
            }
        }
        FAIL() << "the engine and the model keep posting to each other";
    }
    void advance(double seconds) {
        // Every timer due in the span fires before settle() runs, so work a handler posts to the
        // main queue runs with the clock already at the end of the span.
        scheduler->advance(seconds);
        settle();
    }

    // A ready session on en1; the model has made its renderer.
    std::shared_ptr<FakePeer> session() {
        auto peer = engineFakes.readySession();
        settle();
        return peer;
    }
    void frame(const std::shared_ptr<FakePeer>& peer) {
        engineFakes.message(peer, link::Message::frame, packets.next());
        settle();
    }
    void hostBrightness(const std::shared_ptr<FakePeer>& peer, double level) {
        auto data = link::BrightnessMessage::data(level);
        engineFakes.message(peer, link::Message::brightness, Bytes(data.begin(), data.end()));
        settle();
    }
    void endSession(const std::shared_ptr<FakePeer>& peer) {
        // The close runs on the engine's queue, and settling then carries the end of the session
        // to the model.
        engineFakes.onQueue([&] { peer->close("The laptop disconnected."); });
        settle();
    }
    std::optional<SessionID> currentSession() const { return model->standby().session(); }

    // Declared ahead of the fakes that hold a reference to it, so it exists before they are made
    // and outlasts the fixture's pointers to them.
    Calls calls;
    std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>("morvane.main");
    std::shared_ptr<ManualQueue> checkQueue = std::make_shared<ManualQueue>("morvane.gpu-check");
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    EngineFakes engineFakes;
    FramePackets packets;
    std::shared_ptr<FakeLinks> links = std::make_shared<FakeLinks>();
    std::shared_ptr<FakePresentation> presentation = std::make_shared<FakePresentation>(calls);
    std::shared_ptr<FakeWaitingScreen> screen = std::make_shared<FakeWaitingScreen>(calls);
    std::shared_ptr<FakeBrightness> brightness;
    std::shared_ptr<FakePower> power;
    bool storedKeepAwake = true;
    std::optional<std::string> rendererError;
    std::vector<std::shared_ptr<RendererRecord>> renderers;
    std::function<void()> screensWake;
    std::function<void()> localActivity;
    FakeCheck blockCheck{"GPU block check passed: 260 x 132.", std::nullopt};
    FakeCheck largeCheck{"GPU large-update check passed: 1280 x 720.", std::nullopt};
    FakeCheck textureCheck{"BC texture check passed: BC7 and BC1.", std::nullopt};
    ViewerModelServices servicesTemplate;
    // Declared last, so it would also be the first member destroyed.
    std::unique_ptr<ViewerModel> model;
};

}  // namespace morvane::viewer::model::testing
