#include "platform/power/sleep_signal_receiver.h"

namespace morvane::platform::power {

void SleepSignalReceiver::prepareForSleep(bool starting) {
    // The signal comes once before the machine sleeps (true) and once after it resumed (false).
    if (!starting && resumed_) resumed_();
}

}  // namespace morvane::platform::power
