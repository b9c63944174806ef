#pragma once

#include "link/cable_address.h"
#include "link/packet_allocator.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"
#include "platform/dispatch/queue.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvane::link {

// The bytes of one read or one block of a send. A receive hands its one buffer over by move, so the
// reader may open it in place.
using CableData = std::vector<std::uint8_t, PacketAllocator<std::uint8_t>>;

// What a connection or a listener reports to its state handler.
struct CableState {
    enum class Kind { ready, failed };
    // ready: the connection can carry data (a listener: it is accepting).
    // failed: setting the connection up failed (a listener: an accept failed); error says why.
    Kind kind = Kind::ready;
    std::optional<VarnoError> error;

    static CableState ready() { return {}; }
    static CableState failed(VarnoError error) { return {Kind::failed, std::move(error)}; }
    bool isReady() const { return kind == Kind::ready; }
};

// The timing of one completed send, in milliseconds of monotonic uptime.
struct CableSendTiming {
    // From the send call to the start of writing (including the time behind earlier sends).
    double queueMilliseconds = 0;
    // From the start of writing to the end of the last block.
    double writeMilliseconds = 0;
};

// Owns one connected descriptor and closes it when released. The connection holds one reference and
// every read or write in flight another, so the descriptor closes only when the last lets go.
class SocketHandle final {
  public:
    explicit SocketHandle(std::int32_t fd) : fd_(fd) {}
    ~SocketHandle();
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    std::int32_t fd() const { return fd_; }

  private:
    std::int32_t fd_;
};

// The error of a negative socket result: message, ": ", the system's text, " (", the number, ")."
VarnoError socketError(std::int32_t code, const std::string& message);

// One TCP session connection over a cable link. Blocking socket work runs on two private serial
// queues ("morvane.socket.read" for the connect and every read, "morvane.socket.write" for every
// write that may have to wait); every result comes back on the owner queue given to start(), where
// all state changes. A short stretch of a send, while nothing waits on the write queue, is written
// on the owner queue itself, only as far as the socket takes it at once; the rest goes on to the
// write queue.
//
// Once started, every call must come from the owner queue (the program stops otherwise); before
// start() only cancel() is meaningful, from any one thread. Handlers and completions run on the owner
// queue. A closed connection delivers nothing: no state report, no completion of an operation in
// flight or of a later one. Operations on a connection that was never started, or is closed, are
// dropped and never complete. After ready, failures and the end of the stream reach the owner only
// through the completions of the operations in flight.
class CableConnection final : public std::enable_shared_from_this<CableConnection> {
  public:
    using StateHandler = std::function<void(CableState)>;
    using SendCompletion = std::function<void(std::optional<VarnoError> error)>;
    using WriteTimingHandler = std::function<void(CableSendTiming)>;
    // The buffer of a packet being read, and how many of its first bytes are in.
    using PacketProgress = std::function<void(std::span<std::uint8_t> packet, std::size_t arrived)>;
    // Data (absent after an error), end of stream, error.
    using ReceiveCompletion =
        std::function<void(std::optional<CableData> data, bool endOfStream, std::optional<VarnoError> error)>;

    static constexpr std::size_t maximumReceive = 1'048'576;
    // What a send holds besides its blocks while it waits (its queue entry and block vectors); it
    // counts towards the unsent limit, so a flood of tiny sends is bounded as well.
    static constexpr std::size_t sendBookkeeping = 256;
    // The text of a send refused by the unsent limit.
    static constexpr const char* stoppedReading = "Peer stopped reading.";
    // The largest sealed session packet.
    static constexpr std::size_t maximumExactReceive = ProtocolLimits::maximumSealedPacket;
    // How often a packet's progress is reported; smaller bodies are not reported at all.
    static constexpr std::size_t progressStep = std::size_t{256} << 10;
    // A stretch of a send this short is written on the owner queue, without waiting, when nothing
    // is queued for writing: an acknowledgement, or the first sealed step of a frame.
    static constexpr std::size_t directWriteLimit = std::size_t{128} << 10;

    // The connecting side (sending side only): no socket until start().
    static std::shared_ptr<CableConnection> connecting(std::string host, std::uint16_t port,
                                                       WiredAddress link);
    // Takes ownership of an accepted descriptor.
    static std::shared_ptr<CableConnection> accepted(std::int32_t fd, WiredAddress link);
    // A connection released without cancel() shuts its socket down; the descriptor closes with the
    // last operation in flight.
    ~CableConnection();
    CableConnection(const CableConnection&) = delete;
    CableConnection& operator=(const CableConnection&) = delete;

    void setStateUpdateHandler(StateHandler handler) { stateUpdateHandler_ = std::move(handler); }
    const StateHandler& stateUpdateHandler() const { return stateUpdateHandler_; }

    // The peer's address on the connecting side; absent on an accepted connection.
    const std::optional<std::string>& host() const { return host_; }
    // The peer's port on the connecting side; 0 on an accepted connection.
    std::uint16_t port() const { return port_; }
    const WiredAddress& link() const { return link_; }
    // The peer's numeric address (no scope suffix), read from the socket; absent without a socket.
    std::optional<std::string> remoteAddress() const;

    // Accepted: reports ready on the next turn of the queue. Connecting: binds to the link's own
    // address (a failure reports "Bind <label>: ...") and connects within 2500 ms on the read queue
    // ("Connect to <host>: ..." on failure). A second start, or a start after cancel(), does nothing.
    void start(std::shared_ptr<platform::dispatch::Queue> queue);

    // The most the connection holds unsent (sends queued or being written, each counted as its
    // bytes plus sendBookkeeping); unbounded until set. A send that would go past it is refused: its
    // blocks are released and its completion runs at once with "Peer stopped reading.". A peer that
    // reads what it is sent never meets the bound; one that stops reading cannot grow our memory.
    void setUnsentLimit(std::size_t bytes) { unsentLimit_ = bytes; }
    // What the connection holds unsent now, counted as above.
    std::size_t unsentBytes() const { return unsent_; }

    // One block; the same as send(chunks:onWrite:completion:) with one block and no timing.
    void send(CableData content, SendCompletion completion);
    // Writes the blocks in order, each from its own storage and gathered into as few writes as the
    // socket takes, as one unit: the blocks of one send are never interleaved with another's, and
    // sends reach the wire in the order of their calls. The first failing write stops the send
    // ("Send on <interface>: ..."). onWrite gets the timing of a send that succeeded, before its
    // completion.
    void send(std::vector<CableData> chunks, WriteTimingHandler onWrite, SendCompletion completion);

    class StreamedSend;
    // The same send, for blocks whose bytes are still being made: they are handed over at their full
    // sizes (and counted against the unsent limit as send() counts them), and written stretch by
    // stretch as the caller declares them final (see StreamedSend), so the first bytes go out while
    // the rest is still being made. Returns nothing when the send is dropped (never started, closed)
    // or refused by the unsent limit (its completion has then run). Until the streamed send has
    // finished or been abandoned, no other send may be made on the connection (the program stops).
    std::unique_ptr<StreamedSend> beginSend(std::vector<CableData> chunks, WriteTimingHandler onWrite,
                                            SendCompletion completion);

    // One read of 1 to maximumReceive bytes: the bytes, end of stream when none came, or an error
    // ("Receive on <interface>: ..."). A length out of range, or a second receive while one is in
    // flight, completes at once with "Invalid or concurrent socket read.".
    void receive(std::size_t maximumLength, ReceiveCompletion completion);
    // Reads exactly length (1 to maximumExactReceive) bytes into one buffer of that size: the full
    // buffer; or, when the stream ends first, the bytes before the end (possibly none) with end of
    // stream; or, after an error, no data and the error. The refusal text is "Invalid or concurrent
    // exact socket read.".
    void receiveExactly(std::size_t length, ReceiveCompletion completion);

    // Reads one length-prefixed packet: a 4-byte big-endian length, then that many bytes into one
    // buffer of exactly that size, both on the read queue and back to back, so a packet's bytes can
    // arrive while the owner still handles the one before. Completes as receiveExactly does, for the
    // prefix and then for the body; a length outside minimumLength...maximumLength (1 to
    // maximumExactReceive) completes with the error `refusal` after the prefix. Out-of-range limits
    // or a concurrent read complete at once with "Invalid or concurrent exact socket read.".
    //
    // With `progress`, a large body is reported while it arrives: every `progressStep` bytes, on the
    // owner queue, with the whole buffer (of the packet's length) and how many of its first bytes
    // are in, so the owner may work on those in place while the rest is read. It is the buffer the
    // completion then hands over; the reports stop with a close, like every completion.
    void receivePacket(std::size_t minimumLength, std::size_t maximumLength, std::string refusal,
                       ReceiveCompletion completion, PacketProgress progress = nullptr);

    // Reads length-prefixed packets one after another, each as receivePacket() reads one and
    // completing as it would, until one ends the stream, fails or is refused (that completion is the
    // last). The read queue goes on into the next packet as soon as one is in, while the owner has
    // still to take it (its completion to run), but never further: with two packets waiting for the
    // owner it waits for the first to be taken. The packets complete in order, and a close drops
    // those not yet taken unseen. `progress` as for receivePacket(), for every packet.
    void receivePackets(std::size_t minimumLength, std::size_t maximumLength, std::string refusal,
                        ReceiveCompletion completion, PacketProgress progress = nullptr);

    // Ends the connection once: shuts the socket down (a blocked read or write returns at once) and
    // drops the state handler. Safe from inside any of the connection's own handlers.
    void cancel();

  private:
    struct Sending;
    CableConnection(std::optional<std::string> host, std::uint16_t port, WiredAddress link,
                    std::shared_ptr<SocketHandle> handle);
    // Counts a send against the unsent limit and makes its state; nothing when it is dropped or
    // refused (the completion has then run).
    std::shared_ptr<Sending> admit(std::vector<CableData> chunks, WriteTimingHandler onWrite,
                                   SendCompletion completion);
    // Writes the send's bytes up to `end`, on the write queue or, when nothing is queued there and
    // the stretch is short, from here; with `last`, then reports the send.
    void writeUpTo(const std::shared_ptr<Sending>& sending, std::size_t end, bool last);
    // Posts a finished send's timing and completion to the owner queue.
    static void report(const std::weak_ptr<CableConnection>& weak,
                       const std::shared_ptr<platform::dispatch::Queue>& owner, Sending& unit);
    void deliver(const CableState& state);
    void post(CableState state);
    void read(std::size_t length, bool exactly, ReceiveCompletion completion);
    // On the read queue: fills the buffer (all of it when `exactly`), trims it to what came and
    // returns the last read's result (0 at the end of the stream, negative for an error).
    // `filled`, when given, hears how much is in after each read.
    static ssize_t fill(std::int32_t fd, CableData& buffer, bool exactly,
                        const std::function<void(std::size_t)>& filled = {});
    struct PacketRead;
    struct PacketStream;
    // On the read queue: one length-prefixed packet, with its progress reports.
    static PacketRead readPacket(std::int32_t fd, const std::weak_ptr<CableConnection>& weak,
                                 const std::shared_ptr<platform::dispatch::Queue>& owner,
                                 std::size_t minimumLength, std::size_t maximumLength,
                                 const PacketProgress& progress);
    // The checks of receivePacket() and receivePackets(); false when the read does not start.
    bool startPacketReads(std::size_t minimumLength, std::size_t maximumLength,
                          const ReceiveCompletion& completion);
    // On the owner queue: gives a read's outcome to its completion.
    void handOver(const ReceiveCompletion& completion, ssize_t result, std::optional<CableData> buffer,
                  const std::optional<std::string>& refusal);
    // Hands a read's outcome to the owner queue, where a closed connection drops it.
    static void complete(const std::weak_ptr<CableConnection>& weak,
                         const std::shared_ptr<platform::dispatch::Queue>& owner, ssize_t result,
                         std::optional<CableData> buffer, std::optional<std::string> refusal,
                         ReceiveCompletion completion);

    StateHandler stateUpdateHandler_;
    std::optional<std::string> host_;
    std::uint16_t port_ = 0;
    WiredAddress link_;
    std::shared_ptr<SocketHandle> handle_;
    std::shared_ptr<platform::dispatch::Queue> queue_;
    std::shared_ptr<platform::dispatch::Queue> reader_;
    std::shared_ptr<platform::dispatch::Queue> writer_;
    bool closed_ = false;
    bool reading_ = false;
    std::size_t unsent_ = 0;
    std::size_t unsentLimit_ = SIZE_MAX;
    // A streamed send is open.
    bool streaming_ = false;
    // Writes handed to the write queue and not yet done; counted up here, down there.
    std::shared_ptr<std::atomic<std::size_t>> writesQueued_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// A send whose blocks are written while its maker still fills them, made by beginSend(). The maker
// writes into block(i) front to back and calls release(n) once the first n bytes of the send
// (across its blocks, in order) are final: they are written from there, in the send's own storage,
// while the maker goes on with the rest. finish() declares every byte final; onWrite (the time from
// the start of the first write to the end of the last) and the completion then follow as for
// send(). Used and released on the owner queue.
//
// Released without finish(), the send is abandoned: nothing more of it is written and its
// completion never runs. If some of it was released, the stream now carries a cut-off unit that
// nothing may follow, so the connection is cancelled.
class CableConnection::StreamedSend final {
  public:
    ~StreamedSend();
    StreamedSend(const StreamedSend&) = delete;
    StreamedSend& operator=(const StreamedSend&) = delete;

    std::span<std::uint8_t> block(std::size_t index);
    void release(std::size_t bytes);
    void finish();

  private:
    friend class CableConnection;
    StreamedSend(std::weak_ptr<CableConnection> connection, std::shared_ptr<Sending> sending);
    std::weak_ptr<CableConnection> connection_;
    std::shared_ptr<Sending> sending_;
    std::size_t released_ = 0;
    bool finished_ = false;
};

}  // namespace morvane::link
