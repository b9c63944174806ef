#pragma once

// The listening half of the single instance: a Unix socket file that takes short request lines from
// other processes of the same user. No peer can stall the main thread or starve it of descriptors:
// at most `capacity` connections are open at once (more wait in the kernel's backlog), each is read
// a bounded piece per main-loop turn, and one that has not sent a whole line within `lineDeadline`
// of its start or its last line is closed. The socket file stays while the listener lives: when
// accepting fails for want of descriptors it tries again shortly, and on any other failure it
// listens again on the same path.
//
// Main thread only.

#include "app/unix_socket_address.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace morvane::app {

class RequestListener : public QObject {
  public:
    static constexpr int capacity = 16;
    static constexpr std::chrono::milliseconds lineDeadline{2000};
    static constexpr std::size_t longestLine = 64;

    // Listens at `path`, replacing a socket file left there (the caller owns the path); throws
    // std::system_error when it cannot. `onLine` gets each line without its line feed.
    RequestListener(const std::filesystem::path& path, std::function<void(const std::string&)> onLine);
    ~RequestListener() override;

    int openConnections() const { return static_cast<int>(connections_.size()); }

  private:
    struct Connection {
        int descriptor = -1;
        QSocketNotifier* notifier = nullptr;
        QTimer* deadline = nullptr;
        std::string partial;
    };

    void listen();
    void stopListening();
    void acceptWaiting();
    void tryAgainSoon();
    void read(int descriptor);
    void close(int descriptor);

    std::filesystem::path path_;
    UnixSocketAddress address_;
    std::function<void(const std::string&)> onLine_;
    int socket_ = -1;
    QSocketNotifier* listening_ = nullptr;
    QTimer retry_;
    std::map<int, Connection> connections_;
};

}  // namespace morvane::app
