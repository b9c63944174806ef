// One session message end to end: seal, frame, send over a loopback TCP connection, read, open,
// from a Host peer to a Viewer peer, for 1 MiB messages and the largest message (63.3 MiB). Beside it, each
// step alone on the same bytes: AES-256-GCM sealing into and opening in place of one buffer, and the socket
// write and read over loopback. The pipeline reports the throughput those steps allow together (one over the
// sum of their times per byte) and its own share of it.
#include <benchmark/benchmark.h>

#include "link/cable_connection.h"
#include "link/cable_listener.h"
#include "link/native/qk_socket.h"
#include "link/peer.h"
#include "link/protocol_limits.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/secure_random.h"
#include "platform/dispatch/serial_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace morvane;
using link::Message;
using link::Peer;
using platform::crypto::AesGcm;
using platform::crypto::SymmetricKey;
using platform::dispatch::QualityOfService;
using platform::dispatch::SerialQueue;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const link::WiredAddress loopback("lo", "127.0.0.1");
const std::uint8_t nonce[AesGcm::nonceSize] = {};
const std::uint8_t additionalData[15] = {};

Bytes randomPayload(std::size_t size) {
    Bytes bytes(size);
    platform::crypto::randomBytes(bytes);
    return bytes;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sealing into, and opening in place of, one buffer that already exists.
class CipherStep {
  public:
    explicit CipherStep(std::size_t size)
        : plaintext_(randomPayload(size)),
          combined_(size + AesGcm::overhead),
          cipher_(SymmetricKey::random()) {}

    double seal() {
        auto start = Clock::now();
        cipher_.seal(nonce, additionalData, {plaintext_}, combined_);
        return secondsSince(start);
    }
    double open() {
        seal();
        auto start = Clock::now();
        benchmark::DoNotOptimize(cipher_.open(combined_, additionalData).data());
        return secondsSince(start);
    }

  private:
    Bytes plaintext_;
    Bytes combined_;
    AesGcm cipher_;
};

// The same bytes written on one thread and read on another over a loopback TCP connection made the
// way session sockets are.
class SocketStep {
  public:
    explicit SocketStep(std::size_t size) : out_(randomPayload(size)), in_(size) {
        listener_ = link::native::qk_socket_bound("lo", "127.0.0.1", 0, 1);
        writerFd_ = link::native::qk_socket_bound("lo", "127.0.0.1", 0, 0);
        if (listener_ < 0 || writerFd_ < 0) throw std::runtime_error("loopback socket");
        auto port = static_cast<std::uint16_t>(link::native::qk_socket_local_port(listener_));
        if (link::native::qk_socket_connect(writerFd_, "127.0.0.1", port) != 0)
            throw std::runtime_error("connect");
        readerFd_ = link::native::qk_socket_accept(listener_, "lo", "127.0.0.1");
        if (readerFd_ < 0) throw std::runtime_error("accept");
    }
    ~SocketStep() {
        writer_.reset();
        for (int fd : {listener_, writerFd_, readerFd_})
            link::native::qk_socket_close(fd);
    }

    double transfer() {
        auto start = Clock::now();
        writer_->async([this] { link::native::qk_socket_write(writerFd_, out_.data(), out_.size()); });
        std::size_t filled = 0;
        while (filled < in_.size()) {
            ssize_t count = link::native::qk_socket_read(readerFd_, in_.data() + filled, in_.size() - filled);
            if (count <= 0) throw std::runtime_error("loopback read");
            filled += static_cast<std::size_t>(count);
        }
        return secondsSince(start);
    }

  private:
    Bytes out_, in_;
    int listener_ = -1, writerFd_ = -1, readerFd_ = -1;
    std::shared_ptr<SerialQueue> writer_ =
        SerialQueue::create("morvane.bench.write", QualityOfService::userInteractive);
};

// A Host peer and a Viewer peer over a loopback cable connection, each on its own queue.
class SessionPipeline {
  public:
    SessionPipeline() {
        listener_ = link::CableListener::create(loopback, 0);
        viewerQueue_->sync([&] {
            listener_->setNewConnectionHandler([this](std::shared_ptr<link::CableConnection> connection) {
                viewer_ = Peer::create(connection, std::nullopt, false, loopback, viewerQueue_);
                viewer_->setOnReady([this] { signal([this] { ++ready_; }); });
                viewer_->setOnMessage([this](Message, std::span<const std::uint8_t> payload) {
                    benchmark::DoNotOptimize(payload.data());
                    signal([this] { ++delivered_; });
                });
                viewer_->setOnClose(
                    [this](const std::string& reason) { signal([&] { closeReason_ = reason; }); });
                viewer_->start();
            });
            listener_->start(viewerQueue_);
        });
        hostQueue_->sync([&] {
            auto connection =
                link::CableConnection::connecting("127.0.0.1", listener_->localPort(), loopback);
            host_ = Peer::create(connection, std::nullopt, true, loopback, hostQueue_);
            host_->setOnReady([this] { signal([this] { ++ready_; }); });
            host_->setOnClose(
                [this](const std::string& reason) { signal([&] { closeReason_ = "Host: " + reason; }); });
            host_->start();
        });
        waitFor([this] { return ready_ == 2; });
    }
    ~SessionPipeline() {
        viewerQueue_->sync([&] {
            if (viewer_) viewer_->close("done");
            viewer_.reset();
            listener_->cancel();
        });
        hostQueue_->sync([&] {
            host_->close("done");
            host_.reset();
        });
    }

    double transfer(const Bytes& payload) {
        std::size_t target = 0;
        {
            std::lock_guard lock(mutex_);
            target = delivered_ + 1;
        }
        auto start = Clock::now();
        hostQueue_->async([&] { host_->send(Message::frame, payload); });
        waitFor([&] { return delivered_ >= target; });
        return secondsSince(start);
    }

  private:
    void signal(const std::function<void()>& change) {
        std::lock_guard lock(mutex_);
        change();
        changed_.notify_all();
    }
    void waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(mutex_);
        bool met = changed_.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return condition() || !closeReason_.empty(); });
        if (!met || !closeReason_.empty()) throw std::runtime_error("session ended: " + closeReason_);
    }

    std::shared_ptr<SerialQueue> hostQueue_ =
        SerialQueue::create("morvane.host", QualityOfService::userInteractive);
    std::shared_ptr<SerialQueue> viewerQueue_ =
        SerialQueue::create("morvane.viewer", QualityOfService::userInteractive);
    std::shared_ptr<link::CableListener> listener_;
    std::shared_ptr<Peer> host_, viewer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = 0;
    std::size_t delivered_ = 0;
    std::string closeReason_;
};

// Steps and pipeline report seconds per message through manual time, so all figures are comparable.
void aesGcmSeal(benchmark::State& state) {
    CipherStep step(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(step.seal());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void aesGcmOpenInPlace(benchmark::State& state) {
    CipherStep step(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(step.open());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void socketWriteAndRead(benchmark::State& state) {
    SocketStep step(state.range(0));
    for (auto _ : state)
        state.SetIterationTime(step.transfer());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void sessionMessage(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    CipherStep cipher(size);
    SocketStep socket(size);
    SessionPipeline pipeline;
    // The payload with its code byte is the plaintext that the steps above handle.
    const Bytes payload = randomPayload(size - 1);
    pipeline.transfer(payload);
    cipher.open();
    socket.transfer();
    // Each message is measured right beside one run of the steps alone, and both are summarised by
    // their medians: this machine's speed drifts over a run, and a drift must not pass for a cost of
    // the road.
    std::vector<double> steps, road;
    for (auto _ : state) {
        steps.push_back(cipher.seal() + cipher.open() + socket.transfer());
        road.push_back(pipeline.transfer(payload));
        state.SetIterationTime(road.back());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    const double stepSeconds = median(steps);
    state.counters["steps_limit_MiBps"] = static_cast<double>(size) / stepSeconds / (1 << 20);
    state.counters["share_of_limit"] = stepSeconds / median(road);
}

constexpr std::int64_t oneMiB = 1 << 20;
// The largest protocol message (63.3 MiB): a 64 MiB message would exceed what a session carries.
constexpr auto largestMessage = static_cast<std::int64_t>(link::ProtocolLimits::maximumMessage);

BENCHMARK(aesGcmSeal)->Arg(oneMiB)->Arg(largestMessage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(aesGcmOpenInPlace)
    ->Arg(oneMiB)
    ->Arg(largestMessage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(socketWriteAndRead)
    ->Arg(oneMiB)
    ->Arg(largestMessage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(sessionMessage)->Arg(oneMiB)->Arg(largestMessage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
