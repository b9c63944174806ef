/*
 * Carries out power requests on a Linux desktop over two D-Bus services, one X connection and one
 * external command. createAssertion records in held_ what it obtained; releaseAssertion and the
 * destructor give it back from those records. D-Bus and X work runs directly on the calling
 * thread. Only the lock probe moves to a queue of its own, and callbacks are posted to main_.
 */
#include "platform/power/system_power_services.h"

#include "platform/dispatch/serial_queue.h"
#include "platform/power/x11_screen_saver.h"
#include "platform/process/process_error.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace morvane::platform::power {

namespace {

const QString logindPath = "/org/freedesktop/login1";
const QString logindManager = "org.freedesktop.login1.Manager";
const QString screenSaverPath = "/org/freedesktop/ScreenSaver";
const QString screenSaverInterface = "org.freedesktop.ScreenSaver";
const QString applicationName = "Morvane";

// Display sleep is done by the time it is started; the request only carries its result to the
// next turn of the main queue.
class ForcedDisplaySleep final : public DisplaySleeper {
  public:
    void terminate() override {}
};

// Only a complete, successful run counts, with text that is exactly "false" once trailing newlines
// and spaces are gone: "false\n" passes, while "False", empty output or truncated output does not.
bool answeredFalse(const process::CommandOutput& output) {
    if (output.exitStatus != 0 || output.truncated) return false;
    std::string text = output.bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text == "false";
}

}  // namespace

PowerServiceOptions PowerServiceOptions::current() {
    PowerServiceOptions options;
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr) options.xDisplay = display;
    return options;
}

std::shared_ptr<SystemPowerServices> SystemPowerServices::create(std::shared_ptr<dispatch::Queue> mainQueue,
                                                                 QDBusConnection systemBus,
                                                                 QDBusConnection sessionBus,
                                                                 PowerServiceOptions options) {
    return std::shared_ptr<SystemPowerServices>(new SystemPowerServices(
        std::move(mainQueue), std::move(systemBus), std::move(sessionBus), std::move(options)));
}

// x_ is opened from options_, not from the moved-from parameter, and so relies on options_ being
// declared before it. It stays null when no X display can be opened, which the methods test for.
SystemPowerServices::SystemPowerServices(std::shared_ptr<dispatch::Queue> mainQueue,
                                         QDBusConnection systemBus, QDBusConnection sessionBus,
                                         PowerServiceOptions options)
    : main_(std::move(mainQueue)),
      logind_(std::move(systemBus), "org.freedesktop.login1"),
      screenSaver_(std::move(sessionBus), "org.freedesktop.ScreenSaver"),
      options_(std::move(options)),
      x_(X11ScreenSaver::open(options_.xDisplay)) {}

SystemPowerServices::~SystemPowerServices() {
    // Dropping the descriptors releases logind's inhibitors; the X connection's suspensions end
    // with it. The screen saver's inhibitors are given back by hand.
    for (auto& [id, held] : held_)
        if (held.cookie)
            screenSaver_.call(screenSaverPath, screenSaverInterface, "UnInhibit", {*held.cookie});
}

std::int32_t SystemPowerServices::createAssertion(AssertionType type, const std::string& reason,
                                                  AssertionId& id) {
    // Filled in piece by piece and stored only once something is really held, so every failure
    // return leaves `id` and held_ untouched.
    Held held{type, {}, std::nullopt, false};
    if (type == AssertionType::preventUserIdleSystemSleep) {
        auto reply = logind_.call(
            logindPath, logindManager, "Inhibit",
            {QString("idle"), applicationName, QString::fromStdString(reason), QString("block")});
        if (reply.result != 0) return reply.result;
        // value(0) yields an empty QVariant when the reply has no argument, so such a reply ends
        // at the validity check below instead of in an out-of-range access.
        held.inhibitor = qdbus_cast<QDBusUnixFileDescriptor>(reply.message.arguments().value(0));
        if (!held.inhibitor.isValid()) return -EACCES;
    } else {
        auto reply = screenSaver_.call(screenSaverPath, screenSaverInterface, "Inhibit",
                                       {applicationName, QString::fromStdString(reason)});
        if (reply.result == 0 && !reply.message.arguments().isEmpty())
            held.cookie = reply.message.arguments().first().toUInt();
        // Tried even when the inhibitor was granted. The flag later tells releaseAssertion to
        // balance this suspension, since suspensions nest.
        held.suspended = x_ && x_->suspend(true);
        // With the inhibitor refused and no X connection the result is -EACCES; a successful reply
        // that carries no cookie becomes -ENOENT.
        if (!held.cookie && !held.suspended) return reply.result != 0 ? reply.result : -ENOENT;
    }
    id = next_++;
    held_.emplace(id, std::move(held));
    return 0;
}

void SystemPowerServices::releaseAssertion(AssertionId id) {
    auto found = held_.find(id);
    // activityId is 1 and next_ starts at 2, so a user-activity declaration is never a key here
    // and releasing one has no effect.
    if (found == held_.end()) return;
    Held held = std::move(found->second);
    // Once the entry is gone, a second release of the same identifier finds nothing and cannot
    // undo another assertion's suspension.
    held_.erase(found);
    if (held.cookie) screenSaver_.call(screenSaverPath, screenSaverInterface, "UnInhibit", {*held.cookie});
    if (held.suspended) x_->suspend(false);
    // `held.inhibitor`, the one copy of logind's descriptor, is closed as `held` goes.
}

std::int32_t SystemPowerServices::declareUserActivity(const std::string&, AssertionId& id) {
    if (!x_) return -ENOENT;
    if (!x_->reset()) return -EIO;
    // The desktop's own idle watch and a powered-down display: as far as they can be reached.
    screenSaver_.call(screenSaverPath, screenSaverInterface, "SimulateUserActivity");
    x_->forceDisplayPower(true);
    // Nothing is held for a declaration, so repeated ones can share this identifier without
    // releasing the earlier one.
    id = activityId;
    return 0;
}

std::optional<std::uint64_t> SystemPowerServices::beginActivity(const std::string&) {
    // Nothing on Linux slows down a program that the user does not look at.
    return std::nullopt;
}

void SystemPowerServices::endActivity(std::uint64_t) {}

std::shared_ptr<DisplaySleeper> SystemPowerServices::startDisplaySleep(std::function<void(int status)> ended,
                                                                       std::string& error) {
    if (!x_) {
        error = "No X display is open.";
        return nullptr;
    }
    if (!x_->hasDisplayPower()) {
        error = "The X server offers no display power control (DPMS).";
        return nullptr;
    }
    int status = x_->forceDisplayPower(false) ? 0 : 1;
    std::weak_ptr<SystemPowerServices> weak = weak_from_this();
    // A power-off that the server refuses is reported here as status 1, not through `error`, which
    // covers only the two early returns.
    main_->async([weak, ended = std::move(ended), status] {
        if (weak.lock()) ended(status);
    });
    return std::make_shared<ForcedDisplaySleep>();
}

bool SystemPowerServices::probeScreenLock(std::function<void(ScreenLock answer)> answered) {
    // A probe that cannot run at all is not asked (and not answered), as when it cannot be started.
    if (::access(options_.lockProbe.executable.c_str(), X_OK) != 0) return false;
    if (!probeQueue_)
        probeQueue_ =
            dispatch::SerialQueue::create("morvane.power.screen-lock", dispatch::QualityOfService::utility);
    std::weak_ptr<SystemPowerServices> weak = weak_from_this();
    // The command blocks its thread, so it runs off the main queue, with its own copies of the
    // command and limits because it may outlive this object.
    probeQueue_->async([weak, main = main_, command = options_.lockProbe, limits = options_.probeLimits,
                        answered = std::move(answered)]() mutable {
        // Starting from `locks` means a failed, truncated or unexpected run needs no case of its
        // own.
        ScreenLock answer = ScreenLock::locks;
        try {
            if (answeredFalse(process::CommandRunner::run(command, limits))) answer = ScreenLock::off;
        } catch (const process::ProcessError&) {
            return;  // could not be started after all: no answer, as above
        }
        // The weak pointer is locked on the main queue and not here, so the probe's thread never
        // holds the last reference and runs the destructor there.
        main->async([weak, answered = std::move(answered), answer] {
            if (weak.lock()) answered(answer);
        });
    });
    return true;
}

}  // namespace morvane::platform::power
