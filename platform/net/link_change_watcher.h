#pragma once

#include "platform/dispatch/queue.h"
#include "platform/dispatch/read_source.h"

#include <functional>
#include <memory>

namespace morvane::platform::net {

class NetlinkSocket;

// Tells its owner, on the owner's queue, that an interface or an address of the calling thread's
// network namespace was added, changed or removed. One call covers every change waiting at that
// moment; notifications the kernel had to drop count as a change too.
class LinkChangeWatcher : public std::enable_shared_from_this<LinkChangeWatcher> {
  public:
    // Subscribes to the link and address groups of rtnetlink. Throws std::system_error when the
    // kernel refuses. The handler runs on the queue; it may release the watcher.
    static std::shared_ptr<LinkChangeWatcher> create(std::shared_ptr<dispatch::Queue> queue,
                                                     std::function<void()> changed);
    ~LinkChangeWatcher();
    LinkChangeWatcher(const LinkChangeWatcher&) = delete;
    LinkChangeWatcher& operator=(const LinkChangeWatcher&) = delete;

    // Stops watching; the socket is closed on the queue. No change is reported afterwards.
    void cancel();

  private:
    LinkChangeWatcher(std::shared_ptr<dispatch::Queue> queue, std::function<void()> changed);
    void start(std::shared_ptr<NetlinkSocket> socket);
    // Reads every datagram waiting; true when one of them reported a change.
    bool drain();

    std::shared_ptr<dispatch::Queue> queue_;
    std::function<void()> changed_;
    std::shared_ptr<NetlinkSocket> socket_;
    std::shared_ptr<dispatch::ReadSource> source_;
    bool cancelled_ = false;
};

}  // namespace morvane::platform::net
