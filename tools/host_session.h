#pragma once

#include "diagnostics/system_usage.h"
#include "link/cable_address.h"
#include "link/discovered_viewer.h"
#include "tools/frame_packets.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::tools {

struct HostDriverOptions {
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    // The share of tiles that change from one frame to the next.
    double changedShare = 0.1;
    std::uint64_t frames = 300;
    // Encode this many partial updates (after the full first one) before the session and replay them;
    // none encodes every frame as it is sent. With replay and 0 partials every update is full.
    std::optional<std::size_t> replayPartials;
    // The backlight level sent once the session is ready; none sends nothing.
    std::optional<double> brightness = 0.5;
    // Send a pointer position with every acknowledgement over the cursor channel.
    bool pointer = true;
    // Ends the session when no acknowledgement has arrived for this long.
    std::chrono::milliseconds stallLimit{5000};
    // How long the session stays open after the last acknowledgement before "Host finished.".
    std::chrono::milliseconds linger{0};
    // Called on the session's queue once the last frame has been acknowledged.
    std::function<void()> lastAcknowledged;
    std::chrono::milliseconds discoveryTimeout{10000};
};

// One acknowledged frame as the sending side saw it.
struct FrameRecord {
    std::uint64_t id = 0;
    std::size_t bytes = 0;
    // Uptime nanoseconds when its last byte had been written, and when its acknowledgement arrived.
    std::uint64_t writtenAt = 0;
    std::uint64_t acknowledgedAt = 0;
    std::uint64_t decodeNanoseconds = 0;
    std::uint64_t renderNanoseconds = 0;
    // The Host's own steps, in ms: the encoder's change scan (with its copies of the changed tiles
    // for copied pictures; for lent picture files every other scan also compares the next picture,
    // and the one after finds its tiles known), then its compression and packet writing (0 for
    // replayed updates; the wait between its two stages left out), sealing, and writing the sealed
    // packet to the socket.
    double scanMilliseconds = 0;
    double encodeMilliseconds = 0;
    double sealMilliseconds = 0;
    double writeMilliseconds = 0;
};

struct HostReport {
    bool ready = false;
    std::string closeReason;
    // Every acknowledgement carried the next frame id, with timings.
    bool inOrder = true;
    std::vector<FrameRecord> frames;
    std::optional<std::uint16_t> cursorPort;
    std::size_t pointerUpdates = 0;
    std::optional<double> viewerBrightness;
    std::size_t usageReports = 0;
    std::optional<diagnostics::SystemUsage> lastUsage;
    std::uint64_t startedAt = 0;

    // Acknowledged frames per second from the first send to the last acknowledgement.
    double framesPerSecond() const;
    // Megabytes (10^6) of desktop updates per second over the same time.
    double payloadMegabytesPerSecond() const;
    // The p-quantile (0...1) of write-to-acknowledgement times, decode or render times, in ms.
    double latencyMilliseconds(double quantile) const;
    double decodeMilliseconds(double quantile) const;
    double renderMilliseconds(double quantile) const;
    // The p-quantile of one of the Host's steps over the frames, in ms.
    double hostMilliseconds(double FrameRecord::*step, double quantile) const;
    // A few lines for people.
    std::string summary() const;
};

// Probes the links with discovery queries until a Viewer answers; none after the timeout.
std::optional<link::DiscoveredViewer> findViewer(const std::vector<link::WiredAddress>& links,
                                                 std::chrono::milliseconds timeout);

// Connects to the Viewer as the Host, streams options.frames updates with at most two unacknowledged,
// sends the brightness and pointer positions, reads every acknowledgement and ends the session with
// "Host finished." once all are in. Live updates are encoded ahead in two stages, each on a thread
// of its own: the next picture is compared and its changed tiles gathered while the frame before
// is compressed, and the frames before that are sealed, written and acknowledged. A stage that
// fails ends the session with its text. Blocks until the session has ended and both stages have
// let go of `packets`.
HostReport runHostSession(const link::DiscoveredViewer& viewer, FramePackets& packets,
                          const HostDriverOptions& options);

}  // namespace morvane::tools
