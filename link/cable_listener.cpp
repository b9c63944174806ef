/*
 * Accepts TCP connections for one link and passes them to the owner's handler. create() already
 * binds and listens, start() attaches the read source, and acceptPending() then takes connections
 * in small batches. The descriptor sits in a ListenerHandle shared with the source's cancel
 * handler, so it can outlive the listener until the source has finished cancelling. closed_ is
 * final, and handlers may call cancel() while a batch runs.
 */
#include "link/cable_listener.h"

#include "link/bind_weak.h"
#include "link/native/qk_socket.h"

#include <cerrno>

namespace morvane::link {

using namespace native;
using platform::dispatch::Queue;
using platform::dispatch::ReadSource;

namespace {
constexpr int acceptsPerEvent = 8;
}

void ListenerHandle::close() {
    if (fd < 0) return;
    qk_socket_close(fd);
    fd = -1;
}

CableListener::CableListener(WiredAddress link, std::shared_ptr<ListenerHandle> handle)
    : link_(std::move(link)), handle_(std::move(handle)) {}

std::shared_ptr<CableListener> CableListener::create(WiredAddress link, std::uint16_t port) {
    std::int32_t fd = qk_socket_bound(link.interface.c_str(), link.address.c_str(), port, 1);
    if (fd < 0) throw socketError(fd, "Listen on " + link.label());
    auto handle = std::make_shared<ListenerHandle>(fd);
    return std::shared_ptr<CableListener>(new CableListener(std::move(link), std::move(handle)));
}

CableListener::~CableListener() {
    // The source's cancel handler holds the handle and closes the descriptor.
    if (source_) source_->cancel();
}

std::uint16_t CableListener::localPort() const {
    if (!handle_ || handle_->fd < 0) return 0;
    std::int32_t port = qk_socket_local_port(handle_->fd);
    // Negative error numbers and 0 both become 0.
    return port < 1 ? 0 : static_cast<std::uint16_t>(port);
}

void CableListener::start(std::shared_ptr<Queue> queue) {
    platform::dispatch::dispatchPrecondition(queue.get());
    if (closed_ || source_ || !handle_) return;
    auto source = ReadSource::create(handle_->fd, std::move(queue));
    source->setEventHandler(bindWeak(weak_from_this(), &CableListener::acceptPending));
    source->setCancelHandler([handle = handle_] { handle->close(); });
    source_ = source;
    source->resume();
    // Reported after resume() and through a copy, since the handler may call cancel(), which
    // clears the member.
    auto handler = stateUpdateHandler_;
    if (handler) handler(CableState::ready());
}

void CableListener::acceptPending() {
    if (closed_ || !handle_) return;
    for (int attempt = 0; attempt < acceptsPerEvent; ++attempt) {
        std::int32_t fd = qk_socket_accept(handle_->fd, link_.interface.c_str(), link_.address.c_str());
        // An interrupted accept is retried but still uses up one of the 8 attempts.
        if (fd == -EINTR) continue;
        if (fd == -EAGAIN) return;
        if (fd < 0) {
            auto handler = stateUpdateHandler_;
            if (handler) handler(CableState::failed(socketError(fd, "Accept on " + link_.interface)));
            return;
        }
        auto connection = CableConnection::accepted(fd, link_);
        auto handler = newConnectionHandler_;
        if (handler) {
            handler(std::move(connection));
        } else {
            connection->cancel();
        }
        // A cancel() from the handler has reset handle_, which the next attempt would dereference.
        if (closed_) return;
    }
}

void CableListener::cancel(std::function<void()> completion) {
    if (closed_) return;
    closed_ = true;
    stateUpdateHandler_ = nullptr;
    newConnectionHandler_ = nullptr;
    if (source_ && handle_) {
        // Replaces the cancel handler set by start(), so that the completion runs after the
        // descriptor is closed.
        source_->setCancelHandler([handle = handle_, completion = std::move(completion)] {
            handle->close();
            if (completion) completion();
        });
        source_->cancel();
        source_.reset();
        handle_.reset();
        return;
    }
    // No source watches the descriptor of a listener that was not started, so it can close at
    // once.
    if (handle_) handle_->close();
    handle_.reset();
    if (completion) completion();
}

}  // namespace morvane::link
