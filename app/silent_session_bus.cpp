#include "app/silent_session_bus.h"

#include "platform/power/dbus_bus.h"

#include <QtGlobal>

namespace morvane::app {

void guardAgainstSilentSessionBus() {
    if (platform::power::DbusBus::sessionAnswers() || qEnvironmentVariableIsSet("AT_SPI_BUS_ADDRESS")) return;
    // A path that is no socket: the bridge's connection fails at once and it stays off.
    qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null");
}

}  // namespace morvane::app
