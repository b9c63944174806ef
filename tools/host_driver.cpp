// The sending side as a command-line program for tests and measurements: finds a Viewer on a cable
// link, connects as the Host, streams a synthetic desktop (noise, or a scene that looks like a
// desktop) or picture files as desktop updates of a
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

// main drives a single pass: the command line becomes a DriverSettings, its interface and family
// filters narrow the cable links, a Viewer is picked through those links, and stream blocks until
// the session with it has closed. A step that comes back empty has already set the exit status
// through its reference parameter, and main returns that. The status is 0 for the help text or a
// complete, in-order session, 2 for a command line that cannot be carried out and 1 for other
// failures. The session runs on queues of its own and calls back into stream when the last frame
// is acknowledged.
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
    "  --scene noise|desktop  noise: every changed tile repainted with noise that does not\n"
    "                       compress; desktop: windows, title bars, text, gradients and a few\n"
    "                       tiles at work per frame (--changed is then unused) (default noise)\n"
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
    "                       BGRA (for BC, the processor's decoding of the blocks sent), once the\n"
    "                       last frame has been acknowledged\n"
    "  --discovery-ms MS    how long to look for a Viewer (default 10000)\n"
    "  --help               this text\n";

// What the command line asked for.
struct DriverSettings {
    // Handed to runHostSession, which copies it for the session; apart from the picture size,
    // changed share, replay count and discovery time, the driver itself does not read it. The
    // fields below it stay in the driver.
    tools::HostDriverOptions options;
    // In this and the next four strings, empty means the option was not given: no filter,
    // discovery instead of a fixed address, no picture files, nothing saved.
    std::string interface;
    std::string family;
    std::string viewerAddress;
    std::string pictures;
    std::string savePath;
    tools::PacketFormat format = tools::PacketFormat::raw;
    bool desktopScene = false;
};

// Accepts the text only if strtod consumes all of it: "12" and "1e3" pass, "12px" stops at the p
// and fails, and an empty text fails because nothing was consumed. `out` is written even on
// failure, so the result has to be checked first.
bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

bool saveFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // A short write is remembered rather than returned at once, so that the file is still closed.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs whatever `written` says; it flushes what is still
    // buffered, so a disk that fills up only then also counts as a failure.
    return std::fclose(file) == 0 && written;
}

// Drops the fraction: 1500.9 becomes 1500 ms, and 0.5 becomes 0.
std::chrono::milliseconds milliseconds(double number) {
    return std::chrono::milliseconds(static_cast<long long>(number));
}

// Takes one option with its value; false for an unknown option or a value out of its range.
bool applyOption(const std::string& option, const char* value, DriverSettings& settings) {
    tools::HostDriverOptions& options = settings.options;
    double number = 0;
    // Tried for every option, also those that take text; `numeric` matters only in the branches
    // that test it. A value of "nan" parses, but fails every range comparison below and so ends as
    // a bad option.
    const bool numeric = parseNumber(value, number);
    const auto is = [&](const char* text) { return std::strcmp(value, text) == 0; };
    // The value checks are part of the conditions, so a known option with a bad value matches no
    // branch and reaches the final else, just like an unknown option. The ranges repeat those in
    // the usage text and have to change together with them.
    if (option == "--interface") {
        settings.interface = value;
    } else if (option == "--family" && (is("ipv6") || is("ipv4"))) {
        settings.family = value;
    } else if (option == "--viewer") {
        // Not checked here: chooseViewer compares it with the cable links, which are not known
        // yet.
        settings.viewerAddress = value;
    } else if (option == "--width" && numeric && number >= 1 && number <= 5120) {
        // The range is tested before the fraction is dropped: 1920.7 gives 1920, while 0.5 is
        // refused rather than becoming a width of 0.
        options.width = static_cast<std::int64_t>(number);
    } else if (option == "--height" && numeric && number >= 1 && number <= 2880) {
        options.height = static_cast<std::int64_t>(number);
    } else if (option == "--changed" && numeric && number >= 0 && number <= 1) {
        options.changedShare = number;
    } else if (option == "--scene" && (is("noise") || is("desktop"))) {
        settings.desktopScene = is("desktop");
    } else if (option == "--frames" && numeric && number >= 1) {
        // At least one, because the session finishes on the acknowledgement of its last frame;
        // with none to send it would end only at the stall limit.
        options.frames = static_cast<std::uint64_t>(number);
    } else if (option == "--replay" && numeric && number >= 0) {
        // Zero is a real setting here: it makes the optional hold 0, which differs from leaving it
        // empty.
        options.replayPartials = static_cast<std::size_t>(number);
    } else if (option == "--brightness" && is("none")) {
        // With the level empty, the session skips its brightness message when the connection
        // becomes ready.
        options.brightness.reset();
    } else if (option == "--brightness" && numeric && number >= 0 && number <= 1) {
        options.brightness = number;
    } else if (option == "--pictures") {
        settings.pictures = value;
    } else if (option == "--format" && tools::packetFormatNamed(value)) {
        settings.format = *tools::packetFormatNamed(value);
    } else if (option == "--linger-ms" && numeric && number >= 0) {
        // Zero is allowed and closes the session right at the last acknowledgement, without a
        // linger timer.
        options.linger = milliseconds(number);
    } else if (option == "--save-last") {
        settings.savePath = value;
    } else if (option == "--stall-ms" && numeric && number >= 1) {
        options.stallLimit = milliseconds(number);
    } else if (option == "--discovery-ms" && numeric && number >= 1) {
        options.discoveryTimeout = milliseconds(number);
    } else {
        return false;
    }
    return true;
}

// The settings of the command line; none with the exit status when the program ends here (its
// help, or a bad option).
std::optional<DriverSettings> parseArguments(int argc, char** argv, int& status) {
    DriverSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Tested only where an option is expected. After an option that takes a value, "--help" is
        // consumed as that value.
        if (option == "--help") {
            std::fputs(usage, stdout);
            status = 0;
            return std::nullopt;
        }
        if (option == "--no-pointer") {
            settings.options.pointer = false;
            continue;
        }
        // Set ahead of both checks below, so that either can return directly. It stays 2 after a
        // good option too, which does no harm: main reads it only after an empty result, and
        // chooseViewer sets it anew before returning one.
        status = 2;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "host_driver: %s needs a value\n%s", option.c_str(), usage);
            return std::nullopt;
        }
        const char* value = argv[++i];
        if (!applyOption(option, value, settings)) {
            std::fprintf(stderr, "host_driver: bad option %s %s\n%s", option.c_str(), value, usage);
            return std::nullopt;
        }
    }
    // An option given twice keeps its last value, since each one overwrites its field.
    return settings;
}

// Keeps the order of the candidates, which matters to chooseViewer: for a given address it takes
// the first link that fits.
std::vector<link::WiredAddress> cableLinks(const DriverSettings& settings) {
    std::vector<link::WiredAddress> links;
    for (const auto& candidate : link::LocalAddress::cableCandidates(link::LocalAddress::list())) {
        if (!settings.interface.empty() && candidate.interface != settings.interface) continue;
        const bool ipv6 = link::CableAddress::isIPv6(candidate.address);
        // With --family ipv4, an IPv6 candidate fails the first half and is skipped by the second;
        // with no family given neither half applies.
        if ((settings.family == "ipv6" && !ipv6) || (settings.family == "ipv4" && ipv6)) continue;
        links.emplace_back(candidate.interface, candidate.address);
    }
    return links;
}

// The Viewer at the address given, or the first that answers discovery; none with the exit
// status when there is none.
std::optional<link::DiscoveredViewer> chooseViewer(const DriverSettings& settings,
                                                   const std::vector<link::WiredAddress>& links,
                                                   int& status) {
    const std::string& address = settings.viewerAddress;
    if (address.empty()) {
        // Blocks this thread until a Viewer answers or the timeout has passed.
        auto viewer = tools::findViewer(links, settings.options.discoveryTimeout);
        if (!viewer) {
            std::fprintf(stderr, "host_driver: no Viewer answered\n");
            status = 1;
        }
        return viewer;
    }
    // A link-local address does not say which interface it is reached through, so the first link
    // of its family is paired with it. With several such links, --interface decides which one that
    // is. A --family that contradicts the address leaves no link to match.
    for (const auto& candidate : links)
        if (link::CableAddress::sameFamily(candidate.address, address) &&
            link::CableAddress::isLinkLocal(address))
            return link::DiscoveredViewer{address, candidate};
    std::fprintf(stderr, "host_driver: %s is not a link-local address of a cable link\n", address.c_str());
    status = 2;
    return std::nullopt;
}

// Makes the updates of the picture source asked for, with a line that says what they show.
void makePackets(const DriverSettings& settings, std::optional<tools::FramePackets>& made) {
    const tools::HostDriverOptions& options = settings.options;
    const auto width = static_cast<long long>(options.width);
    const auto height = static_cast<long long>(options.height);
    const std::string format(tools::name(settings.format));
    // Picture files win over --scene when both are given.
    if (!settings.pictures.empty()) {
        made.emplace(tools::PictureFiles(settings.pictures, options.width, options.height), settings.format);
        std::printf("picture: %lld x %lld %s, from %s\n", width, height, format.c_str(),
                    settings.pictures.c_str());
    } else if (settings.desktopScene) {
        made.emplace(tools::DesktopScene(options.width, options.height), settings.format);
        std::printf(
            "picture: %lld x %lld %s, a desktop at work: a sliding window, a line typed behind a "
            "blinking caret, a clock\n",
            width, height, format.c_str());
    } else {
        made.emplace(options.width, options.height, options.changedShare, settings.format);
        // Only this branch builds the packets from a size and a changed share, so only here are
        // there tile counts to print.
        const auto* desktop = made->desktop();
        std::printf("picture: %lld x %lld %s, %lld of %lld tiles change per frame\n", width, height,
                    format.c_str(), static_cast<long long>(desktop->tilesPerFrame()),
                    static_cast<long long>(desktop->tileCount()));
    }
    // Output to a pipe or file is held back in a buffer; flushing shows this line, and the viewer
    // line before it, before the session starts.
    std::fflush(stdout);
}

int stream(const link::DiscoveredViewer& viewer, DriverSettings& settings) {
    tools::HostDriverOptions& options = settings.options;
    try {
        // The packets stay where they are made: the session's encoder stages hold them by address.
        std::optional<tools::FramePackets> made;
        makePackets(settings, made);
        tools::FramePackets& packets = *made;
        // Asked for ahead of prepareReplay, which already encodes updates.
        if (!settings.savePath.empty()) packets.keepShownPicture();
        // Tests whether the option was given, not its number, so --replay 0 still prepares the
        // full update.
        if (options.replayPartials) packets.prepareReplay(*options.replayPartials);
        // The picture is saved before the line is printed on which whoever watches the run
        // (scripts/run, the picture test) compares the screen with it, while the session lingers.
        // The stages have handed over every update by then: the last is acknowledged.
        bool saved = settings.savePath.empty();
        // Runs on the session's queue while this thread waits in runHostSession. Capturing by
        // reference works because `saved`, `packets` and `settings` all outlive that call, and
        // `saved` is read again only after it has returned.
        options.lastAcknowledged = [&] {
            if (!saved) saved = saveFile(settings.savePath, packets.shownPicture());
            std::fprintf(stderr, "host: last frame acknowledged\n");
            std::fflush(stderr);
        };
        // Returns once the session has closed and its encoder workers are released, so nothing
        // still uses `packets` when it is destroyed at the end of this block.
        const auto report = tools::runHostSession(viewer, packets, options);
        std::printf("%s\n", report.summary().c_str());
        // Reached with `saved` false when the session ended before its last acknowledgement, so
        // the callback never ran, or when the write there failed; the latter gets a second try.
        if (!saved && !saveFile(settings.savePath, packets.shownPicture())) {
            std::fprintf(stderr, "host_driver: could not write %s\n", settings.savePath.c_str());
            return 1;
        }
        // The text has to match the reason HostRun::finish closes with. A stall, an encoder
        // failure or an acknowledgement out of order closes with another reason and gives 1.
        return report.closeReason == "Host finished." && report.inOrder ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "host_driver: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    auto settings = parseArguments(argc, argv, status);
    if (!settings) return status;
    const auto links = cableLinks(*settings);
    // Checked even when --viewer is given, as that address too needs a link to be reached through.
    if (links.empty()) {
        std::fprintf(stderr, "host_driver: no cable link found\n");
        return 1;
    }
    const auto viewer = chooseViewer(*settings, links, status);
    if (!viewer) return status;
    std::printf("viewer: %s on %s\n", viewer->address.c_str(), viewer->link.label().c_str());
    return stream(*viewer, *settings);
}
