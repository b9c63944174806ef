/*
 * Lets MonitorPower run without a backlight, bus or X server while a test decides each result.
 * FakePowerServices numbers assertions and wakes from one counter but keeps them apart: assertions
 * in held, wakes in a private set. Sleep requests and probes queue their callbacks, and endSleep
 * and answerProbe fire them oldest first. FakeBacklight and MemoryDefaults expose their state
 * directly, so a test can prepare it or check it without going through the interface.
 */
#pragma once

// Fakes of the power and backlight back-ends: every call is recorded, results are set by the test,
// and the callbacks of display sleep and the screen-lock probe wait until the test fires them (the
// "later turn of the main queue").

#include "platform/display/backlight_control.h"
#include "platform/power/power_services.h"
#include "platform/settings/user_defaults.h"

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvane::viewer::model::testing {

class FakeBacklight : public platform::display::BacklightControl {
  public:
    // Can also be emptied by a test, in which case read() gives nothing even while readable is
    // true.
    std::optional<double> current = 0.8;
    bool readable = true;
    bool writable = true;
    std::vector<double> writes;

    std::optional<double> read() override { return readable ? current : std::nullopt; }
    bool write(double level) override {
        // Recorded before the refusal, so writes lists attempts: a refused write appears here
        // while current keeps its old value.
        writes.push_back(level);
        if (!writable) return false;
        current = level;
        return true;
    }
};

// Terminating only sets the flag and does not call the ended callback, so a test can still deliver
// that afterwards.
class FakeSleeper : public platform::power::DisplaySleeper {
  public:
    bool terminated = false;
    void terminate() override { terminated = true; }
};

class FakePowerServices : public platform::power::PowerServices {
  public:
    using AssertionId = platform::power::AssertionId;
    using AssertionType = platform::power::AssertionType;
    using ScreenLock = platform::power::ScreenLock;

    // Results the test sets; 0 is success.
    std::int32_t systemResult = 0;
    std::int32_t displayResult = 0;
    // Each declaration takes one entry, so {-110} makes the first call fail and the second
    // succeed.
    std::deque<std::int32_t> activityResults;  // next results of declareUserActivity, then 0
    bool sleepStarts = true;
    bool probeStarts = true;

    // System and display assertions only; a wake's id never appears here.
    std::map<AssertionId, AssertionType> held;
    std::vector<std::string> reasons;
    int declarations = 0;
    int activitiesBegun = 0;
    int activitiesEnded = 0;
    int sleepsStarted = 0;
    int probesStarted = 0;
    std::vector<std::function<void(int)>> pendingSleeps;
    // Unlike pendingSleeps this never shrinks, so the sleeper of a finished request can still be
    // looked at.
    std::vector<std::shared_ptr<FakeSleeper>> sleepers;
    std::vector<std::function<void(ScreenLock)>> pendingProbes;

    std::size_t heldOf(AssertionType type) const {
        std::size_t count = 0;
        // Inside the loop held is the assertion's type and hides the map of the same name.
        for (const auto& [id, held] : held)
            count += held == type;
        return count;
    }

    // On failure id is left untouched, so a caller that passed 0 still has 0, meaning none. The
    // reason is recorded either way.
    std::int32_t createAssertion(AssertionType type, const std::string& reason, AssertionId& id) override {
        reasons.push_back(reason);
        std::int32_t result =
            type == AssertionType::preventUserIdleSystemSleep ? systemResult : displayResult;
        if (result != 0) return result;
        id = next_++;
        held[id] = type;
        return 0;
    }
    // Serves both assertions and wakes; an id found in neither container is ignored.
    void releaseAssertion(AssertionId id) override {
        held.erase(id);
        activity_.erase(id);
    }
    std::int32_t declareUserActivity(const std::string&, AssertionId& id) override {
        ++declarations;
        if (!activityResults.empty()) {
            std::int32_t result = activityResults.front();
            activityResults.pop_front();
            if (result != 0) return result;
        }
        // A live id is kept, so repeated wakes share one. With next_ at 3, an id of 0 becomes 3
        // and stays 3 on the next call; once 3 is released, the call after that gives a new
        // number.
        if (id == 0 || !activity_.count(id)) id = next_++;
        activity_.insert(id);
        return 0;
    }
    std::optional<std::uint64_t> beginActivity(const std::string&) override {
        ++activitiesBegun;
        // The same token each time; endActivity only counts and does not compare it.
        return 7;
    }
    void endActivity(std::uint64_t) override { ++activitiesEnded; }
    std::shared_ptr<platform::power::DisplaySleeper> startDisplaySleep(std::function<void(int)> ended,
                                                                       std::string& error) override {
        // Counts refused attempts too. For those, no callback is queued and the caller gets null
        // with the error text filled in.
        ++sleepsStarted;
        if (!sleepStarts) {
            error = "the display has no power control";
            return nullptr;
        }
        pendingSleeps.push_back(std::move(ended));
        sleepers.push_back(std::make_shared<FakeSleeper>());
        return sleepers.back();
    }
    bool probeScreenLock(std::function<void(ScreenLock)> answered) override {
        // Also counted when the probe is refused, in which case the callback is dropped and never
        // called.
        ++probesStarted;
        if (!probeStarts) return false;
        pendingProbes.push_back(std::move(answered));
        return true;
    }

    // Ends the oldest display-sleep request with `status`.
    void endSleep(int status) {
        // Moved out and erased before the call, because the callback may start another request and
        // so change the list. The list must not be empty.
        auto ended = std::move(pendingSleeps.front());
        pendingSleeps.erase(pendingSleeps.begin());
        ended(status);
    }
    // Answers the oldest screen-lock probe.
    void answerProbe(ScreenLock answer) {
        // Taken off the list first for the same reason, and it too needs a waiting entry.
        auto answered = std::move(pendingProbes.front());
        pendingProbes.erase(pendingProbes.begin());
        answered(answer);
    }

  private:
    // Starts at 1, so that 0 can never be a real id.
    AssertionId next_ = 1;
    std::set<AssertionId> activity_;
};

// User defaults in memory.
class MemoryDefaults : public platform::settings::UserDefaults {
  public:
    std::map<std::string, std::string> values;
    std::optional<std::string> text(const std::string& key) const override {
        auto found = values.find(key);
        // A missing key gives no value at all, which differs from a key stored with empty text.
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void setText(const std::string& key, const std::string& value) override { values[key] = value; }
    void remove(const std::string& key) override { values.erase(key); }
};

}  // namespace morvane::viewer::model::testing
