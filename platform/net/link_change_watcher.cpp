#include "platform/net/link_change_watcher.h"

#include "platform/net/netlink_parser.h"
#include "platform/net/netlink_socket.h"

#include <linux/rtnetlink.h>

#include <cerrno>
#include <vector>

namespace morvane::platform::net {

namespace {
constexpr int maximumDatagramsPerRound = 256;
}

std::shared_ptr<LinkChangeWatcher> LinkChangeWatcher::create(std::shared_ptr<dispatch::Queue> queue,
                                                             std::function<void()> changed) {
    auto socket = std::make_shared<NetlinkSocket>(
        NetlinkSocket::open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR, true));
    auto watcher =
        std::shared_ptr<LinkChangeWatcher>(new LinkChangeWatcher(std::move(queue), std::move(changed)));
    watcher->start(std::move(socket));
    return watcher;
}

LinkChangeWatcher::LinkChangeWatcher(std::shared_ptr<dispatch::Queue> queue, std::function<void()> changed)
    : queue_(std::move(queue)), changed_(std::move(changed)) {}

LinkChangeWatcher::~LinkChangeWatcher() {
    if (source_) source_->cancel();
}

void LinkChangeWatcher::start(std::shared_ptr<NetlinkSocket> socket) {
    socket_ = socket;
    source_ = dispatch::ReadSource::create(socket->fd(), queue_);
    source_->setEventHandler([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->cancelled_) return;
        if (!self->drain()) return;
        auto changed = self->changed_;
        if (changed) changed();
    });
    // The read source gives the descriptor back before its cancel handler runs: only then may it
    // be closed, by releasing this last reference on the queue.
    source_->setCancelHandler([socket = std::move(socket)]() mutable { socket.reset(); });
    source_->resume();
}

void LinkChangeWatcher::cancel() {
    auto apply = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->cancelled_) return;
        self->cancelled_ = true;
        self->changed_ = nullptr;
        self->source_->cancel();
    };
    if (queue_->isCurrent())
        apply();
    else
        queue_->async(std::move(apply));
}

bool LinkChangeWatcher::drain() {
    std::vector<std::uint8_t> buffer(NetlinkSocket::bufferSize);
    bool changed = false;
    // A flood of notifications must not hold the queue: what is left keeps the socket readable and
    // comes in the next round.
    for (int round = 0; round < maximumDatagramsPerRound; ++round) {
        long count = socket_->receive(buffer);
        if (count == -EAGAIN) break;
        if (count == -ENOBUFS || count == -EMSGSIZE) {
            // The kernel dropped notifications for want of room, or one was too large to read:
            // something changed, and what is unknown, so the whole table is read again.
            changed = true;
            continue;
        }
        if (count < 0) break;
        if (parseNetlink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(count)))
                .changed) {
            changed = true;
        }
    }
    return changed;
}

}  // namespace morvane::platform::net
