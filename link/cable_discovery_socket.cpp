/*
 * Opens the descriptors for one link, hands arriving datagrams to the owner's callback and sends
 * through output_, which is the same handle as input_ in client mode. A ReadSource on the queue
 * wakes receive(), which drains a batch. The native calls return negative error numbers, turned
 * here into a VarnoError when opening or sending and into an onError call when receiving. cancel()
 * ends it for good by setting closed_, which receive() and send() test.
 */
#include "link/cable_discovery_socket.h"

#include "link/bind_weak.h"
#include "link/native/qk_socket.h"
#include "link/varno_error.h"

#include <net/if.h>

#include <cerrno>
#include <cstring>

namespace morvane::link {

namespace {

// The platform's message for an error number, without the number, as the end of a sentence.
std::string systemText(int error) {
    // The returned pointer is used, not buffer: the GNU strerror_r may return a static string and
    // leave buffer untouched.
    char buffer[256];
    return std::string(strerror_r(error, buffer, sizeof buffer)) + ".";
}

}  // namespace

std::shared_ptr<CableDiscoverySocket> CableDiscoverySocket::create(
    const WiredAddress& link, bool server, std::shared_ptr<platform::dispatch::Queue> queue,
    std::uint16_t port) {
    platform::dispatch::dispatchPrecondition(queue.get());
    const std::uint32_t index = if_nametoindex(link.interface.c_str());
    const std::int32_t inputFd = native::qk_discovery_bound(link.interface.c_str(), link.address.c_str(),
                                                            server ? port : std::uint16_t{0}, server ? 1 : 0);
    if (inputFd < 0) throw VarnoError("Cable discovery on " + link.interface + ": " + systemText(-inputFd));
    auto input = std::make_shared<DiscoveryHandle>(inputFd);
    auto output = input;
    if (server) {
        const std::int32_t outputFd =
            native::qk_discovery_bound(link.interface.c_str(), link.address.c_str(), 0, 0);
        if (outputFd < 0) throw VarnoError("Cable discovery reply: " + systemText(-outputFd));
        output = std::make_shared<DiscoveryHandle>(outputFd);
    }

    auto socket =
        std::shared_ptr<CableDiscoverySocket>(new CableDiscoverySocket(queue, input, output, index));
    auto source = platform::dispatch::ReadSource::create(inputFd, queue);
    // Bound weakly so that the source does not keep the socket alive. This needs the shared_ptr
    // made above, as weak_from_this() is empty inside the constructor.
    source->setEventHandler(bindWeak(socket->weak_from_this(), &CableDiscoverySocket::receive));
    // The descriptor stays open until the source has finished cancelling.
    source->setCancelHandler([input] {});
    socket->source_ = source;
    source->resume();
    return socket;
}

CableDiscoverySocket::CableDiscoverySocket(std::shared_ptr<platform::dispatch::Queue> queue,
                                           std::shared_ptr<DiscoveryHandle> input,
                                           std::shared_ptr<DiscoveryHandle> output, std::uint32_t index)
    : queue_(std::move(queue)), input_(std::move(input)), output_(std::move(output)), index_(index) {}

CableDiscoverySocket::~CableDiscoverySocket() {
    if (source_) source_->cancel();
}

void CableDiscoverySocket::receive() {
    // Bounded so that a busy link cannot hold the queue; dropped datagrams use up passes too.
    for (int pass = 0; pass < passesPerWake; ++pass) {
        // The handler called in the previous pass may have cancelled the socket.
        if (closed_) return;
        std::uint8_t buffer[receiveCapacity];
        char address[addressCapacity] = {};
        std::uint16_t port = 0;
        const ssize_t count = native::qk_discovery_receive(input_->fd(), index_, buffer, sizeof buffer,
                                                           address, sizeof address, &port);
        if (count == -EMSGSIZE || count == -EACCES) continue;
        if (count == -EAGAIN) return;
        if (count < 0) {
            const std::string text = "Cable discovery receive: " + systemText(static_cast<int>(-count));
            // Closed first, then told: the handler may replace this socket at once.
            auto handler = onError_;
            // Clears onError_, hence the copy above.
            cancel();
            if (handler) handler(text);
            return;
        }
        // Copied because the handler may call cancel(), which would otherwise destroy the function
        // while it runs.
        auto handler = onDatagram_;
        // The span points into this pass's stack buffer, so a handler that keeps the bytes must
        // copy them.
        if (handler)
            handler(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(count)), address, port);
    }
}

void CableDiscoverySocket::send(std::span<const std::uint8_t> datagram, const std::string& address,
                                std::uint16_t port) {
    queue_->assertCurrent();
    if (closed_) return;
    const std::int32_t result =
        native::qk_discovery_send(output_->fd(), address.c_str(), port, datagram.data(), datagram.size());
    if (result < 0) throw VarnoError("Cable discovery: " + systemText(-result));
}

void CableDiscoverySocket::cancel() {
    queue_->assertCurrent();
    if (closed_) return;
    closed_ = true;
    if (source_) source_->cancel();
    source_.reset();
    // Dropped to release what the handlers captured and so that neither runs after closing.
    onDatagram_ = nullptr;
    onError_ = nullptr;
}

}  // namespace morvane::link
