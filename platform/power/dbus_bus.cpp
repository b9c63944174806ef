#include "platform/power/dbus_bus.h"

#include "platform/power/dbus_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace morvane::platform::power {
namespace {

using Clock = std::chrono::steady_clock;

// A socket address of a D-Bus address list ("unix:path=/run/bus,guid=…;…"): a unix entry with a
// path or an abstract name, its value unescaped from the %XX form.
struct UnixAddress {
    std::string name;
    bool abstract = false;
};

std::string unescaped(const std::string& value) {
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            result += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            result += value[i];
        }
    }
    return result;
}

// The list's socket addresses in order, as libdbus tries them.
std::vector<UnixAddress> unixAddresses(const std::string& address, bool& otherTransport) {
    std::vector<UnixAddress> found;
    std::size_t start = 0;
    while (start < address.size()) {
        std::size_t end = address.find(';', start);
        std::string entry = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? address.size() : end + 1;
        if (entry.rfind("unix:", 0) != 0) {
            if (!entry.empty()) otherTransport = true;
            continue;
        }
        std::string rest = entry.substr(5);
        std::size_t before = found.size();
        for (std::size_t from = 0; from <= rest.size() && found.size() == before;) {
            std::size_t comma = rest.find(',', from);
            std::string pair =
                rest.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            from = comma == std::string::npos ? rest.size() + 1 : comma + 1;
            if (pair.rfind("path=", 0) == 0) found.push_back({unescaped(pair.substr(5)), false});
            if (pair.rfind("abstract=", 0) == 0) found.push_back({unescaped(pair.substr(9)), true});
        }
        if (found.size() == before) otherTransport = true;  // runtime=, dir=, tmpdir=: left to Qt
    }
    return found;
}

int connectedSocket(const UnixAddress& address) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::size_t offset = address.abstract ? 1 : 0;
    if (address.name.size() + offset >= sizeof(where.sun_path)) return -1;
    std::memcpy(where.sun_path + offset, address.name.data(), address.name.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + address.name.size() +
                                         (address.abstract ? 0 : 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), length) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out or the socket failed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0 && (entry.revents & events) != 0;
    }
}

// Sends the credentials byte and an EXTERNAL authentication for this user, and waits for the
// bus's "OK" or "REJECTED" line: any answer shows a daemon that is alive.
bool authenticationAnswered(int fd, Clock::time_point deadline) {
    std::string uid = std::to_string(::getuid());
    std::string request(1, '\0');
    request += "AUTH EXTERNAL ";
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : uid) {
        request += hex[c >> 4];
        request += hex[c & 0xf];
    }
    request += "\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) return false;
        ssize_t written = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (written <= 0) return false;
        sent += static_cast<std::size_t>(written);
    }
    std::string answer;
    while (answer.find("\r\n") == std::string::npos) {
        if (!waitFor(fd, POLLIN, deadline)) return false;
        char buffer[128];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.rfind("OK", 0) == 0 || answer.rfind("REJECTED", 0) == 0;
}

// The state of one bus: its connection once made (Qt keeps one per bus and never makes it again),
// else the time until which it counts as absent after it kept silent.
struct BusState {
    std::mutex mutex;
    std::optional<QDBusConnection> connection;
    std::optional<Clock::time_point> absentUntil;
};

std::string addressOf(QDBusConnection::BusType type) {
    const char* variable =
        type == QDBusConnection::SessionBus ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
    if (type == QDBusConnection::SystemBus) return "unix:path=/var/run/dbus/system_bus_socket";
    // Without the variable, libdbus looks for the user's bus in the runtime folder, and else
    // starts one of its own, which is left to Qt's connection with its bound.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' &&
        ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0)
        return "unix:path=" + std::string(runtime) + "/bus";
    return "autolaunch:";
}

QDBusConnection bounded(QDBusConnection::BusType type, BusState& state) {
    std::lock_guard lock(state.mutex);
    if (state.connection) return *state.connection;
    auto now = Clock::now();
    if (state.absentUntil && now < *state.absentUntil)
        return QDBusConnection(QStringLiteral("morvane-absent-bus"));
    state.absentUntil.reset();
    auto deadline = now + DbusService::timeout;
    auto promise = std::make_shared<std::promise<QDBusConnection>>();
    std::future<QDBusConnection> made = promise->get_future();
    // The helper may stay behind in a bus that keeps silent; it holds only what it owns.
    std::thread([promise, type, address = addressOf(type)] {
        if (!DbusBus::answers(address, DbusService::timeout)) {
            promise->set_value(QDBusConnection(QStringLiteral("morvane-absent-bus")));
            return;
        }
        promise->set_value(type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus()
                                                               : QDBusConnection::systemBus());
    }).detach();
    if (made.wait_until(deadline) == std::future_status::ready) {
        QDBusConnection connection = made.get();
        if (connection.isConnected()) return *(state.connection = connection);
    }
    state.absentUntil = Clock::now() + DbusService::absentFor;
    return QDBusConnection(QStringLiteral("morvane-absent-bus"));
}

BusState& sessionState() {
    static BusState state;
    return state;
}

}  // namespace

bool DbusBus::answers(const std::string& address, std::chrono::milliseconds bound) {
    auto deadline = Clock::now() + bound;
    bool otherTransport = false;
    for (const UnixAddress& socketAddress : unixAddresses(address, otherTransport)) {
        int fd = connectedSocket(socketAddress);
        if (fd < 0) continue;
        bool answered = authenticationAnswered(fd, deadline);
        ::close(fd);
        if (answered) return true;
    }
    return otherTransport;
}

QDBusConnection DbusBus::session() {
    return bounded(QDBusConnection::SessionBus, sessionState());
}

bool DbusBus::sessionAnswers() {
    BusState& state = sessionState();
    std::lock_guard lock(state.mutex);
    if (state.absentUntil && Clock::now() < *state.absentUntil) return false;
    if (answers(addressOf(QDBusConnection::SessionBus), DbusService::timeout)) return true;
    state.absentUntil = Clock::now() + DbusService::absentFor;
    return false;
}

QDBusConnection DbusBus::system() {
    static BusState state;
    return bounded(QDBusConnection::SystemBus, state);
}

}  // namespace morvane::platform::power
