#pragma once

#include "link/cable_address.h"
#include "link/cable_connection.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/read_source.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace morvane::link {

// Owns the listening descriptor. Closing it through the listener sets fd to -1, so the descriptor
// closes at most once; a handle released with the descriptor still open closes it then.
class ListenerHandle final {
  public:
    explicit ListenerHandle(std::int32_t fd) : fd(fd) {}
    ~ListenerHandle() { close(); }
    ListenerHandle(const ListenerHandle&) = delete;
    ListenerHandle& operator=(const ListenerHandle&) = delete;

    void close();

    std::int32_t fd;
};

// The TCP listener of one cable address. It listens already when made; start() attaches a read
// source on the owner's queue, where every accepted connection goes, as an accepted CableConnection,
// to the new-connection handler (or is cancelled at once without one). At most 8 connections are
// accepted per readiness event; the rest wait for the next, so other work on the queue runs between.
class CableListener final : public std::enable_shared_from_this<CableListener> {
  public:
    using StateHandler = std::function<void(CableState)>;
    using ConnectionHandler = std::function<void(std::shared_ptr<CableConnection>)>;

    // A listening socket on the link's own address and the port, bound to the link's interface.
    // Throws "Listen on <label>: ..." when it cannot be bound or listened on. May run anywhere.
    static std::shared_ptr<CableListener> create(WiredAddress link, std::uint16_t port);
    // A listener released without cancel() cancels its source, which closes the descriptor.
    ~CableListener();
    CableListener(const CableListener&) = delete;
    CableListener& operator=(const CableListener&) = delete;

    // ready from start(); failed ("Accept on <interface>: ...") after an accept error, which does not
    // stop the listener.
    void setStateUpdateHandler(StateHandler handler) { stateUpdateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) { newConnectionHandler_ = std::move(handler); }

    const WiredAddress& link() const { return link_; }
    // The bound port; 0 without a socket or when it cannot be read.
    std::uint16_t localPort() const;

    // Must be called on the queue. Attaches the read source and reports ready before it returns, so
    // install both handlers first. Does nothing when closed or already started.
    void start(std::shared_ptr<platform::dispatch::Queue> queue);
    // Stops listening once: a started listener closes its descriptor later on its queue and then runs
    // the completion there; a listener never started closes it and runs the completion before this
    // returns. A second call does nothing, and its completion never runs.
    void cancel(std::function<void()> completion = {});

  private:
    CableListener(WiredAddress link, std::shared_ptr<ListenerHandle> handle);
    void acceptPending();

    StateHandler stateUpdateHandler_;
    ConnectionHandler newConnectionHandler_;
    WiredAddress link_;
    std::shared_ptr<ListenerHandle> handle_;
    std::shared_ptr<platform::dispatch::ReadSource> source_;
    bool closed_ = false;
};

}  // namespace morvane::link
