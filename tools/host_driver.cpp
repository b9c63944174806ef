// The sending side as a command-line program for tests and measurements: finds a Viewer on a cable
// link, connects as the Host, streams a synthetic desktop or picture files as desktop updates of a
// chosen format, sends pointer positions and a brightness level, reads every acknowledgement and
// prints what it measured.

#include "link/cable_address.h"
#include "link/local_address.h"
#include "tools/host_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace morvane;

// The ranges quoted here are checked by the conditions in main, and most defaults come from the
// initialisers in HostDriverOptions, so a change to either has to be made in both places. --help
// prints this to stdout, a bad argument prints it to stderr.
constexpr const char* usage =
    "Usage: host_driver [options]\n"
    "Finds a Viewer on a cable link, connects as the Host and streams a synthetic desktop.\n"
    "\n"
    "  --interface NAME     use only this cable interface (default: every cable candidate)\n"
    "  --family ipv6|ipv4   use only addresses of this family (default: both)\n"
    "  --viewer ADDRESS     skip discovery and connect to this link-local address\n"
    "  --width PIXELS       picture width, 1 to 5120 (default 1920)\n"
    "  --height PIXELS      picture height, 1 to 2880 (default 1080)\n"
    "  --changed SHARE      share of tiles that change per frame, 0 to 1 (default 0.1)\n"
    "  --pictures DIR       stream the raw BGRA pictures of DIR (width x height x 4 bytes each,\n"
    "                       in name order, cycled) instead of the synthetic desktop\n"
    "  --format FORMAT      raw (raw tiles), blocks (palette blocks), bc7 or bc1 (BC textures);\n"
    "                       all but raw are encoded on the GPU (default raw)\n"
    "  --frames COUNT       updates to send (default 300)\n"
    "  --replay PARTIALS    encode the full first update and PARTIALS partial ones before the\n"
    "                       session and replay them, so the figures measure the Viewer; 0 replays\n"
    "                       full updates only (default: encode every frame as it is sent)\n"
    "  --brightness LEVEL   backlight level 0 to 1 sent at the start (default 0.5); 'none' sends none\n"
    "  --no-pointer         send no pointer positions\n"
    "  --stall-ms MS        give up when no acknowledgement came for this long (default 5000)\n"
    "  --linger-ms MS       keep the session open this long after the last acknowledgement\n"
    "  --save-last PATH     write the picture the Viewer shows after the last frame to PATH as raw\n"
    "                       BGRA (for BC, the processor's decoding of the blocks sent)\n"
    "  --discovery-ms MS    how long to look for a Viewer (default 10000)\n"
    "  --help               this text\n";

// Accepts the text only when strtod consumed all of it: "12" passes, "12px" stops at the p and
// fails, and an empty string fails because nothing was converted. `out` is written even on
// failure, so the result has to be checked before it is used.
bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// An empty `bytes` still creates an empty file and counts as success; a failed write can leave a
// partial file behind.
bool saveFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a short write. It also flushes the buffered
    // rest, so an error that shows only then, such as a full disk, is still reported.
    return std::fclose(file) == 0 && written;
}

}  // namespace

// Settles the options, then the usable links, then the Viewer, and only then builds the packets
// and runs the session. Exits with 0 after --help or a session that finished in order, 2 for
// arguments that cannot be used, and 1 when the run itself fails.
int main(int argc, char** argv) {
    tools::HostDriverOptions options;
    std::string interface;
    std::string family;
    std::string viewerAddress;
    std::string pictures;
    std::string savePath;
    tools::PacketFormat format = tools::PacketFormat::raw;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (option == "--no-pointer") {
            options.pointer = false;
            continue;
        }
        // The options without a value are dealt with above, so whatever gets here takes the next
        // argument, even one that starts with dashes. An unknown option in last place is therefore
        // reported as lacking a value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "host_driver: %s needs a value\n%s", option.c_str(), usage);
            return 2;
        }
        const char* value = argv[++i];
        double number = 0;
        // Tried on every value, text ones included; only the branches that need a number look at
        // the result.
        const bool numeric = parseNumber(value, number);
        if (option == "--interface") {
            interface = value;
        } else if (option == "--family" &&
                   (std::strcmp(value, "ipv6") == 0 || std::strcmp(value, "ipv4") == 0)) {
            family = value;
        } else if (option == "--viewer") {
            viewerAddress = value;
        } else if (option == "--width" && numeric && number >= 1 && number <= 5120) {
            // The range is checked before the cast drops the fraction: 800.9 becomes 800, while
            // 0.5 is refused instead of turning into 0. "nan" parses as a number but fails both
            // comparisons.
            options.width = static_cast<std::int64_t>(number);
        } else if (option == "--height" && numeric && number >= 1 && number <= 2880) {
            options.height = static_cast<std::int64_t>(number);
        } else if (option == "--changed" && numeric && number >= 0 && number <= 1) {
            options.changedShare = number;
        } else if (option == "--frames" && numeric && number >= 1) {
            options.frames = static_cast<std::uint64_t>(number);
        } else if (option == "--replay" && numeric && number >= 0) {
            // 0 is stored as a value, which differs from leaving the optional empty: it still
            // selects replay, with full updates only.
            options.replayPartials = static_cast<std::size_t>(number);
        } else if (option == "--brightness" && std::strcmp(value, "none") == 0) {
            options.brightness.reset();
        } else if (option == "--brightness" && numeric && number >= 0 && number <= 1) {
            options.brightness = number;
        } else if (option == "--pictures") {
            pictures = value;
        } else if (option == "--format" && tools::packetFormatNamed(value)) {
            format = *tools::packetFormatNamed(value);
        } else if (option == "--linger-ms" && numeric && number >= 0) {
            options.linger = std::chrono::milliseconds(static_cast<long long>(number));
        } else if (option == "--save-last") {
            savePath = value;
        } else if (option == "--stall-ms" && numeric && number >= 1) {
            options.stallLimit = std::chrono::milliseconds(static_cast<long long>(number));
        } else if (option == "--discovery-ms" && numeric && number >= 1) {
            options.discoveryTimeout = std::chrono::milliseconds(static_cast<long long>(number));
        } else {
            // Known options end up here too when their value fails the condition, so --width 6000
            // is reported as a bad option.
            std::fprintf(stderr, "host_driver: bad option %s %s\n%s", option.c_str(), value, usage);
            return 2;
        }
    }

    std::vector<link::WiredAddress> links;
    for (const auto& candidate : link::LocalAddress::cableCandidates(link::LocalAddress::list())) {
        if (!interface.empty() && candidate.interface != interface) continue;
        const bool ipv6 = link::CableAddress::isIPv6(candidate.address);
        // With no family given, neither test can match and both kinds of address stay.
        if ((family == "ipv6" && !ipv6) || (family == "ipv4" && ipv6)) continue;
        links.emplace_back(candidate.interface, candidate.address);
    }
    if (links.empty()) {
        std::fprintf(stderr, "host_driver: no cable link found\n");
        return 1;
    }

    std::optional<link::DiscoveredViewer> viewer;
    if (!viewerAddress.empty()) {
        for (const auto& candidate : links)
            if (link::CableAddress::sameFamily(candidate.address, viewerAddress)) {
                // The first remaining link of the same family is taken, without probing it. With
                // several cables, --interface decides which one that is.
                viewer = link::DiscoveredViewer{viewerAddress, candidate};
                break;
            }
        // `viewer` is still empty here when no remaining link has the address's family.
        if (!viewer || !link::CableAddress::isLinkLocal(viewerAddress)) {
            std::fprintf(stderr, "host_driver: %s is not a link-local address of a cable link\n",
                         viewerAddress.c_str());
            return 2;
        }
    } else {
        viewer = tools::findViewer(links, options.discoveryTimeout);
        if (!viewer) {
            std::fprintf(stderr, "host_driver: no Viewer answered\n");
            return 1;
        }
    }
    std::printf("viewer: %s on %s\n", viewer->address.c_str(), viewer->link.label().c_str());
    // Whoever watches the run (scripts/run, the picture test) grabs the screen on this line.
    options.lastAcknowledged = [] {
        // finish() calls this before it starts the linger timer or closes the session, so
        // --linger-ms is the time a watcher has for the grab. At 0 the close follows at once.
        std::fprintf(stderr, "host: last frame acknowledged\n");
        std::fflush(stderr);
    };

    try {
        // The optional lets either constructor be chosen while the object outlives the branch; the
        // session works on it by reference.
        std::optional<tools::FramePackets> made;
        if (pictures.empty()) {
            made.emplace(options.width, options.height, options.changedShare, format);
        } else {
            made.emplace(tools::PictureFiles(pictures, options.width, options.height), format);
        }
        tools::FramePackets& packets = *made;
        // Requested before prepareReplay, which already encodes updates.
        if (!savePath.empty()) packets.keepShownPicture();
        // Tests whether a count was given, not whether it is above zero. The encoding happens
        // here, ahead of the session, so it stays out of the measured times.
        if (options.replayPartials) packets.prepareReplay(*options.replayPartials);
        if (const auto* desktop = packets.desktop()) {
            std::printf("picture: %lld x %lld %s, %lld of %lld tiles change per frame\n",
                        static_cast<long long>(options.width), static_cast<long long>(options.height),
                        std::string(tools::name(format)).c_str(),
                        static_cast<long long>(desktop->tilesPerFrame()),
                        static_cast<long long>(desktop->tileCount()));
        } else {
            std::printf("picture: %lld x %lld %s, from %s\n", static_cast<long long>(options.width),
                        static_cast<long long>(options.height), std::string(tools::name(format)).c_str(),
                        pictures.c_str());
        }
        // The session blocks, and a piped stdout would otherwise hold these lines back until it
        // ends.
        std::fflush(stdout);
        const auto report = tools::runHostSession(*viewer, packets, options);
        std::printf("%s\n", report.summary().c_str());
        // Written even when the session ended badly. By now the encoder's workers have let go of
        // `packets`, so the picture no longer changes.
        if (!savePath.empty() && !saveFile(savePath, packets.shownPicture())) {
            std::fprintf(stderr, "host_driver: could not write %s\n", savePath.c_str());
            return 1;
        }
        // The text must match the one HostRun::finish passes to close. Any other reason, such as a
        // stall, gives 1.
        return report.closeReason == "Host finished." && report.inOrder ? 0 : 1;
    } catch (const std::exception& error) {
        // An encoder stage that fails during a live session does not arrive here: HostRun::fail
        // turns it into the close reason, which the return above maps to 1.
        std::fprintf(stderr, "host_driver: %s\n", error.what());
        return 1;
    }
}
