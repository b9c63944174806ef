// The Viewer's engine end to end over a veth cable link between two network namespaces: frames per
// second and write-to-acknowledgement latency for full 5120 x 2880 raw tile updates and for 20-tile
// updates, with the Host replaying updates it encoded before timing starts and a display that
// completes at once. Beside them, in the same run: the raw TCP throughput of the same link and the
// Viewer's serial steps alone (reading a sealed update from a socket, opening it, decoding it).
// The end-to-end figures need root; without it they print a skip message.

#include <benchmark/benchmark.h>

#include "bench/result_pipe.h"
#include "codec/desktop_decoder.h"
#include "link/cable_address.h"
#include "link/protocol_limits.h"
#include "link/secure_channel.h"
#include "platform/crypto/secure_random.h"
#include "tests/support/net_namespace.h"
#include "tools/frame_packets.h"
#include "tools/host_session.h"
#include "tools/viewer_harness.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace morvane;
using namespace std::chrono_literals;

constexpr std::int64_t width = 5120;
constexpr std::int64_t height = 2880;
constexpr std::int64_t tiles = 1800;

// Figures gathered for the closing comparison.
struct Figures {
    std::optional<double> linkBytesPerSecond;
    std::optional<double> fullFramesPerSecond;
    std::optional<double> fullLatencyMedian;
    std::optional<double> smallFramesPerSecond;
    std::optional<double> smallLatencyMedian;
    std::optional<double> smallLatencyP99;
    std::optional<double> fullPacketBytes;
    std::optional<double> readSeconds;
    std::optional<double> openSeconds;
    std::optional<double> decodeSeconds;
} figures;

link::WiredAddress linkOf(const morvane::testing::CableSide& side) {
    return link::WiredAddress(side.interfaceName, side.ipv6Address, side.interfaceIndex);
}

bool skipWithoutRoot(benchmark::State& state) {
    if (morvane::testing::runningAsRoot()) return false;
    state.SkipWithError("skipped: the end-to-end figures need root for network namespaces and a veth pair");
    std::fprintf(stderr, "bench_engine: skipped the end-to-end figures: they need root\n");
    return true;
}

// One end-to-end run: the Viewer's engine in one namespace, the Host driver replaying in the other.
// Gives frames per second, median and p99 latency in ms, and the update size in bytes.
std::optional<std::array<double, 4>> endToEnd(double share, std::size_t partials, std::uint64_t frames) {
    morvane::testing::CablePair pair;
    const auto hostLink = linkOf(pair.b());
    bench::ResultPipe result;
    auto viewer = morvane::testing::spawnInNamespace(pair.a().namespaceName, [] {
        tools::ViewerHarness harness(
            {.renderDelay = 0us, .reportedBrightness = std::nullopt, .printStatus = false});
        harness.runUntil([](const tools::ViewerRecord& r) { return !r.stops.empty(); }, 300s);
        return 0;
    });
    auto host = morvane::testing::spawnInNamespace(pair.b().namespaceName, [&] {
        tools::HostDriverOptions options;
        options.width = width;
        options.height = height;
        options.changedShare = share;
        options.frames = frames;
        options.brightness.reset();
        options.pointer = false;
        options.replayPartials = partials;
        tools::FramePackets packets(width, height, share);
        packets.prepareReplay(partials);
        const double bytes = static_cast<double>(packets.packet(partials == 0 ? 1 : 2).size());
        auto viewerFound = tools::findViewer({hostLink}, 20s);
        if (!viewerFound) return 1;
        const auto report = tools::runHostSession(*viewerFound, packets, options);
        std::fprintf(stderr, "%s\n", report.summary().c_str());
        if (report.closeReason != "Host finished.") return 2;
        result.send({report.framesPerSecond(), report.latencyMilliseconds(0.5),
                     report.latencyMilliseconds(0.99), bytes});
        return 0;
    });
    auto values = result.receive();
    host.wait(300s);
    viewer.wait(60s);
    return values;
}

void BM_EndToEndFull5K(benchmark::State& state) {
    if (skipWithoutRoot(state)) return;
    for (auto _ : state) {
        auto values = endToEnd(1.0, 0, 60);
        if (!values) {
            state.SkipWithError("the end-to-end run failed");
            return;
        }
        state.SetIterationTime(60.0 / (*values)[0]);
        state.counters["frames_per_s"] = (*values)[0];
        state.counters["latency_median_ms"] = (*values)[1];
        state.counters["latency_p99_ms"] = (*values)[2];
        state.counters["update_MB"] = (*values)[3] / 1e6;
        figures.fullFramesPerSecond = (*values)[0];
        figures.fullLatencyMedian = (*values)[1];
        figures.fullPacketBytes = (*values)[3];
    }
}

void BM_EndToEnd20Tiles(benchmark::State& state) {
    if (skipWithoutRoot(state)) return;
    for (auto _ : state) {
        auto values = endToEnd(20.0 / tiles, 8, 3000);
        if (!values) {
            state.SkipWithError("the end-to-end run failed");
            return;
        }
        state.SetIterationTime(3000.0 / (*values)[0]);
        state.counters["frames_per_s"] = (*values)[0];
        state.counters["latency_median_ms"] = (*values)[1];
        state.counters["latency_p99_ms"] = (*values)[2];
        state.counters["update_kB"] = (*values)[3] / 1e3;
        figures.smallFramesPerSecond = (*values)[0];
        figures.smallLatencyMedian = (*values)[1];
        figures.smallLatencyP99 = (*values)[2];
    }
}

// Plain TCP from one namespace to the other over the same veth link.
void BM_RawTcpLink(benchmark::State& state) {
    if (skipWithoutRoot(state)) return;
    constexpr std::size_t total = 2'000'000'000;
    for (auto _ : state) {
        morvane::testing::CablePair pair;
        const auto viewerSide = pair.a();
        bench::ResultPipe result;
        bench::ResultPipe listening;
        auto receiver = morvane::testing::spawnInNamespace(viewerSide.namespaceName, [&] {
            int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(52000);
            address.sin6_scope_id = viewerSide.interfaceIndex;
            inet_pton(AF_INET6, viewerSide.ipv6Address.c_str(), &address.sin6_addr);
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                listen(listener, 1) != 0)
                return 1;
            listening.send({1, 0, 0, 0});
            int connection = accept(listener, nullptr, nullptr);
            std::vector<std::uint8_t> buffer(1 << 20);
            std::size_t received = 0;
            const auto start = std::chrono::steady_clock::now();
            while (received < total) {
                const ssize_t n = read(connection, buffer.data(), buffer.size());
                if (n <= 0) return 2;
                received += static_cast<std::size_t>(n);
            }
            const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            result.send({static_cast<double>(received) / seconds.count(), 0, 0, 0});
            close(connection);
            close(listener);
            return 0;
        });
        auto sender = morvane::testing::spawnInNamespace(pair.b().namespaceName, [&] {
            if (!listening.receive()) return 1;
            int connection = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(52000);
            address.sin6_scope_id = pair.b().interfaceIndex;
            inet_pton(AF_INET6, viewerSide.ipv6Address.c_str(), &address.sin6_addr);
            if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
            std::vector<std::uint8_t> buffer(1 << 20, 0x5A);
            std::size_t sent = 0;
            while (sent < total) {
                const ssize_t n = write(connection, buffer.data(), std::min(buffer.size(), total - sent));
                if (n <= 0) return 3;
                sent += static_cast<std::size_t>(n);
            }
            close(connection);
            return 0;
        });
        auto values = result.receive();
        sender.wait(120s);
        receiver.wait(120s);
        if (!values) {
            state.SkipWithError("the TCP run failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(total) / (*values)[0]);
        state.counters["link_GB_per_s"] = (*values)[0] / 1e9;
        figures.linkBytesPerSecond = (*values)[0];
    }
}

// The full 5K update the serial steps work on, with its sealed form.
struct FullUpdate {
    tools::FramePackets packets{width, height, 1.0};
    std::vector<std::uint8_t> packet;
    FullUpdate() {
        packets.prepareReplay(0);
        packet = packets.packet(1);
    }
};

FullUpdate& fullUpdate() {
    static FullUpdate update;
    return update;
}

// Reading one sealed update from a loopback TCP socket, as the session's read queue does.
void BM_SerialRead(benchmark::State& state) {
    const std::size_t size = fullUpdate().packet.size() + link::SecureChannel::overhead + 1;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::atomic<bool> running{true};
    std::thread writer([&] {
        std::vector<std::uint8_t> block(1 << 20, 0x33);
        while (running.load()) {
            if (write(fds[1], block.data(), block.size()) <= 0) break;
        }
    });
    std::vector<std::uint8_t> buffer(size);
    for (auto _ : state) {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = read(fds[0], buffer.data() + got, size - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    running = false;
    shutdown(fds[0], SHUT_RDWR);
    writer.join();
    close(fds[0]);
    close(fds[1]);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_SerialOpen(benchmark::State& state) {
    auto& update = fullUpdate();
    std::vector<std::uint8_t> key(32), challenge(64);
    platform::crypto::randomBytes(key);
    platform::crypto::randomBytes(challenge);
    link::SecureChannel host(key, challenge, true);
    link::SecureChannel viewer(key, challenge, false);
    const std::uint8_t code = 2;
    for (auto _ : state) {
        state.PauseTiming();
        auto sealed = host.seal({std::span(&code, 1), std::span<const std::uint8_t>(update.packet)});
        state.ResumeTiming();
        auto plaintext = viewer.open(sealed);
        benchmark::DoNotOptimize(plaintext.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * update.packet.size()));
}

void BM_SerialDecode(benchmark::State& state) {
    auto& update = fullUpdate();
    codec::DesktopDecoder decoder;
    std::uint64_t id = 0;
    for (auto _ : state) {
        tools::setPacketID(update.packet, ++id);
        auto decoded = decoder.decode(update.packet);
        benchmark::DoNotOptimize(decoded.storage.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * update.packet.size()));
}

// Keeps each serial step's mean time per update.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto name = run.benchmark_name();
            if (name.starts_with("BM_SerialRead")) figures.readSeconds = seconds;
            if (name.starts_with("BM_SerialOpen")) figures.openSeconds = seconds;
            if (name.starts_with("BM_SerialDecode")) figures.decodeSeconds = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// The namespace runs come first: they fork, and the parent must not have worker threads by then.
BENCHMARK(BM_RawTcpLink)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEndFull5K)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEnd20Tiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialDecode)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nViewer engine over the veth link\n");
    if (!figures.fullFramesPerSecond || !figures.linkBytesPerSecond || !figures.openSeconds ||
        !figures.decodeSeconds || !figures.fullPacketBytes) {
        std::printf("  end-to-end comparison skipped (needs root and all runs)\n");
        return 0;
    }
    const double linkSeconds = (*figures.fullPacketBytes + 33) / *figures.linkBytesPerSecond;
    const double serial = linkSeconds + *figures.openSeconds + *figures.decodeSeconds;
    const double bound = 1.0 / serial;
    std::printf(
        "  full 5K update: %.1f MB; link %.2f GB/s -> %.2f ms on the wire; read alone %.2f ms, open %.2f ms, "
        "decode %.2f ms\n",
        *figures.fullPacketBytes / 1e6, *figures.linkBytesPerSecond / 1e9, linkSeconds * 1e3,
        figures.readSeconds.value_or(0) * 1e3, *figures.openSeconds * 1e3, *figures.decodeSeconds * 1e3);
    std::printf(
        "  full 5K: %.1f frames/s against a bound of %.1f (link + open + decode in series): %.2f of it "
        "(target 0.80) %s\n",
        *figures.fullFramesPerSecond, bound, *figures.fullFramesPerSecond / bound,
        *figures.fullFramesPerSecond >= 0.8 * bound ? "met" : "MISSED");
    if (figures.smallLatencyMedian) {
        std::printf(
            "  20 tiles: %.0f frames/s, write to acknowledgement median %.3f ms, p99 %.3f ms (target 2 ms) "
            "%s\n",
            figures.smallFramesPerSecond.value_or(0), *figures.smallLatencyMedian,
            figures.smallLatencyP99.value_or(0), *figures.smallLatencyMedian <= 2.0 ? "met" : "MISSED");
    }
    return 0;
}
