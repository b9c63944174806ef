#include "app/request_listener.h"

#include <QSocketNotifier>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace morvane::app {
namespace {

constexpr std::chrono::milliseconds retryDelay{200};
// One read per connection and turn: a line is a handful of bytes, so a peer that floods the socket
// is taken a few dozen lines at a time while everything else on the main thread gets its turn.
constexpr std::size_t pieceSize = 512;

bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

RequestListener::RequestListener(const std::filesystem::path& path,
                                 std::function<void(const std::string&)> onLine)
    : path_(path), address_(path), onLine_(std::move(onLine)) {
    retry_.setSingleShot(true);
    retry_.setInterval(retryDelay);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (socket_ < 0) {
            try {
                listen();
            } catch (const std::system_error&) {
                tryAgainSoon();
            }
            return;
        }
        listening_->setEnabled(true);
        acceptWaiting();
    });
    listen();
}

RequestListener::~RequestListener() {
    while (!connections_.empty())
        close(connections_.begin()->first);
    stopListening();
    ::unlink(path_.c_str());
}

void RequestListener::listen() {
    stopListening();
    // The caller holds the instance lock, so a socket file here is a leftover of an earlier run.
    ::unlink(path_.c_str());
    int made = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (made < 0) throw std::system_error(errno, std::generic_category(), "Could not make a socket");
    if (::bind(made, address_.get(), address_.size()) != 0 || ::chmod(path_.c_str(), 0600) != 0 ||
        ::listen(made, 64) != 0) {
        int error = errno;
        ::close(made);
        throw std::system_error(error, std::generic_category(), "Could not listen at " + path_.string());
    }
    socket_ = made;
    listening_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, [this] { acceptWaiting(); });
}

void RequestListener::stopListening() {
    if (socket_ < 0) return;
    listening_->setEnabled(false);
    listening_->deleteLater();
    listening_ = nullptr;
    ::close(socket_);
    socket_ = -1;
}

void RequestListener::acceptWaiting() {
    while (socket_ >= 0 && openConnections() < capacity) {
        int accepted = ::accept4(socket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) {
            int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            if (outOfResources(error)) {
                // The peer stays in the backlog; accepting again at once would only spin.
                listening_->setEnabled(false);
                tryAgainSoon();
                return;
            }
            try {
                listen();
            } catch (const std::system_error&) {
                tryAgainSoon();
            }
            return;
        }
        Connection& connection = connections_[accepted];
        connection.descriptor = accepted;
        connection.notifier = new QSocketNotifier(accepted, QSocketNotifier::Read, this);
        connect(connection.notifier, &QSocketNotifier::activated, this, [this, accepted] { read(accepted); });
        connection.deadline = new QTimer(this);
        connection.deadline->setSingleShot(true);
        connect(connection.deadline, &QTimer::timeout, this, [this, accepted] { close(accepted); });
        connection.deadline->start(lineDeadline);
    }
    // Full: the rest wait in the backlog until a connection closes.
    if (socket_ >= 0) listening_->setEnabled(false);
}

void RequestListener::tryAgainSoon() {
    if (!retry_.isActive()) retry_.start();
}

void RequestListener::read(int descriptor) {
    auto found = connections_.find(descriptor);
    if (found == connections_.end()) return;
    char piece[pieceSize];
    ssize_t got = ::read(descriptor, piece, sizeof piece);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) return close(descriptor);
    std::string& partial = found->second.partial;
    partial.append(piece, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
        found->second.deadline->start(lineDeadline);
        if (onLine_) onLine_(partial.substr(start, end - start));
    }
    partial.erase(0, start);
    // Nothing but short request lines comes here.
    if (partial.size() > longestLine) close(descriptor);
}

void RequestListener::close(int descriptor) {
    auto found = connections_.find(descriptor);
    if (found == connections_.end()) return;
    Connection& connection = found->second;
    connection.notifier->setEnabled(false);
    connection.notifier->deleteLater();
    connection.deadline->stop();
    connection.deadline->deleteLater();
    ::close(connection.descriptor);
    connections_.erase(found);
    // A peer that waited in the backlog is taken on the next turn.
    if (socket_ >= 0 && !retry_.isActive()) listening_->setEnabled(true);
}

}  // namespace morvane::app
