#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane::platform::power {

// Identifier of a held power assertion or user-activity declaration; 0 means none.
using AssertionId = std::uint32_t;

enum class AssertionType {
    // The machine must not go to idle sleep.
    preventUserIdleSystemSleep,
    // The display must not blank or power down for idleness.
    preventUserIdleDisplaySleep,
};

// The desktop's answer to "does the screen lock when the display sleeps?".
enum class ScreenLock { off, locks };

// A display-sleep request that is still running; its end is reported through the callback given
// to `PowerServices::startDisplaySleep`.
class DisplaySleeper {
  public:
    virtual ~DisplaySleeper() = default;
    // Asks the request to end early; its callback still runs, later, on the main queue.
    virtual void terminate() = 0;
};

// What power management needs of the system. Every result code is 0 for success or a negative
// errno naming the cause: -ENOENT (no service answers), -EACCES (the service refused), -ETIMEDOUT
// (the service did not answer in time). All calls are made on the main queue, and every callback
// runs there, on a later turn than the call that started it, and never once the services object
// is gone.
class PowerServices {
  public:
    virtual ~PowerServices() = default;

    // Takes an assertion with the given reason text. On success `id` receives its identifier;
    // on failure `id` is left unchanged.
    virtual std::int32_t createAssertion(AssertionType type, const std::string& reason, AssertionId& id) = 0;
    // Releases an assertion or a user-activity declaration; unknown identifiers are ignored.
    virtual void releaseAssertion(AssertionId id) = 0;
    // Declares that the user is active, waking the display. `id` is the previous declaration (0 for
    // none), reused while still valid; on success it receives the declaration's identifier.
    virtual std::int32_t declareUserActivity(const std::string& reason, AssertionId& id) = 0;

    // A long-running activity held while the program listens; none when the system needs none.
    virtual std::optional<std::uint64_t> beginActivity(const std::string& reason) = 0;
    virtual void endActivity(std::uint64_t token) = 0;

    // Puts the display to sleep now. Returns the running request, whose end `ended` reports with an
    // exit status (0 for success), or none with `error` set when it cannot be started.
    virtual std::shared_ptr<DisplaySleeper> startDisplaySleep(std::function<void(int status)> ended,
                                                              std::string& error) = 0;
    // Asks whether the screen locks after the display sleeps; `answered` receives the answer, in
    // which anything unknown counts as `locks`. False when the question cannot be asked at all.
    virtual bool probeScreenLock(std::function<void(ScreenLock answer)> answered) = 0;
};

}  // namespace morvane::platform::power
