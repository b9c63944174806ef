// The Viewer's engine end to end over a veth cable link between two network namespaces: frames per
// second and write-to-acknowledgement latency for full 5120 x 2880 raw tile updates of incompressible
// and of desktop pictures, and for 20-tile updates, with the Host replaying updates it encoded before
// timing starts and a display that completes at once. Beside them, in the same run: the raw TCP
// throughput of the same link moving frames of the same sizes (a few transfers before the engine
// runs and a few after, their median taken) and the Viewer's steps alone (reading a sealed update
// from a socket, opening it, decoding it; a few repetitions each, their median taken), so each
// full-update rate is set against the bound of its slowest step (with the share of the run in which
// the Host's connection had data in flight, as the kernel counts it, and with the bound the link
// gives while the decode of desktop updates shares the machine with it as in the engine), and the
// Viewer's resident size after 100 and after 3,000 frames of one session (and once it has ended,
// when its decoder's upload buffers are gone). The end-to-end figures need root; without it they
// print a skip message.

#include <benchmark/benchmark.h>

#include "bench/desktop_pictures.h"
#include "bench/result_pipe.h"
#include "bench/tcp_counts.h"
#include "codec/desktop_decoder.h"
#include "link/cable_address.h"
#include "link/protocol_limits.h"
#include "link/secure_channel.h"
#include "platform/crypto/secure_random.h"
#include "platform/dispatch/clock.h"
#include "tests/support/net_namespace.h"
#include "tools/frame_packets.h"
#include "tools/host_session.h"
#include "tools/viewer_harness.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace morvane;
using namespace std::chrono_literals;

constexpr std::int64_t width = 5120;
constexpr std::int64_t height = 2880;
constexpr std::int64_t tiles = 1800;

// The two kinds of full update: noise, which does not compress, and desktop pictures, which do.
enum Picture : int { noise = 0, desktop = 1 };
constexpr const char* pictureNames[] = {"incompressible", "desktop"};

// Figures gathered for the closing comparison, per kind of picture where they differ.
struct Figures {
    // Every timed transfer of the link alone, and every repetition of each step alone.
    std::vector<double> linkBytesPerSecond[2];
    // The same while desktop updates are decoded beside it in another process, about half the time.
    std::vector<double> linkBesideDecodeBytesPerSecond[2];
    std::optional<double> fullFramesPerSecond[2];
    std::optional<double> fullLatencyMedian[2];
    std::optional<double> fullPacketBytes[2];
    std::optional<std::array<double, 3>> fullConnection[2];
    std::vector<double> readSeconds[2];
    std::vector<double> openSeconds[2];
    std::vector<double> decodeSeconds[2];
    std::optional<double> smallFramesPerSecond;
    std::optional<double> smallLatencyMedian;
    std::optional<double> smallLatencyP99;
    std::optional<double> residentAfter100;
    std::optional<double> residentAfterAll;
    std::optional<double> residentAfterSession;
} figures;

// The pictures a Host streams: the synthetic desktop (noise) or eight desktop pictures in a cycle.
tools::FramePackets makePackets(Picture picture, double share) {
    if (picture == noise) return tools::FramePackets(width, height, share);
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::uint32_t seed = 1; seed <= 8; ++seed)
        pictures.push_back(bench::desktopPicture(width, height, seed));
    return tools::FramePackets(tools::PictureFiles(std::move(pictures), width, height));
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// This process's resident set in bytes, from /proc/self/status.
double residentBytes() {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return 0;
    char line[256];
    double kilobytes = 0;
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::sscanf(line, "VmRSS: %lf kB", &kilobytes) == 1) break;
    std::fclose(file);
    return kilobytes * 1024;
}

link::WiredAddress linkOf(const morvane::testing::CableSide& side) {
    return link::WiredAddress(side.interfaceName, side.ipv6Address, side.interfaceIndex);
}

bool skipWithoutRoot(benchmark::State& state) {
    if (morvane::testing::runningAsRoot()) return false;
    state.SkipWithError("skipped: the end-to-end figures need root for network namespaces and a veth pair");
    std::fprintf(stderr, "bench_engine: skipped the end-to-end figures: they need root\n");
    return true;
}

struct EndToEnd {
    double framesPerSecond = 0;
    double latencyMedian = 0;
    double latencyP99 = 0;
    double updateBytes = 0;
    // The Viewer's resident size after its 100th frame, after its last and once the session ended.
    double residentAfter100 = 0;
    double residentAfterAll = 0;
    double residentAfterSession = 0;
    // The shares of the streaming time in which the Host's connection had data in flight, was
    // held back by the Viewer's receive window, and by its own send buffer.
    std::array<double, 3> connection{};
};

// One end-to-end run: the Viewer's engine in one namespace, the Host driver replaying in the other.
std::optional<EndToEnd> endToEnd(Picture picture, double share, std::size_t partials, std::uint64_t frames) {
    morvane::testing::CablePair pair;
    const auto hostLink = linkOf(pair.b());
    bench::ResultPipe result, resident, connection;
    auto viewer = morvane::testing::spawnInNamespace(pair.a().namespaceName, [&] {
        tools::ViewerHarness harness(
            {.renderDelay = 0us, .reportedBrightness = std::nullopt, .printStatus = false});
        auto framesSeen = [](const tools::ViewerRecord& r) {
            return r.rendered.empty() ? std::size_t{0} : r.rendered.back().size();
        };
        harness.runUntil(
            [&](const tools::ViewerRecord& r) { return framesSeen(r) >= 100 || !r.stops.empty(); }, 300s);
        const double after100 = residentBytes();
        // Still inside the session: its decoder holds the upload buffers of a full update until it
        // ends, so a figure taken after the end would not compare.
        harness.runUntil(
            [&](const tools::ViewerRecord& r) { return framesSeen(r) >= frames || !r.stops.empty(); }, 300s);
        const double afterAll = residentBytes();
        harness.runUntil([](const tools::ViewerRecord& r) { return !r.stops.empty(); }, 300s);
        resident.send({after100, afterAll, residentBytes(), 0});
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
        // The Viewer takes its last resident figure while the session is still open.
        options.linger = 500ms;
        std::optional<std::array<double, 3>> counted;
        options.lastAcknowledged = [&counted] { counted = bench::busiestConnection(); };
        auto packets = makePackets(picture, share);
        packets.prepareReplay(partials);
        const double bytes = static_cast<double>(packets.packet(partials == 0 ? 1 : 2).size());
        auto viewerFound = tools::findViewer({hostLink}, 20s);
        if (!viewerFound) return 1;
        const auto report = tools::runHostSession(*viewerFound, packets, options);
        std::fprintf(stderr, "%s\n", report.summary().c_str());
        if (report.closeReason != "Host finished." || report.frames.empty()) return 2;
        result.send({report.framesPerSecond(), report.latencyMilliseconds(0.5),
                     report.latencyMilliseconds(0.99), bytes});
        // The kernel's count runs from the connection's start, but it counts only time with data
        // in flight, which the greetings hardly have: set against the streaming time.
        const double streaming =
            static_cast<double>(report.frames.back().acknowledgedAt - report.startedAt) / 1e3;
        const auto kernel = counted.value_or(std::array<double, 3>{});
        connection.send({kernel[0] / streaming, kernel[1] / streaming, kernel[2] / streaming, 0});
        return 0;
    });
    auto values = result.receive();
    auto sizes = resident.receive();
    auto kernel = connection.receive();
    host.wait(300s);
    viewer.wait(60s);
    if (!values || !sizes || !kernel) return std::nullopt;
    return EndToEnd{(*values)[0], (*values)[1], (*values)[2], (*values)[3],
                    (*sizes)[0],  (*sizes)[1],  (*sizes)[2],  {(*kernel)[0], (*kernel)[1], (*kernel)[2]}};
}

void BM_EndToEndFull5K(benchmark::State& state) {
    if (skipWithoutRoot(state)) return;
    const auto picture = static_cast<Picture>(state.range(0));
    state.SetLabel(pictureNames[picture]);
    for (auto _ : state) {
        // About three seconds of streaming for either kind, so that the rate is the stream's and not
        // the session start's (the first frames also pay for the decoder's first buffers).
        const std::uint64_t frames = picture == noise ? 60 : 300;
        auto run = endToEnd(picture, 1.0, 0, frames);
        if (!run) {
            state.SkipWithError("the end-to-end run failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(frames) / run->framesPerSecond);
        state.counters["frames_per_s"] = run->framesPerSecond;
        state.counters["latency_median_ms"] = run->latencyMedian;
        state.counters["latency_p99_ms"] = run->latencyP99;
        state.counters["update_MB"] = run->updateBytes / 1e6;
        figures.fullFramesPerSecond[picture] = run->framesPerSecond;
        figures.fullLatencyMedian[picture] = run->latencyMedian;
        figures.fullPacketBytes[picture] = run->updateBytes;
        figures.fullConnection[picture] = run->connection;
    }
}

void BM_EndToEnd20Tiles(benchmark::State& state) {
    if (skipWithoutRoot(state)) return;
    for (auto _ : state) {
        auto run = endToEnd(noise, 20.0 / tiles, 8, 3000);
        if (!run) {
            state.SkipWithError("the end-to-end run failed");
            return;
        }
        state.SetIterationTime(3000.0 / run->framesPerSecond);
        state.counters["frames_per_s"] = run->framesPerSecond;
        state.counters["latency_median_ms"] = run->latencyMedian;
        state.counters["latency_p99_ms"] = run->latencyP99;
        state.counters["update_kB"] = run->updateBytes / 1e3;
        state.counters["resident_MB_100"] = run->residentAfter100 / 1e6;
        state.counters["resident_MB_3000"] = run->residentAfterAll / 1e6;
        figures.smallFramesPerSecond = run->framesPerSecond;
        figures.smallLatencyMedian = run->latencyMedian;
        figures.smallLatencyP99 = run->latencyP99;
        figures.residentAfter100 = run->residentAfter100;
        figures.residentAfterAll = run->residentAfterAll;
        figures.residentAfterSession = run->residentAfterSession;
    }
}

// What goes on the wire for one full update of each kind: its length, the sealed packet's nonce and
// tag, the message code and the update. The updates are made in a child process, so that the parent
// has no worker threads when the namespace runs fork.
const std::array<double, 2>& framedUpdateBytes() {
    static const std::array<double, 2> bytes = [] {
        bench::ResultPipe result;
        auto child = morvane::testing::spawnInNamespace("", [&] {
            std::array<double, 4> sizes{};
            for (int picture : {noise, desktop}) {
                auto packets = makePackets(static_cast<Picture>(picture), 1.0);
                packets.prepareReplay(0);
                sizes[static_cast<std::size_t>(picture)] =
                    static_cast<double>(4 + link::SecureChannel::overhead + 1 + packets.packet(1).size());
            }
            result.send(sizes);
            return 0;
        });
        auto values = result.receive();
        child.wait(120s);
        return values ? std::array<double, 2>{(*values)[0], (*values)[1]} : std::array<double, 2>{};
    }();
    return bytes;
}

// Plain TCP from one namespace to the other over the same veth link, moving what the engine moves:
// back-to-back frames of a full update's framed size, each written from and read into one of two
// buffers of that size, as the Host's sealed packets and the Viewer's received ones are. A few
// timed transfers of each kind, before the engine runs (phase 0) and after (phase 1), so the link's
// rate is known with its spread over the whole run.
constexpr int linkTransfers = 3;
// About half a gigabyte a transfer.
constexpr std::size_t framesPerTransfer[2] = {8, 48};

// The timed transfers of one pair of link processes: the rates of each kind, or none when a side
// failed.
std::optional<std::array<std::array<double, 4>, 2>> timedTransfers(const std::array<double, 2>& sizes) {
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
        std::vector<std::uint8_t> buffers[2][2];
        for (int picture : {noise, desktop})
            for (auto& buffer : buffers[picture])
                buffer.resize(static_cast<std::size_t>(sizes[static_cast<std::size_t>(picture)]));
        std::array<double, 4> rates[2]{};
        // The kinds take turns, so that a change of the machine's load meets both.
        for (int transfer = 0; transfer < linkTransfers; ++transfer) {
            for (int picture : {noise, desktop}) {
                const std::size_t frame = buffers[picture][0].size();
                std::uint64_t first = 0;
                for (std::size_t k = 0; k < framesPerTransfer[picture]; ++k) {
                    auto& buffer = buffers[picture][k % 2];
                    for (std::size_t got = 0; got < frame;) {
                        const ssize_t n = read(connection, buffer.data() + got, frame - got);
                        if (n <= 0) return 2;
                        // Timed from the first byte, as the engine's rate is from its first frame.
                        if (first == 0) first = platform::dispatch::uptimeNanoseconds();
                        got += static_cast<std::size_t>(n);
                    }
                }
                const double seconds =
                    static_cast<double>(platform::dispatch::uptimeNanoseconds() - first) / 1e9;
                rates[picture][static_cast<std::size_t>(transfer)] =
                    static_cast<double>(frame * framesPerTransfer[picture]) / seconds;
            }
        }
        for (int picture : {noise, desktop})
            result.send(rates[picture]);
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
        std::vector<std::uint8_t> buffers[2][2];
        for (int picture : {noise, desktop}) {
            const auto frame = static_cast<std::size_t>(sizes[static_cast<std::size_t>(picture)]);
            buffers[picture][0].assign(frame, 0x5A);
            buffers[picture][1].assign(frame, 0xA5);
        }
        for (int transfer = 0; transfer < linkTransfers; ++transfer) {
            for (int picture : {noise, desktop}) {
                for (std::size_t k = 0; k < framesPerTransfer[picture]; ++k) {
                    const auto& buffer = buffers[picture][k % 2];
                    for (std::size_t sent = 0; sent < buffer.size();) {
                        const ssize_t n = write(connection, buffer.data() + sent, buffer.size() - sent);
                        if (n <= 0) return 3;
                        sent += static_cast<std::size_t>(n);
                    }
                }
            }
        }
        close(connection);
        return 0;
    });
    std::optional<std::array<double, 4>> rates[2];
    for (int picture : {noise, desktop})
        rates[picture] = result.receive();
    sender.wait(120s);
    receiver.wait(120s);
    if (!rates[noise] || !rates[desktop]) return std::nullopt;
    return std::array<std::array<double, 4>, 2>{*rates[noise], *rates[desktop]};
}

// The full 5K update of each kind that the steps alone and the decode load work on.
struct FullUpdate {
    tools::FramePackets packets;
    std::vector<std::uint8_t> packet;
    explicit FullUpdate(Picture picture) : packets(makePackets(picture, 1.0)) {
        packets.prepareReplay(0);
        packet = packets.packet(1);
    }
};

// Decodes full desktop updates, each followed by a pause as long as its decode, until killed: the
// Viewer's decode as the engine runs it, about half the time. The update is made in the child, which
// reports on `ready` once it decodes.
morvane::testing::ChildProcess spawnDecodeLoad(bench::ResultPipe& ready) {
    return morvane::testing::spawnInNamespace("", [&ready] {
        FullUpdate update(desktop);
        codec::DesktopDecoder decoder;
        std::uint64_t id = 0;
        for (bool first = true;; first = false) {
            tools::setPacketID(update.packet, ++id);
            const auto started = std::chrono::steady_clock::now();
            auto decoded = decoder.decode(update.packet);
            benchmark::DoNotOptimize(decoded.storage.get());
            const auto took = std::chrono::steady_clock::now() - started;
            if (first) ready.send({1, 0, 0, 0});
            std::this_thread::sleep_for(took);
        }
        return 0;
    });
}

// The link's transfers into figures.linkBytesPerSecond, or with the decode load running through
// them into figures.linkBesideDecodeBytesPerSecond.
void measureLink(benchmark::State& state, bool besideDecode) {
    if (skipWithoutRoot(state)) return;
    const auto& sizes = framedUpdateBytes();
    if (sizes[0] == 0 || sizes[1] == 0) {
        state.SkipWithError("the updates could not be made");
        return;
    }
    for (auto _ : state) {
        bench::ResultPipe ready;
        std::optional<morvane::testing::ChildProcess> load;
        if (besideDecode) {
            load.emplace(spawnDecodeLoad(ready));
            if (!ready.receive()) {
                state.SkipWithError("the decode load did not start");
                return;
            }
        }
        const auto rates = timedTransfers(sizes);
        if (load) load->kill();
        if (!rates) {
            state.SkipWithError("the TCP run failed");
            return;
        }
        auto& kept = besideDecode ? figures.linkBesideDecodeBytesPerSecond : figures.linkBytesPerSecond;
        double seconds = 0;
        for (int picture : {noise, desktop}) {
            const auto& each = (*rates)[static_cast<std::size_t>(picture)];
            for (int transfer = 0; transfer < linkTransfers; ++transfer) {
                const double rate = each[static_cast<std::size_t>(transfer)];
                kept[picture].push_back(rate);
                seconds += sizes[static_cast<std::size_t>(picture)] *
                           static_cast<double>(framesPerTransfer[picture]) / rate;
            }
            state.counters[std::string(pictureNames[picture]) + "_GB_per_s"] =
                median({each.begin(), each.begin() + linkTransfers}) / 1e9;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_Link(benchmark::State& state) {
    measureLink(state, false);
}

void BM_LinkBesideDecode(benchmark::State& state) {
    measureLink(state, true);
}

FullUpdate& fullUpdate(std::int64_t picture) {
    static FullUpdate updates[2] = {FullUpdate(noise), FullUpdate(desktop)};
    return updates[picture];
}

// Reading one sealed update from a loopback TCP socket, as the session's read queue does.
void BM_SerialRead(benchmark::State& state) {
    const std::size_t size = fullUpdate(state.range(0)).packet.size() + link::SecureChannel::overhead + 1;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::atomic<bool> running{true};
    std::thread writer([&] {
        std::vector<std::uint8_t> block(1 << 20, 0x33);
        while (running.load()) {
            // The reader shuts its end down while a write may be under way: no SIGPIPE for that.
            if (send(fds[1], block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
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
    auto& update = fullUpdate(state.range(0));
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
    auto& update = fullUpdate(state.range(0));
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
            if (run.error_occurred || run.iterations == 0 || run.run_type == Run::RT_Aggregate) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto name = run.benchmark_name();
            // "BM_SerialOpen/1/repeats:3": the argument is the kind of picture.
            const int picture = name.find("/1") != std::string::npos ? desktop : noise;
            if (name.starts_with("BM_SerialRead")) figures.readSeconds[picture].push_back(seconds);
            if (name.starts_with("BM_SerialOpen")) figures.openSeconds[picture].push_back(seconds);
            if (name.starts_with("BM_SerialDecode")) figures.decodeSeconds[picture].push_back(seconds);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// The namespace runs come first: they fork, and the parent must not have worker threads by then.
// The link alone runs before and after the engine, so its figure covers the whole run; then once
// more beside the decode.
BENCHMARK(BM_Link)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEndFull5K)
    ->Arg(noise)
    ->Arg(desktop)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndToEnd20Tiles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Link)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkBesideDecode)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Each step alone a few times, for its spread.
BENCHMARK(BM_SerialRead)->Arg(noise)->Arg(desktop)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialOpen)->Arg(noise)->Arg(desktop)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerialDecode)->Arg(noise)->Arg(desktop)->Repetitions(3)->Unit(benchmark::kMillisecond);

namespace {

// "median (lowest to highest)" of a list of figures, each scaled.
std::string spread(const std::vector<double>& values, double scale, const char* format) {
    char text[128];
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const std::string f = std::string(format) + " (" + format + " to " + format + ")";
    std::snprintf(text, sizeof text, f.c_str(), median(values) * scale, *low * scale, *high * scale);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nViewer engine over the veth link\n");
    for (int picture : {noise, desktop}) {
        const auto& links = figures.linkBytesPerSecond[picture];
        const auto& opens = figures.openSeconds[picture];
        const auto& decodes = figures.decodeSeconds[picture];
        if (!figures.fullFramesPerSecond[picture] || links.empty() || opens.empty() || decodes.empty() ||
            !figures.fullPacketBytes[picture]) {
            std::printf("  %s: end-to-end comparison skipped (needs root and all runs)\n",
                        pictureNames[picture]);
            continue;
        }
        const double rate = *figures.fullFramesPerSecond[picture];
        const double framed = *figures.fullPacketBytes[picture] + 4 + link::SecureChannel::overhead + 1;
        // The link's figure is the median of its transfers before and after the engine ran: the rate
        // it kept over the run, which neither its best nor its worst moment is.
        const double linkRate = median(links);
        const double bestLink = *std::max_element(links.begin(), links.end());
        const double linkSeconds = framed / linkRate;
        const double open = median(opens), decode = median(decodes);
        const double slowest = std::max({linkSeconds, open, decode});
        const double bound = 1.0 / slowest;
        std::printf("  full 5K %s update: %.1f MB\n", pictureNames[picture],
                    *figures.fullPacketBytes[picture] / 1e6);
        std::printf("    link alone, %zu transfers before and after: %s GB/s -> %.2f ms on the wire\n",
                    links.size(), spread(links, 1e-9, "%.2f").c_str(), linkSeconds * 1e3);
        std::printf("    alone, median of %zu: read %s ms, open %s ms, decode %s ms\n", opens.size(),
                    spread(figures.readSeconds[picture], 1e3, "%.2f").c_str(),
                    spread(opens, 1e3, "%.2f").c_str(), spread(decodes, 1e3, "%.2f").c_str());
        std::printf(
            "    %.1f frames/s against %.1f, the bound of the slowest step (%s): %.2f of it (target 0.80) "
            "%s; %.2f of the steps in series\n",
            rate, bound,
            slowest == linkSeconds ? "link"
            : slowest == open      ? "open"
                                   : "decode",
            rate / bound, rate >= 0.8 * bound ? "met" : "MISSED", rate * (linkSeconds + open + decode));
        // Whether the engine kept the link busy, and how fast the link went meanwhile: both sides
        // share this machine, so the link moves less inside the engine than alone.
        if (const auto& connection = figures.fullConnection[picture]; connection && (*connection)[0] > 0) {
            std::printf(
                "    inside the engine the Host's connection had data in flight %.0f %% of the time (held "
                "back by the Viewer's receive window %.0f %%, by its send buffer %.0f %%), at %.2f GB/s: "
                "%.2f of the link alone\n",
                (*connection)[0] * 100, (*connection)[1] * 100, (*connection)[2] * 100,
                rate * framed / (*connection)[0] / 1e9, rate * framed / (*connection)[0] / linkRate);
        }
        // The same bound with the link as it runs while the decode of desktop updates shares the
        // machine with it (the decode of incompressible ones, a copy, weighs far less on it).
        if (const auto& beside = figures.linkBesideDecodeBytesPerSecond[picture];
            picture == desktop && !beside.empty()) {
            const double besideBound = 1.0 / std::max({framed / median(beside), open, decode});
            std::printf(
                "    link beside a desktop decode that runs half the time, %zu transfers: %s GB/s -> bound "
                "%.1f, "
                "%.2f "
                "of it\n",
                beside.size(), spread(beside, 1e-9, "%.2f").c_str(), besideBound, rate / besideBound);
        }
        const double bestBound = 1.0 / std::max({framed / bestLink, open, decode});
        std::printf("    against the link's best transfer (%.2f GB/s): bound %.1f, %.2f of it\n",
                    bestLink / 1e9, bestBound, rate / bestBound);
        // The Host sends frame N + 2 only once frame N is acknowledged. It seals a large frame while
        // writing it, and the Viewer opens it while reading it, so two frames take one link transfer
        // and one decode in a row (and the acknowledgement's trip), however well the rest overlaps.
        const double window = 2.0 / (linkSeconds + decode);
        std::printf("    the two-frame window allows at most %.1f frames/s: %.2f of it\n", window,
                    rate / window);
    }
    if (figures.smallLatencyMedian) {
        std::printf(
            "  20 tiles: %.0f frames/s, write to acknowledgement median %.3f ms, p99 %.3f ms (target 2 ms) "
            "%s\n",
            figures.smallFramesPerSecond.value_or(0), *figures.smallLatencyMedian,
            figures.smallLatencyP99.value_or(0), *figures.smallLatencyMedian <= 2.0 ? "met" : "MISSED");
    }
    if (figures.residentAfter100 && figures.residentAfterAll) {
        const double growth = *figures.residentAfterAll - *figures.residentAfter100;
        std::printf(
            "  Viewer resident size: %.1f MB after 100 frames, %.1f MB after 3,000: %+.2f MB (target within "
            "1 MB) %s\n",
            *figures.residentAfter100 / 1e6, *figures.residentAfterAll / 1e6, growth / 1e6,
            std::abs(growth) <= 1e6 ? "met" : "MISSED");
        if (figures.residentAfterSession)
            std::printf("    %.1f MB once the session ended\n", *figures.residentAfterSession / 1e6);
    }
    return 0;
}
