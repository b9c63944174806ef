// One measurement of the whole road for bench/road.sh: the Viewer's engine in one network namespace,
// the Host driver in the other, joined by a veth cable link. The Host streams a folder of raw BGRA
// pictures (in name order, cycled) as raw tile updates, either encoded live as it sends or encoded
// before timing and replayed, and the figure is acknowledged updates per second. With --check the
// Viewer side also draws every update into a picture, and the run tells whether that picture equals
// the last one sent; drawing costs time, so a checking run is not a measuring one. Needs root.

#include "bench/result_pipe.h"
#include "tests/support/net_namespace.h"
#include "tools/frame_packets.h"
#include "tools/host_session.h"
#include "tools/viewer_harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace {

using namespace morvane;
using namespace std::chrono_literals;

constexpr const char* usage =
    "Usage: road_rate --pictures DIR --width PIXELS --height PIXELS [--frames COUNT] [--replay] [--check]\n"
    "                 [--steps]\n"
    "Prints 'updates_per_s N' (and 'lossless yes|no' with --check); --steps adds the Host driver's\n"
    "summary with the median time of each step per frame to stderr.\n";

// FNV-1a over the picture, split into two halves that a double carries exactly.
std::array<double, 2> fingerprint(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    return {static_cast<double>(hash >> 32), static_cast<double>(hash & 0xFFFF'FFFFu)};
}

}  // namespace

int main(int argc, char** argv) {
    std::string pictures;
    std::int64_t width = 0, height = 0;
    std::uint64_t frames = 300;
    bool replay = false, check = false, steps = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--replay") {
            replay = true;
        } else if (option == "--check") {
            check = true;
        } else if (option == "--steps") {
            steps = true;
        } else if (option == "--pictures" && value) {
            pictures = argv[++i];
        } else if (option == "--width" && value) {
            width = std::atoll(argv[++i]);
        } else if (option == "--height" && value) {
            height = std::atoll(argv[++i]);
        } else if (option == "--frames" && value) {
            frames = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (pictures.empty() || width < 1 || height < 1 || frames < 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (!morvane::testing::runningAsRoot()) {
        std::fprintf(stderr, "road_rate: needs root for network namespaces and a veth pair\n");
        return 77;
    }

    morvane::testing::CablePair pair;
    const auto side = pair.b();
    const link::WiredAddress hostLink(side.interfaceName, side.ipv6Address, side.interfaceIndex);
    bench::ResultPipe viewerResult, hostResult;
    auto viewer = morvane::testing::spawnInNamespace(pair.a().namespaceName, [&] {
        tools::ViewerHarness harness({.renderDelay = 0us,
                                      .reportedBrightness = std::nullopt,
                                      .printStatus = false,
                                      .keepPicture = check});
        harness.runUntil([](const tools::ViewerRecord& r) { return !r.stops.empty(); }, 600s);
        const auto print = fingerprint(harness.picture());
        viewerResult.send({print[0], print[1], 0, 0});
        return 0;
    });
    auto host = morvane::testing::spawnInNamespace(side.namespaceName, [&] {
        tools::FramePackets packets(tools::PictureFiles(pictures, width, height));
        if (replay) packets.prepareReplay(8);
        if (check) packets.keepShownPicture();
        tools::HostDriverOptions options;
        options.width = width;
        options.height = height;
        options.frames = frames;
        options.brightness.reset();
        options.pointer = false;
        options.stallLimit = 20s;
        auto found = tools::findViewer({hostLink}, 20s);
        if (!found) return 1;
        const auto report = tools::runHostSession(*found, packets, options);
        if (steps) std::fprintf(stderr, "%s\n", report.summary().c_str());
        if (report.closeReason != "Host finished." || !report.inOrder) {
            std::fprintf(stderr, "road_rate: %s\n", report.summary().c_str());
            return 2;
        }
        const auto print = fingerprint(packets.shownPicture());
        hostResult.send({report.framesPerSecond(), print[0], print[1], report.payloadMegabytesPerSecond()});
        return 0;
    });
    const auto hostValues = hostResult.receive();
    const auto viewerValues = viewerResult.receive();
    const auto hostEnd = host.wait(600s);
    const auto viewerEnd = viewer.wait(60s);
    if (!hostValues || !viewerValues || !hostEnd.succeeded() || !viewerEnd.succeeded()) {
        std::fprintf(stderr, "road_rate: the run failed (host %s, viewer %s)\n", hostEnd.describe().c_str(),
                     viewerEnd.describe().c_str());
        return 1;
    }
    std::printf("updates_per_s %.2f\npayload_MB_per_s %.1f\n", (*hostValues)[0], (*hostValues)[3]);
    if (check) {
        const bool same = (*hostValues)[1] == (*viewerValues)[0] && (*hostValues)[2] == (*viewerValues)[1];
        std::printf("lossless %s\n", same ? "yes" : "no");
        return same ? 0 : 3;
    }
    return 0;
}
