#include "link/cable_connection.h"

#include "link/big_endian.h"
#include "link/bind_weak.h"
#include "link/native/qk_socket.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace morvane::link {

using namespace native;
using platform::dispatch::QualityOfService;
using platform::dispatch::Queue;
using platform::dispatch::SerialQueue;
using platform::dispatch::uptimeNanoseconds;

namespace {

constexpr const char* invalidRead = "Invalid or concurrent socket read.";
constexpr const char* invalidExactRead = "Invalid or concurrent exact socket read.";
constexpr std::size_t peerAddressCapacity = 46;

double milliseconds(std::uint64_t from, std::uint64_t to) {
    return static_cast<double>(to - from) / 1'000'000.0;
}

}  // namespace

SocketHandle::~SocketHandle() {
    qk_socket_close(fd_);
}

VarnoError socketError(std::int32_t code, const std::string& message) {
    int number = std::abs(code);
    char buffer[256];
    // The GNU strerror_r: thread-safe, returns the text (not always in buffer).
    const char* text = strerror_r(number, buffer, sizeof buffer);
    return VarnoError(message + ": " + text + " (" + std::to_string(number) + ").");
}

CableConnection::CableConnection(std::optional<std::string> host, std::uint16_t port, WiredAddress link,
                                 std::shared_ptr<SocketHandle> handle)
    : host_(std::move(host)),
      port_(port),
      link_(std::move(link)),
      handle_(std::move(handle)),
      reader_(SerialQueue::create("morvane.socket.read", QualityOfService::userInteractive)),
      writer_(SerialQueue::create("morvane.socket.write", QualityOfService::userInteractive)) {}

std::shared_ptr<CableConnection> CableConnection::connecting(std::string host, std::uint16_t port,
                                                             WiredAddress link) {
    return std::shared_ptr<CableConnection>(
        new CableConnection(std::move(host), port, std::move(link), nullptr));
}

std::shared_ptr<CableConnection> CableConnection::accepted(std::int32_t fd, WiredAddress link) {
    return std::shared_ptr<CableConnection>(
        new CableConnection(std::nullopt, 0, std::move(link), std::make_shared<SocketHandle>(fd)));
}

CableConnection::~CableConnection() {
    // Makes a pending read or write return, so the private queues finish before they are released.
    if (handle_) qk_socket_shutdown(handle_->fd());
}

std::optional<std::string> CableConnection::remoteAddress() const {
    if (!handle_) return std::nullopt;
    char text[peerAddressCapacity] = {};
    if (qk_socket_peer_address(handle_->fd(), text, sizeof text) != 0) return std::nullopt;
    return std::string(text);
}

void CableConnection::deliver(const CableState& state) {
    if (closed_) return;
    auto handler = stateUpdateHandler_;
    if (handler) handler(state);
}

void CableConnection::post(CableState state) {
    queue_->async(bindWeak(weak_from_this(), &CableConnection::deliver, std::move(state)));
}

void CableConnection::start(std::shared_ptr<Queue> queue) {
    platform::dispatch::dispatchPrecondition(queue.get());
    if (queue_ || closed_) return;
    queue_ = std::move(queue);
    if (!host_) {
        post(CableState::ready());
        return;
    }
    std::int32_t fd = qk_socket_bound(link_.interface.c_str(), link_.address.c_str(), 0, 0);
    if (fd < 0) {
        post(CableState::failed(socketError(fd, "Bind " + link_.label())));
        return;
    }
    handle_ = std::make_shared<SocketHandle>(fd);
    reader_->async([handle = handle_, weak = weak_from_this(), owner = queue_, host = *host_, port = port_] {
        std::int32_t result = qk_socket_connect(handle->fd(), host.c_str(), port);
        owner->async([weak, result, host] {
            auto self = weak.lock();
            if (!self) return;
            self->deliver(result < 0 ? CableState::failed(socketError(result, "Connect to " + host))
                                     : CableState::ready());
        });
    });
}

void CableConnection::send(CableData content, SendCompletion completion) {
    std::vector<CableData> chunks;
    chunks.push_back(std::move(content));
    send(std::move(chunks), nullptr, std::move(completion));
}

// One send on its way: its blocks and callbacks, and how far the write queue has got with it.
struct CableConnection::Sending {
    std::vector<CableData> chunks;
    std::size_t total = 0;
    std::size_t counted = 0;
    std::uint64_t enqueued = 0;
    WriteTimingHandler onWrite;
    SendCompletion completion;
    // Touched by whoever writes the send's bytes: the write queue, or the owner while nothing of the
    // connection is queued there (see writeUpTo).
    bool writing = false;
    std::uint64_t started = 0;
    std::size_t written = 0;
    std::int32_t result = 0;

    // The blocks' bytes from what is written up to `end`, for one gathered write.
    std::vector<iovec> stretchTo(std::size_t end);
    // Notes the start of the first write.
    void markWriting();
};

std::shared_ptr<CableConnection::Sending> CableConnection::admit(std::vector<CableData> chunks,
                                                                 WriteTimingHandler onWrite,
                                                                 SendCompletion completion) {
    if (!queue_) return nullptr;
    queue_->assertCurrent();
    if (closed_ || !handle_) return nullptr;
    if (streaming_) {
        // Its bytes would land inside the unit still being written.
        std::fprintf(stderr, "cable connection: a send was made while a streamed send is open\n");
        std::abort();
    }
    std::size_t total = 0;
    for (const CableData& chunk : chunks)
        total += chunk.size();
    const std::size_t counted = total + sendBookkeeping;
    if (counted > unsentLimit_ || unsent_ > unsentLimit_ - counted) {
        chunks = {};
        if (completion) completion(VarnoError(stoppedReading));
        return nullptr;
    }
    unsent_ += counted;
    auto sending = std::make_shared<Sending>();
    sending->chunks = std::move(chunks);
    sending->total = total;
    sending->counted = counted;
    sending->enqueued = uptimeNanoseconds();
    sending->onWrite = std::move(onWrite);
    sending->completion = std::move(completion);
    return sending;
}

void CableConnection::send(std::vector<CableData> chunks, WriteTimingHandler onWrite,
                           SendCompletion completion) {
    auto sending = admit(std::move(chunks), std::move(onWrite), std::move(completion));
    if (sending) writeUpTo(sending, sending->total, true);
}

std::unique_ptr<CableConnection::StreamedSend> CableConnection::beginSend(std::vector<CableData> chunks,
                                                                          WriteTimingHandler onWrite,
                                                                          SendCompletion completion) {
    auto sending = admit(std::move(chunks), std::move(onWrite), std::move(completion));
    if (!sending) return nullptr;
    streaming_ = true;
    return std::unique_ptr<StreamedSend>(new StreamedSend(weak_from_this(), std::move(sending)));
}

std::vector<iovec> CableConnection::Sending::stretchTo(std::size_t end) {
    std::vector<iovec> stretch;
    stretch.reserve(chunks.size());
    std::size_t offset = 0;
    for (CableData& chunk : chunks) {
        const std::size_t from = std::max(written, offset);
        const std::size_t to = std::min(end, offset + chunk.size());
        if (from < to) stretch.push_back({chunk.data() + (from - offset), to - from});
        offset += chunk.size();
    }
    return stretch;
}

void CableConnection::Sending::markWriting() {
    if (writing) return;
    writing = true;
    started = uptimeNanoseconds();
}

void CableConnection::writeUpTo(const std::shared_ptr<Sending>& sending, std::size_t end, bool last) {
    Sending& unit = *sending;
    // With nothing of this connection left to write, a short stretch goes out from here at once, as
    // far as the socket takes it without waiting: an acknowledgement or the first step of a frame
    // does not wait for the write queue to wake. Whatever the socket does not take (or refuses; the
    // write queue then meets the same error and reports it) follows there as usual.
    if (writesQueued_->load(std::memory_order_acquire) == 0 && end > unit.written &&
        end - unit.written <= directWriteLimit) {
        unit.markWriting();
        auto stretch = unit.stretchTo(end);
        const ssize_t sent = qk_socket_write_blocks_now(handle_->fd(), stretch.data(), stretch.size());
        if (sent > 0) unit.written += static_cast<std::size_t>(sent);
        if (unit.written == end) {
            if (last) report(weak_from_this(), queue_, unit);
            return;
        }
    }
    writesQueued_->fetch_add(1, std::memory_order_relaxed);
    writer_->async([handle = handle_, weak = weak_from_this(), owner = queue_, queued = writesQueued_,
                    sending, end, last] {
        Sending& unit = *sending;
        unit.markWriting();
        if (unit.result >= 0 && end > unit.written) {
            // The stretch from what is written to `end`, across the blocks, in one gathered write.
            auto stretch = unit.stretchTo(end);
            unit.result = qk_socket_write_blocks(handle->fd(), stretch.data(), stretch.size());
            if (unit.result >= 0) unit.written = end;
        }
        // From here the owner may write this connection's next bytes itself; it touches this send
        // again only for a stretch after this one, which `last` rules out.
        queued->fetch_sub(1, std::memory_order_release);
        if (last) report(weak, owner, unit);
    });
}

void CableConnection::report(const std::weak_ptr<CableConnection>& weak, const std::shared_ptr<Queue>& owner,
                             Sending& unit) {
    const std::uint64_t ended = uptimeNanoseconds();
    // The blocks are gone; free them here rather than on the owner's queue.
    unit.chunks = {};
    CableSendTiming timing{milliseconds(unit.enqueued, unit.started), milliseconds(unit.started, ended)};
    owner->async([weak, result = unit.result, timing, counted = unit.counted,
                  onWrite = std::move(unit.onWrite), completion = std::move(unit.completion)] {
        auto self = weak.lock();
        if (!self) return;
        self->unsent_ -= counted;
        if (self->closed_) return;
        if (result < 0) {
            if (completion) completion(socketError(result, "Send on " + self->link_.interface));
            return;
        }
        if (onWrite) {
            onWrite(timing);
            if (self->closed_) return;
        }
        if (completion) completion(std::nullopt);
    });
}

CableConnection::StreamedSend::StreamedSend(std::weak_ptr<CableConnection> connection,
                                            std::shared_ptr<Sending> sending)
    : connection_(std::move(connection)), sending_(std::move(sending)) {}

CableConnection::StreamedSend::~StreamedSend() {
    if (finished_) return;
    auto connection = connection_.lock();
    if (!connection) return;
    connection->queue_->assertCurrent();
    connection->streaming_ = false;
    // No report will come for it.
    connection->unsent_ -= sending_->counted;
    if (released_ > 0) connection->cancel();
}

std::span<std::uint8_t> CableConnection::StreamedSend::block(std::size_t index) {
    return sending_->chunks.at(index);
}

void CableConnection::StreamedSend::release(std::size_t bytes) {
    bytes = std::min(bytes, sending_->total);
    if (finished_ || bytes <= released_) return;
    auto connection = connection_.lock();
    if (!connection) return;
    connection->queue_->assertCurrent();
    if (connection->closed_) return;
    released_ = bytes;
    connection->writeUpTo(sending_, bytes, false);
}

void CableConnection::StreamedSend::finish() {
    if (finished_) return;
    finished_ = true;
    auto connection = connection_.lock();
    if (!connection) return;
    connection->queue_->assertCurrent();
    connection->streaming_ = false;
    if (connection->closed_) return;
    released_ = sending_->total;
    connection->writeUpTo(sending_, sending_->total, true);
}

void CableConnection::receive(std::size_t maximumLength, ReceiveCompletion completion) {
    read(maximumLength, false, std::move(completion));
}

void CableConnection::receiveExactly(std::size_t length, ReceiveCompletion completion) {
    read(length, true, std::move(completion));
}

void CableConnection::read(std::size_t length, bool exactly, ReceiveCompletion completion) {
    if (!queue_) return;
    queue_->assertCurrent();
    if (closed_ || !handle_) return;
    std::size_t limit = exactly ? maximumExactReceive : maximumReceive;
    if (length < 1 || length > limit || reading_) {
        if (completion) completion(std::nullopt, false, VarnoError(exactly ? invalidExactRead : invalidRead));
        return;
    }
    reading_ = true;
    reader_->async([handle = handle_, weak = weak_from_this(), owner = queue_, length, exactly,
                    completion = std::move(completion)]() mutable {
        // One buffer of the requested length, filled in place and handed over by move.
        CableData buffer(length);
        const ssize_t result = fill(handle->fd(), buffer, exactly);
        complete(weak, owner, result, std::move(buffer), std::nullopt, std::move(completion));
    });
}

// One packet as the read queue reads it: the last read's result, and the body, the prefix cut
// short, or nothing when the length was refused.
struct CableConnection::PacketRead {
    ssize_t result = 0;
    std::optional<CableData> buffer;
    bool refused = false;
    // The whole body came in.
    bool complete = false;
};

CableConnection::PacketRead CableConnection::readPacket(std::int32_t fd,
                                                        const std::weak_ptr<CableConnection>& weak,
                                                        const std::shared_ptr<Queue>& owner,
                                                        std::size_t minimumLength, std::size_t maximumLength,
                                                        const PacketProgress& progress) {
    PacketRead read;
    CableData prefix(4);
    read.result = fill(fd, prefix, true);
    if (prefix.size() != 4) {
        read.buffer = std::move(prefix);
        return read;
    }
    const std::size_t length = readBigEndian32(prefix.data());
    if (length < minimumLength || length > maximumLength) {
        read.refused = true;
        return read;
    }
    // The body in one buffer of exactly its length, handed over by move. Its storage stays where it
    // is until the completion, posted after every report, has run or been dropped.
    CableData body(length);
    std::function<void(std::size_t)> filled;
    if (progress && length > progressStep) {
        filled = [&, reported = std::size_t{0}](std::size_t arrived) mutable {
            if (arrived - reported < progressStep || arrived == length) return;
            reported = arrived;
            owner->async([weak, data = body.data(), length, arrived, progress] {
                auto self = weak.lock();
                if (self && !self->closed_) progress(std::span<std::uint8_t>(data, length), arrived);
            });
        };
    }
    read.result = fill(fd, body, true, filled);
    read.complete = body.size() == length;
    read.buffer = std::move(body);
    return read;
}

void CableConnection::receivePacket(std::size_t minimumLength, std::size_t maximumLength, std::string refusal,
                                    ReceiveCompletion completion, PacketProgress progress) {
    if (!startPacketReads(minimumLength, maximumLength, completion)) return;
    reader_->async([handle = handle_, weak = weak_from_this(), owner = queue_, minimumLength, maximumLength,
                    refusal = std::move(refusal), completion = std::move(completion),
                    progress = std::move(progress)]() mutable {
        PacketRead read = readPacket(handle->fd(), weak, owner, minimumLength, maximumLength, progress);
        complete(weak, owner, read.result, std::move(read.buffer),
                 read.refused ? std::optional<std::string>(std::move(refusal)) : std::nullopt,
                 std::move(completion));
    });
}

bool CableConnection::startPacketReads(std::size_t minimumLength, std::size_t maximumLength,
                                       const ReceiveCompletion& completion) {
    if (!queue_) return false;
    queue_->assertCurrent();
    if (closed_ || !handle_) return false;
    if (minimumLength < 1 || minimumLength > maximumLength || maximumLength > maximumExactReceive ||
        reading_) {
        if (completion) completion(std::nullopt, false, VarnoError(invalidExactRead));
        return false;
    }
    reading_ = true;
    return true;
}

// The packets of receivePackets() on their way: what the read queue needs to go on reading, and
// how many packets it has handed to the owner queue that the owner has not taken yet.
struct CableConnection::PacketStream {
    std::weak_ptr<CableConnection> connection;
    // Weak: the stream may be released on either queue, which must not be the one to let its own
    // queue go.
    std::weak_ptr<Queue> owner;
    std::size_t minimumLength = 0;
    std::size_t maximumLength = 0;
    std::string refusal;
    // Called on the owner queue only.
    ReceiveCompletion completion;
    PacketProgress progress;

    std::mutex lock;
    std::size_t untaken = 0;
    // The read queue stopped with two packets untaken; the owner's next take starts it again.
    bool parked = false;

    // On the read queue: reads packets until one ends the stream or two wait for the owner. Only
    // the read queue holds the descriptor: what waits on the owner queue does not keep it open.
    static void run(const std::shared_ptr<PacketStream>& stream, const std::shared_ptr<SocketHandle>& handle);
    // On the owner queue: the owner takes one packet.
    static void take(const std::shared_ptr<PacketStream>& stream, PacketRead read);
};

void CableConnection::PacketStream::run(const std::shared_ptr<PacketStream>& stream,
                                        const std::shared_ptr<SocketHandle>& handle) {
    while (true) {
        auto owner = stream->owner.lock();
        if (!owner) return;
        PacketRead read = readPacket(handle->fd(), stream->connection, owner, stream->minimumLength,
                                     stream->maximumLength, stream->progress);
        const bool goesOn = read.complete && read.result > 0;
        if (goesOn) {
            std::lock_guard guard(stream->lock);
            ++stream->untaken;
        }
        owner->async([stream, read = std::move(read)]() mutable { take(stream, std::move(read)); });
        if (!goesOn) return;
        std::lock_guard guard(stream->lock);
        // The packet just handed over, and one the owner has still to take: enough held.
        if (stream->untaken > 1) {
            stream->parked = true;
            return;
        }
    }
}

void CableConnection::PacketStream::take(const std::shared_ptr<PacketStream>& stream, PacketRead read) {
    auto self = stream->connection.lock();
    if (!self || self->closed_) return;
    const bool goesOn = read.complete && read.result > 0;
    if (goesOn) {
        bool resume = false;
        {
            std::lock_guard guard(stream->lock);
            --stream->untaken;
            resume = std::exchange(stream->parked, false);
        }
        if (resume) self->reader_->async([stream, handle = self->handle_] { run(stream, handle); });
    } else {
        // The last packet of the stream: a later read may start.
        self->reading_ = false;
    }
    // A copy: the completion may close the connection, and with it let the stream go.
    auto completion = stream->completion;
    self->handOver(completion, read.result, std::move(read.buffer),
                   read.refused ? std::optional<std::string>(stream->refusal) : std::nullopt);
}

void CableConnection::receivePackets(std::size_t minimumLength, std::size_t maximumLength,
                                     std::string refusal, ReceiveCompletion completion,
                                     PacketProgress progress) {
    if (!startPacketReads(minimumLength, maximumLength, completion)) return;
    auto stream = std::make_shared<PacketStream>();
    stream->connection = weak_from_this();
    stream->owner = queue_;
    stream->minimumLength = minimumLength;
    stream->maximumLength = maximumLength;
    stream->refusal = std::move(refusal);
    stream->completion = std::move(completion);
    stream->progress = std::move(progress);
    reader_->async([stream, handle = handle_] { PacketStream::run(stream, handle); });
}

ssize_t CableConnection::fill(std::int32_t fd, CableData& buffer, bool exactly,
                              const std::function<void(std::size_t)>& reportFilled) {
    const std::size_t length = buffer.size();
    std::size_t filled = 0;
    ssize_t result = 0;
    do {
        result = qk_socket_read(fd, buffer.data() + filled, length - filled);
        if (result > 0) {
            filled += static_cast<std::size_t>(result);
            if (reportFilled) reportFilled(filled);
        }
    } while (exactly && result > 0 && filled < length);
    buffer.resize(filled);
    return result;
}

void CableConnection::complete(const std::weak_ptr<CableConnection>& weak,
                               const std::shared_ptr<Queue>& owner, ssize_t result,
                               std::optional<CableData> buffer, std::optional<std::string> refusal,
                               ReceiveCompletion completion) {
    owner->async([weak, result, buffer = std::move(buffer), refusal = std::move(refusal),
                  completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        self->reading_ = false;
        self->handOver(completion, result, std::move(buffer), refusal);
    });
}

void CableConnection::handOver(const ReceiveCompletion& completion, ssize_t result,
                               std::optional<CableData> buffer, const std::optional<std::string>& refusal) {
    if (!completion) return;
    if (refusal) {
        completion(std::nullopt, false, VarnoError(*refusal));
    } else if (result < 0) {
        completion(std::nullopt, false,
                   socketError(static_cast<std::int32_t>(result), "Receive on " + link_.interface));
    } else {
        completion(std::move(buffer), result == 0, std::nullopt);
    }
}

void CableConnection::cancel() {
    if (queue_) queue_->assertCurrent();
    if (closed_) return;
    closed_ = true;
    if (handle_) {
        qk_socket_shutdown(handle_->fd());
        handle_.reset();
    }
    stateUpdateHandler_ = nullptr;
}

}  // namespace morvane::link
