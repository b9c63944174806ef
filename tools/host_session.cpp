#include "tools/host_session.h"

#include "codec/frame_encoding_worker.h"
#include "link/bind_weak.h"
#include "link/brightness_message.h"
#include "link/cable_connection.h"
#include "link/cable_discovery_browser.h"
#include "link/cursor_sender.h"
#include "link/cursor_setup.h"
#include "link/frame_acknowledgement.h"
#include "link/peer.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <map>

namespace morvane::tools {

using platform::dispatch::uptimeNanoseconds;

namespace {

double quantileOf(std::vector<double> values, double quantile) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double position = std::clamp(quantile, 0.0, 1.0) * static_cast<double>(values.size() - 1);
    return values[static_cast<std::size_t>(std::round(position))];
}

// One session's state on the Host queue; the live encoder's stages keep theirs on a queue of
// their own, so that a frame being sealed on the Host queue does not hold the next stage up.
struct HostRun : std::enable_shared_from_this<HostRun> {
    HostRun(const link::DiscoveredViewer& viewer, FramePackets& packets, const HostDriverOptions& options,
            std::shared_ptr<platform::dispatch::SerialQueue> queue,
            std::shared_ptr<platform::dispatch::SerialQueue> stages)
        : viewer(viewer),
          packets(packets),
          options(options),
          queue(std::move(queue)),
          stages(std::move(stages)) {}

    void start() {
        auto connection = link::CableConnection::connecting(viewer.address, link::Peer::port, viewer.link);
        peer = link::Peer::create(connection, std::nullopt, true, viewer.link, queue);
        gatherer = codec::FrameEncodingWorker::create(stages);
        packer = codec::FrameEncodingWorker::create(stages, "morvane.encode.pack");
        std::weak_ptr<HostRun> weak = weak_from_this();
        peer->setOnReady(link::bindWeak(weak, &HostRun::ready));
        peer->setOnMessage(link::bindWeak(weak, &HostRun::message));
        peer->setOnClose(link::bindWeak(weak, &HostRun::closed));
        watchdog = platform::dispatch::Timer::create(queue, [weak] {
            auto self = weak.lock();
            if (!self || !self->peer) return;
            const auto quiet = uptimeNanoseconds() - self->lastProgress;
            if (quiet >
                static_cast<std::uint64_t>(std::chrono::nanoseconds(self->options.stallLimit).count()))
                self->peer->close("The Viewer stopped acknowledging.");
        });
        watchdog->schedule(std::chrono::milliseconds(100), std::chrono::milliseconds(100));
        lastProgress = uptimeNanoseconds();
        peer->start();
    }

    void ready() {
        report.ready = true;
        lastProgress = uptimeNanoseconds();
        if (options.brightness)
            peer->send(link::Message::brightness, link::BrightnessMessage::data(*options.brightness));
        report.startedAt = uptimeNanoseconds();
        onStages([](HostRun& self) { self.runStages(); });
        sendFrames();
    }

    // Runs `work` on the stages' queue, while the session is alive.
    void onStages(std::function<void(HostRun&)> work) {
        stages->async([weak = weak_from_this(), work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    }

    // Sends while the window has room: replayed updates straight from the prepared ones, live ones
    // as the encoder's second stage hands them over. Sealing copies the packet, so it may go back
    // to the stages, for the next packet to reuse, once send returns.
    void sendFrames() {
        while (peer && inFlight < 2 && nextID <= options.frames) {
            if (packets.replaying()) {
                send(nextID, packets.packet(nextID), {});
                continue;
            }
            if (ahead.empty()) break;
            auto encoded = std::move(ahead.front());
            ahead.pop_front();
            send(nextID, encoded.packet, encoded);
            onStages([packet = std::make_shared<std::vector<std::uint8_t>>(std::move(encoded.packet))](
                         HostRun& self) {
                --self.packedWaiting;
                self.spare.push_back(std::move(*packet));
                if (self.spare.size() > 2) self.spare.pop_front();
                self.runStages();
            });
        }
    }

    // Live: a frame is encoded in two stages, each on a worker of its own, so three frames are on
    // their way at once: frame N + 2's picture is compared and its changed tiles gathered while
    // frame N + 1's are compressed into its packet and frame N is sealed and written. A stage
    // starts once the one after it has taken its last frame: one gathered frame waits for the
    // packer, and up to two packed frames (`packedWaiting`) wait for the window, so that an
    // acknowledgement that comes late does not hold both stages up. On the stages' queue, like
    // everything the stages touch.
    void runStages() {
        if (stagesEnded || packets.replaying()) return;
        if (gathered && packedWaiting < 2 && !packer->isBusy()) pack();
        if (!gathered && nextGathered <= options.frames && !gatherer->isBusy()) gather();
    }

    void gather() {
        const std::uint64_t id = nextGathered;
        FramePackets* source = &packets;
        // The frame packed last lends its store to this one; held by pointer, so that the job is
        // never copied with it.
        auto lent = std::make_shared<StagedPacket>(std::move(spareStaged));
        spareStaged = {};
        std::weak_ptr<HostRun> weak = weak_from_this();
        gatherer->submit<StagedPacket>(
            [source, id, lent] { return source->gatherLive(id, std::move(*lent)); },
            [weak](codec::JobResult<StagedPacket> outcome) {
                auto self = weak.lock();
                if (!self || self->stagesEnded) return;
                if (!outcome.hasValue()) return self->fail(outcome.error());
                self->gathered = std::make_shared<StagedPacket>(std::move(outcome.value()));
                ++self->nextGathered;
                self->runStages();
            });
    }

    void pack() {
        FramePackets* source = &packets;
        std::shared_ptr<StagedPacket> staged = std::move(gathered);
        gathered.reset();
        // The last packet sent lends its memory to the next one.
        auto reuse = std::make_shared<std::vector<std::uint8_t>>();
        if (!spare.empty()) {
            *reuse = std::move(spare.front());
            spare.pop_front();
        }
        std::weak_ptr<HostRun> weak = weak_from_this();
        packer->submit<codec::EncodedTiles>(
            [source, staged, reuse] { return source->packLive(*staged, std::move(*reuse)); },
            [weak, staged](codec::JobResult<codec::EncodedTiles> outcome) {
                auto self = weak.lock();
                if (!self || self->stagesEnded) return;
                if (!outcome.hasValue()) return self->fail(outcome.error());
                self->spareStaged = std::move(*staged);
                ++self->packedWaiting;
                auto encoded = std::make_shared<codec::EncodedTiles>(std::move(outcome.value()));
                self->queue->async([weak, encoded] {
                    auto run = weak.lock();
                    if (!run || !run->peer) return;
                    run->ahead.push_back(std::move(*encoded));
                    run->sendFrames();
                });
                self->runStages();
            });
    }

    // A stage that failed stops the stages and ends the session with the encoder's text.
    void fail(const std::exception_ptr& error) {
        stagesEnded = true;
        std::string text = "The encoder failed.";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            text = failure.what();
        } catch (...) {
        }
        queue->async([weak = weak_from_this(), text] {
            auto self = weak.lock();
            if (self && self->peer) self->peer->close(text);
        });
    }

    void send(std::uint64_t id, const std::vector<std::uint8_t>& packet, const codec::EncodedTiles& encoded) {
        ++nextID;
        ++inFlight;
        FrameRecord& record = pending[id];
        record.id = id;
        record.bytes = packet.size();
        record.scanMilliseconds = encoded.scanMilliseconds;
        record.encodeMilliseconds = encoded.encodeMilliseconds;
        const std::uint64_t sealing = uptimeNanoseconds();
        std::weak_ptr<HostRun> weak = weak_from_this();
        peer->send(link::Message::frame, packet, [weak, id](link::CableSendTiming timing) {
            auto self = weak.lock();
            if (!self) return;
            auto found = self->pending.find(id);
            if (found == self->pending.end()) return;
            found->second.writtenAt = uptimeNanoseconds();
            found->second.writeMilliseconds = timing.writeMilliseconds;
        });
        // Sealing is most of what send does on this queue; the write follows on the socket's own.
        record.sealMilliseconds = static_cast<double>(uptimeNanoseconds() - sealing) / 1e6;
    }

    void message(link::Message kind, std::span<const std::uint8_t> payload) {
        switch (kind) {
            case link::Message::acknowledgement:
                acknowledged(payload);
                return;
            case link::Message::cursorSetup: {
                auto setup = link::CursorSetup::fromData(payload);
                if (!setup) return;
                report.cursorPort = setup->port;
                if (options.pointer && setup->port != 0) {
                    try {
                        cursor = link::CursorSender::create(viewer.link, viewer.address, setup->port,
                                                            setup->key.bytes());
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "host: no cursor channel: %s\n", error.what());
                    }
                }
                return;
            }
            case link::Message::brightness:
                report.viewerBrightness = link::BrightnessMessage::level(payload);
                return;
            case link::Message::usage:
                ++report.usageReports;
                report.lastUsage = diagnostics::SystemUsage::fromData(payload);
                return;
            default:
                return;
        }
    }

    void acknowledged(std::span<const std::uint8_t> payload) {
        const std::uint64_t now = uptimeNanoseconds();
        lastProgress = now;
        auto acknowledgement = link::FrameAcknowledgement::fromData(payload);
        const std::uint64_t expected = report.frames.size() + 1;
        if (!acknowledgement || acknowledgement->id() != expected || !acknowledgement->hasTimings()) {
            report.inOrder = false;
            peer->close("Acknowledgement out of order.");
            return;
        }
        auto found = pending.find(expected);
        FrameRecord record = found != pending.end() ? found->second : FrameRecord{.id = expected};
        if (found != pending.end()) pending.erase(found);
        if (record.writtenAt == 0) record.writtenAt = now;
        record.acknowledgedAt = now;
        record.decodeNanoseconds = acknowledgement->decodeNanoseconds();
        record.renderNanoseconds = acknowledgement->renderNanoseconds();
        report.frames.push_back(record);
        --inFlight;
        if (cursor) {
            const double phase = static_cast<double>(record.id % 200) / 200.0;
            cursor->update(link::CursorPosition(phase, 1.0 - phase, true));
            ++report.pointerUpdates;
        }
        if (report.frames.size() == options.frames) {
            finish();
            return;
        }
        sendFrames();
    }

    void finish() {
        if (auto acknowledged = options.lastAcknowledged) acknowledged();
        if (options.linger.count() <= 0) {
            peer->close("Host finished.");
            return;
        }
        // The watchdog would count the quiet time as a stall.
        if (watchdog) watchdog->cancel();
        std::weak_ptr<HostRun> weak = weak_from_this();
        linger = platform::dispatch::Timer::create(queue, [weak] {
            auto self = weak.lock();
            if (self && self->peer) self->peer->close("Host finished.");
        });
        linger->schedule(options.linger);
    }

    void closed(const std::string& reason) {
        report.closeReason = reason;
        if (cursor) cursor->stop();
        cursor.reset();
        if (watchdog) watchdog->cancel();
        watchdog.reset();
        if (linger) linger->cancel();
        linger.reset();
        peer.reset();
        onStages([](HostRun& self) { self.stagesEnded = true; });
        done.set_value();
    }

    link::DiscoveredViewer viewer;
    FramePackets& packets;
    HostDriverOptions options;
    std::shared_ptr<platform::dispatch::SerialQueue> queue;
    std::shared_ptr<platform::dispatch::SerialQueue> stages;
    std::shared_ptr<link::Peer> peer;
    std::shared_ptr<link::CursorSender> cursor;
    std::shared_ptr<platform::dispatch::Timer> watchdog;
    std::shared_ptr<platform::dispatch::Timer> linger;
    // On the stages' queue (live only): the encoder's two stages; the next frame to gather; a frame
    // gathered and waiting for the packer; how many packed frames wait for the window; a packed
    // frame whose store, and sent packets whose memory, the next live frames may have (one for
    // each packet on its way from the packer to the window); and whether the stages have stopped.
    std::shared_ptr<codec::FrameEncodingWorker> gatherer;
    std::shared_ptr<codec::FrameEncodingWorker> packer;
    std::uint64_t nextGathered = 1;
    std::shared_ptr<StagedPacket> gathered;
    int packedWaiting = 0;
    StagedPacket spareStaged;
    std::deque<std::vector<std::uint8_t>> spare;
    bool stagesEnded = false;
    // On the Host queue: the next frame to send, the packed frames waiting for the window, and the
    // frames in flight.
    std::uint64_t nextID = 1;
    std::deque<codec::EncodedTiles> ahead;
    int inFlight = 0;
    std::uint64_t lastProgress = 0;
    // Frames sent and not yet acknowledged.
    std::map<std::uint64_t, FrameRecord> pending;
    HostReport report;
    std::promise<void> done;
};

}  // namespace

double HostReport::framesPerSecond() const {
    if (frames.empty() || frames.back().acknowledgedAt <= startedAt) return 0;
    return static_cast<double>(frames.size()) * 1e9 /
           static_cast<double>(frames.back().acknowledgedAt - startedAt);
}

double HostReport::payloadMegabytesPerSecond() const {
    if (frames.empty() || frames.back().acknowledgedAt <= startedAt) return 0;
    double bytes = 0;
    for (const auto& frame : frames)
        bytes += static_cast<double>(frame.bytes);
    return bytes / 1e6 * 1e9 / static_cast<double>(frames.back().acknowledgedAt - startedAt);
}

double HostReport::latencyMilliseconds(double quantile) const {
    std::vector<double> values;
    for (const auto& frame : frames)
        values.push_back(
            static_cast<double>(frame.acknowledgedAt - std::min(frame.writtenAt, frame.acknowledgedAt)) /
            1e6);
    return quantileOf(std::move(values), quantile);
}

double HostReport::decodeMilliseconds(double quantile) const {
    std::vector<double> values;
    for (const auto& frame : frames)
        values.push_back(static_cast<double>(frame.decodeNanoseconds) / 1e6);
    return quantileOf(std::move(values), quantile);
}

double HostReport::renderMilliseconds(double quantile) const {
    std::vector<double> values;
    for (const auto& frame : frames)
        values.push_back(static_cast<double>(frame.renderNanoseconds) / 1e6);
    return quantileOf(std::move(values), quantile);
}

double HostReport::hostMilliseconds(double FrameRecord::*step, double quantile) const {
    std::vector<double> values;
    for (const auto& frame : frames)
        values.push_back(frame.*step);
    return quantileOf(std::move(values), quantile);
}

std::string HostReport::summary() const {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "frames acknowledged: %zu (%s)\n"
                  "frames per second: %.1f\n"
                  "payload rate: %.1f MB/s\n"
                  "write to acknowledgement: median %.3f ms, p99 %.3f ms\n"
                  "viewer decode: median %.3f ms, p99 %.3f ms\n"
                  "viewer render: median %.3f ms, p99 %.3f ms\n"
                  "host median: scan %.3f ms, encode %.3f ms, seal %.3f ms, socket write %.3f ms\n"
                  "pointer positions sent: %zu (cursor port %u)\n"
                  "usage reports: %zu%s%s\n"
                  "session ended: %s",
                  frames.size(), inOrder ? "in order" : "OUT OF ORDER", framesPerSecond(),
                  payloadMegabytesPerSecond(), latencyMilliseconds(0.5), latencyMilliseconds(0.99),
                  decodeMilliseconds(0.5), decodeMilliseconds(0.99), renderMilliseconds(0.5),
                  renderMilliseconds(0.99), hostMilliseconds(&FrameRecord::scanMilliseconds, 0.5),
                  hostMilliseconds(&FrameRecord::encodeMilliseconds, 0.5),
                  hostMilliseconds(&FrameRecord::sealMilliseconds, 0.5),
                  hostMilliseconds(&FrameRecord::writeMilliseconds, 0.5), pointerUpdates,
                  cursorPort.value_or(0), usageReports, lastUsage ? ", last: " : "",
                  lastUsage ? lastUsage->summary().c_str() : "", closeReason.c_str());
    return text;
}

std::optional<link::DiscoveredViewer> findViewer(const std::vector<link::WiredAddress>& links,
                                                 std::chrono::milliseconds timeout) {
    auto queue = platform::dispatch::SerialQueue::create("morvane.host.discovery");
    std::promise<link::DiscoveredViewer> found;
    bool reported = false;
    std::shared_ptr<link::CableDiscoveryBrowser> browser;
    queue->sync([&] {
        browser = link::CableDiscoveryBrowser::create(queue);
        browser->onFound = [&](const link::DiscoveredViewer& viewer) {
            if (reported) return;
            reported = true;
            found.set_value(viewer);
        };
        browser->onError = [](const std::string& text) {
            std::fprintf(stderr, "host: discovery: %s\n", text.c_str());
        };
        browser->update(links);
    });
    auto future = found.get_future();
    const bool answered = future.wait_for(timeout) == std::future_status::ready;
    queue->sync([&] {
        browser->stop();
        browser.reset();
    });
    if (!answered) return std::nullopt;
    return future.get();
}

HostReport runHostSession(const link::DiscoveredViewer& viewer, FramePackets& packets,
                          const HostDriverOptions& options) {
    auto queue = platform::dispatch::SerialQueue::create(
        "morvane.host", platform::dispatch::QualityOfService::userInteractive);
    auto stages = platform::dispatch::SerialQueue::create(
        "morvane.encode.stages", platform::dispatch::QualityOfService::userInteractive);
    auto run = std::make_shared<HostRun>(viewer, packets, options, queue, stages);
    auto done = run->done.get_future();
    queue->sync([&] { run->start(); });
    done.wait();
    HostReport report;
    queue->sync([&] { report = std::move(run->report); });
    // The stages stop once the close has reached their queue, posted before `done` was set.
    std::shared_ptr<codec::FrameEncodingWorker> gatherer, packer;
    stages->sync([&] {
        gatherer = std::move(run->gatherer);
        packer = std::move(run->packer);
    });
    // Releasing the encoder's workers here waits for the stages they may still be running on
    // `packets`, which the caller may release as soon as this returns.
    gatherer.reset();
    packer.reset();
    return report;
}

}  // namespace morvane::tools
