#pragma once

#include <QDBusConnection>

#include <chrono>
#include <string>

namespace morvane::platform::power {

// The session's buses, reached without letting one hold the caller. Qt's own bus getters wait for
// as long as a bus that accepts connections never answers (a stopped daemon); here the bus is first
// asked to authenticate over a socket of its own, then connected, both on a helper thread, and the
// caller waits at most `DbusService::timeout` for the two. A connection once made is kept, as Qt
// keeps it. A bus that did not answer counts as absent for `DbusService::absentFor`: until then the
// getter answers at once with a connection that is not connected, and after it the next call tries
// again. Callers that keep the connection they were given keep it for their whole life.
//
// Thread: any; each bus keeps its own state.
class DbusBus {
  public:
    static QDBusConnection session();
    static QDBusConnection system();

    // Asks the session bus to authenticate, within the same bound, without making a connection
    // (so it may run before QCoreApplication); a silent bus is marked absent as above.
    static bool sessionAnswers();

    // Whether the bus at a D-Bus address answers an authentication request within `bound`: true
    // for an address whose transport this cannot probe itself (Qt's connection is then bounded
    // alone), false for an empty address or a socket that refuses or keeps silent.
    static bool answers(const std::string& address, std::chrono::milliseconds bound);
};

}  // namespace morvane::platform::power
