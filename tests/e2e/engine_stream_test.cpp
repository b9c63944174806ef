// The Viewer's engine and the Host driver across a cable pair: discovery, a whole session of 100
// frames acknowledged in order with their timings, pointer positions and brightness both ways, a
// link taken down in the middle of a session, after which the engine listens again, and a link
// renamed in the middle of a session, which ends it with one change and then listens again, and
// links appearing in the middle of a session that sort ahead of the cable, which leave it alone.

#include "tests/e2e/engine_sides.h"
#include "tools/host_session.h"
#include "tools/viewer_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

namespace morvane::engine_e2e {
namespace {

using namespace std::chrono_literals;
using tools::ViewerRecord;

// Every closing status is a reason followed by this text, space included, so the tests below can
// match either any ending or one exact reason.
constexpr const char* suffix = " Waiting for a laptop to reconnect.";
constexpr const char* readyText = "Ready. The laptop connects automatically over the cable.";

bool endsSession(const std::string& status) {
    return status.ends_with(suffix);
}

// Counts whole-string matches only; a status that merely contains the text is not counted.
std::size_t count(const std::vector<std::string>& statuses, const std::string& text) {
    return static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), text));
}

int viewerOfOneSession() {
    // Both values are checked from the other side: hostOfOneSession expects each render time to
    // reach this 2 ms delay, and expects 0.6 as the Viewer's brightness.
    tools::ViewerHarness viewer({.renderDelay = 2ms, .reportedBrightness = 0.6});
    // Waiting for the stop rather than for the last frame means that the closing status and all
    // counters can be checked for a whole session.
    CHILD_REQUIRE(viewer.runUntil([](const ViewerRecord& r) { return !r.stops.empty(); }, 60s), 10);
    const auto record = viewer.record();
    CHILD_REQUIRE(record.starts.size() == 1, 11);
    std::vector<std::uint64_t> expected(100);
    std::iota(expected.begin(), expected.end(), 1);
    // There is one inner list per session. Comparing it with 1 to 100 catches a missing, repeated
    // or reordered frame in one step.
    CHILD_REQUIRE(record.rendered.size() == 1 && record.rendered[0] == expected, 12);
    CHILD_REQUIRE(record.decodes == 100, 13);
    CHILD_REQUIRE(record.cursorPositions > 0, 14);
    // Exactly one value may arrive, equal to the 0.3 the Host is given. The doubles are compared
    // without tolerance, so the value must cross the cable unchanged.
    CHILD_REQUIRE(record.brightness == std::vector<double>{0.3}, 15);
    CHILD_REQUIRE(count(record.statuses, "Connecting automatically…") == 1, 16);
    // The typographic apostrophe and the ellipsis character are part of the compared text; plain
    // ASCII ones would not match.
    CHILD_REQUIRE(count(record.statuses, "Connected. Waiting for the laptop’s first frame…") == 1, 17);
    CHILD_REQUIRE(std::count_if(record.statuses.begin(), record.statuses.end(), endsSession) == 1, 18);
    return 0;
}

int hostOfOneSession(const link::WiredAddress& link) {
    tools::HostDriverOptions options;
    options.width = 1000;
    options.height = 600;
    options.changedShare = 0.25;
    options.frames = 100;
    options.brightness = 0.3;
    const auto found = hostSession(link, options);
    CHILD_REQUIRE(found.has_value(), 30);
    const auto& report = *found;
    CHILD_REQUIRE(report.closeReason == "Host finished.", 31);
    CHILD_REQUIRE(report.inOrder && report.frames.size() == 100, 32);
    for (const auto& frame : report.frames) {
        CHILD_REQUIRE(frame.renderNanoseconds >= 2'000'000, 33);
        CHILD_REQUIRE(frame.decodeNanoseconds > 0, 34);
    }
    CHILD_REQUIRE(report.cursorPort.value_or(0) != 0, 35);
    CHILD_REQUIRE(report.pointerUpdates > 0, 36);
    CHILD_REQUIRE(report.viewerBrightness == 0.6, 37);
    return 0;
}

TEST(EngineStream, HostDriverStreamsAWholeSessionToTheEngine) {
    MORVANE_SKIP_WITHOUT_ROOT();
    testing::CablePair pair;
    const auto hostLink = linkOf(pair.b(), true);
    auto viewer = testing::spawnInNamespace(pair.a().namespaceName, [] { return viewerOfOneSession(); });
    auto host = testing::spawnInNamespace(pair.b().namespaceName, [&] { return hostOfOneSession(hostLink); });
    EXPECT_TRUE(host.wait(90s).succeeded()) << "host: " << host.wait();
    EXPECT_TRUE(viewer.wait(90s).succeeded()) << "viewer: " << viewer.wait();
}

int viewerOfAFailingHost() {
    tools::ViewerHarness viewer({.renderDelay = 1ms, .reportedBrightness = std::nullopt});
    CHILD_REQUIRE(viewer.runUntil([](const ViewerRecord& r) { return !r.stops.empty(); }, 60s), 10);
    const auto record = viewer.record();
    // This check also protects the index below: without a started session there might be no list
    // of rendered frames to look at.
    CHILD_REQUIRE(record.starts.size() == 1 && record.stops.size() == 1, 11);
    // The Host may end the session before frame 1 has been drawn, or even wholly sent.
    const auto& drawn = record.rendered[0];
    // A list of 1 and 2 would fail, since the Host cannot encode its second picture.
    CHILD_REQUIRE(drawn.empty() || drawn == std::vector<std::uint64_t>{1}, 12);
    return 0;
}

// The second picture equals the first, so encoding frame 2, ahead on the encoder's thread while
// frame 1 is on its way, fails: the session ends with the encoder's text and the driver returns.
int hostWhoseEncoderFails(const link::WiredAddress& link) {
    auto viewer = tools::findViewer({link}, 20s);
    CHILD_REQUIRE(viewer.has_value(), 30);
    tools::HostDriverOptions options;
    options.width = 512;
    options.height = 256;
    options.frames = 10;
    options.brightness.reset();
    // Four bytes per pixel: 512 × 256 × 4 gives 524,288 bytes, all equal. Passing this picture
    // twice is what makes the second frame free of changes.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(options.width * options.height * 4), 0x40);
    tools::FramePackets packets(tools::PictureFiles({picture, picture}, options.width, options.height));
    const auto report = tools::runHostSession(*viewer, packets, options);
    std::fprintf(stderr, "host:\n%s\n", report.summary().c_str());
    // The session must end with the encoder's own text, not with the normal ending, although ten
    // frames were asked for.
    CHILD_REQUIRE(report.closeReason == "The picture did not change.", 31);
    // Frame 1 may still be unacknowledged when the failure ends the session, so zero or one
    // reported frame is accepted.
    CHILD_REQUIRE(report.inOrder && report.frames.size() <= 1, 32);
    return 0;
}

TEST(EngineStream, AnEncoderFailureEndsTheHostsSessionWithItsText) {
    MORVANE_SKIP_WITHOUT_ROOT();
    testing::CablePair pair;
    const auto hostLink = linkOf(pair.b(), true);
    auto viewer = testing::spawnInNamespace(pair.a().namespaceName, [] { return viewerOfAFailingHost(); });
    auto host =
        testing::spawnInNamespace(pair.b().namespaceName, [&] { return hostWhoseEncoderFails(hostLink); });
    EXPECT_TRUE(host.wait(60s).succeeded()) << "host: " << host.wait();
    EXPECT_TRUE(viewer.wait(60s).succeeded()) << "viewer: " << viewer.wait();
}

// True once the first session has had 20 frames drawn.
bool firstSessionStreams(tools::ViewerHarness& viewer) {
    return viewer.runUntil(
        [](const ViewerRecord& r) { return !r.rendered.empty() && r.rendered[0].size() >= 20; }, 60s);
}

int viewerAcrossALinkLoss(const Signal& streaming) {
    tools::ViewerHarness viewer({.renderDelay = 1ms});
    CHILD_REQUIRE(firstSessionStreams(viewer), 10);
    streaming.notify();
    const std::string changed = std::string("Cable connection changed.") + suffix;
    CHILD_REQUIRE(
        viewer.runUntil([&](const ViewerRecord& r) { return count(r.statuses, changed) == 1; }, 30s), 11);
    const std::size_t lossAt = viewer.record().statuses.size();
    // Listening again once the link is back.
    CHILD_REQUIRE(viewer.runUntil(
                      [&](const ViewerRecord& r) {
                          return std::find(r.statuses.begin() + static_cast<std::ptrdiff_t>(lossAt),
                                           r.statuses.end(), readyText) != r.statuses.end();
                      },
                      60s),
                  12);
    // A new session starts from frame 1.
    CHILD_REQUIRE(viewer.runUntil([](const ViewerRecord& r) { return r.stops.size() >= 2; }, 60s), 13);
    const auto record = viewer.record();
    CHILD_REQUIRE(record.starts.size() == 2 && record.stops.size() == 2, 14);
    CHILD_REQUIRE(record.rendered[1].size() == 10 && record.rendered[1].front() == 1, 15);
    CHILD_REQUIRE(record.stops[0] == record.starts[0], 16);
    CHILD_REQUIRE(std::count_if(record.statuses.begin(), record.statuses.end(), endsSession) == 2, 17);
    return 0;
}

int hostOfFrames(const link::WiredAddress& link, std::uint64_t frames, bool mustFinish) {
    auto viewer = tools::findViewer({link}, 30s);
    CHILD_REQUIRE(viewer.has_value(), 30);
    tools::HostDriverOptions options;
    options.width = 640;
    options.height = 384;
    options.frames = frames;
    options.stallLimit = 3s;
    options.replayPartials = 4;
    tools::FramePackets packets(options.width, options.height, options.changedShare);
    // The replay is prepared before the session begins, with the same count of 4 that the options
    // carry; the two must stay equal.
    packets.prepareReplay(*options.replayPartials);
    const auto report = tools::runHostSession(*viewer, packets, options);
    std::fprintf(stderr, "host:\n%s\n", report.summary().c_str());
    CHILD_REQUIRE(report.inOrder, 31);
    // A Host cut off by the change may end with any reason, so the text is checked only for the
    // one that is meant to finish.
    if (mustFinish) CHILD_REQUIRE(report.closeReason == "Host finished.", 32);
    // With ten frames asked for, all ten are needed. With ten million the minimum is 20, the same
    // number the Viewer draws before it signals. The explicit type is needed because frames and 20
    // differ in type.
    CHILD_REQUIRE(report.frames.size() >= std::min<std::uint64_t>(frames, 20), 33);
    return 0;
}

// The Viewer side runs `viewerSide`; a first Host streams until `change` is made to the Viewer's end
// of the cable and its session has ended, then `afterwards` runs and a second Host sends ten frames.
void streamAcrossAChange(int (*viewerSide)(const Signal&),
                         const std::function<void(testing::CablePair&)>& change,
                         const std::function<void(testing::CablePair&)>& afterwards = nullptr) {
    testing::CablePair pair;
    const auto hostLink = linkOf(pair.b(), true);
    // Made before the spawns, so that the Viewer's child inherits the end it writes to while the
    // parent keeps the end it reads.
    Signal streaming;
    auto viewer = testing::spawnInNamespace(pair.a().namespaceName, [&] { return viewerSide(streaming); });
    auto first = testing::spawnInNamespace(pair.b().namespaceName,
                                           [&] { return hostOfFrames(hostLink, 10'000'000, false); });
    // Changing the link without a running session would test nothing, so a missing signal leaves
    // this function at once. ASSERT_TRUE can do so only because the function returns void.
    ASSERT_TRUE(streaming.wait(60s));
    change(pair);
    // The first Host must be gone before the link is restored and the second one starts, so the
    // two never compete for the Viewer.
    EXPECT_TRUE(first.wait(60s).succeeded()) << "first host: " << first.wait();
    if (afterwards) afterwards(pair);
    auto second =
        testing::spawnInNamespace(pair.b().namespaceName, [&] { return hostOfFrames(hostLink, 10, true); });
    // The Viewer waits for its second stop, which needs this Host's session, so this Host is
    // awaited before the Viewer.
    EXPECT_TRUE(second.wait(90s).succeeded()) << "second host: " << second.wait();
    EXPECT_TRUE(viewer.wait(90s).succeeded()) << "viewer: " << viewer.wait();
}

TEST(EngineStream, ALinkLostMidSessionEndsItAndTheEngineListensAgainWhenItReturns) {
    MORVANE_SKIP_WITHOUT_ROOT();
    // Side 0 is the Viewer's end. It stays down until the first Host has exited and comes back up
    // before the second one is spawned.
    streamAcrossAChange(
        viewerAcrossALinkLoss, [](testing::CablePair& pair) { pair.setLinkUp(0, false); },
        [](testing::CablePair& pair) { pair.setLinkUp(0, true); });
}

int viewerAcrossARename(const Signal& streaming) {
    tools::ViewerHarness viewer({.renderDelay = 1ms});
    CHILD_REQUIRE(firstSessionStreams(viewer), 10);
    const std::size_t renameAt = viewer.record().statuses.size();
    streaming.notify();
    CHILD_REQUIRE(viewer.runUntil([](const ViewerRecord& r) { return r.stops.size() >= 2; }, 90s), 11);
    const auto record = viewer.record();
    for (std::size_t k = renameAt; k < record.statuses.size(); ++k)
        std::fprintf(stderr, "viewer status: %s\n", record.statuses[k].c_str());
    // One change, then listening on the renamed link without a failed attempt before it.
    const std::string changed = std::string("Cable connection changed.") + suffix;
    const auto first = record.statuses.begin() + static_cast<std::ptrdiff_t>(renameAt);
    const auto changedAt = std::find(first, record.statuses.end(), changed);
    CHILD_REQUIRE(changedAt != record.statuses.end(), 12);
    CHILD_REQUIRE(std::count(first, record.statuses.end(), changed) == 1, 13);
    const auto readyAt = std::find(changedAt, record.statuses.end(), readyText);
    CHILD_REQUIRE(readyAt != record.statuses.end(), 14);
    CHILD_REQUIRE(std::all_of(changedAt + 1, readyAt, [](const std::string& s) { return s == readyText; }),
                  15);
    CHILD_REQUIRE(
        std::none_of(first, record.statuses.end(),
                     [](const std::string& s) { return s.find("Address already in use") != s.npos; }),
        16);
    CHILD_REQUIRE(record.rendered.size() == 2 && record.rendered[1].size() == 10, 17);
    return 0;
}

TEST(EngineStream, ALinkRenamedMidSessionEndsItOnceAndTheEngineListensOnTheNewName) {
    MORVANE_SKIP_WITHOUT_ROOT();
    // The new name is the old one with a 9 added, which must still fit the 15 characters Linux
    // allows. No second step follows, so the name stays changed and the second Host has to reach
    // the Viewer on the renamed link.
    streamAcrossAChange(viewerAcrossARename,
                        [](testing::CablePair& pair) { pair.rename(0, pair.a().interfaceName + "9"); });
}

// Links that appear on the Viewer's side with names that sort ahead of the cable's, each an end of a
// veth pair whose other end is up on the Host's side: "en", the 7 digits of the pid, "-", a serial.
void addLinksSortingFirst(const testing::CablePair& pair, int count) {
    const std::string base = pair.a().interfaceName.substr(0, 9) + "-";
    for (int n = 0; n < count; ++n) {
        const std::string serial = (n < 10 ? "0" : "") + std::to_string(n);
        const std::string near = base + serial + "a";
        const std::string far = base + serial + "b";
        const std::string& a = pair.a().namespaceName;
        const std::string& b = pair.b().namespaceName;
        const std::vector<std::vector<std::string>> commands = {
            {"link", "add", near, "netns", a, "type", "veth", "peer", "name", far, "netns", b},
            {"-n", a, "link", "set", "dev", near, "addrgenmode", "none"},
            {"-n", b, "link", "set", "dev", far, "addrgenmode", "none"},
            {"-n", a, "address", "add", "fe80::1:" + std::to_string(n + 1) + "/64", "dev", near, "nodad"},
            {"-n", a, "link", "set", "dev", near, "up"},
            {"-n", b, "link", "set", "dev", far, "up"},
        };
        for (auto command : commands) {
            command.insert(command.begin(), "/usr/sbin/ip");
            const auto result = testing::runCommand(command);
            ASSERT_EQ(result.exitCode, 0) << result.output;
        }
    }
}

constexpr int extraLinks = 20;

int viewerWhileLinksAppear(const Signal& streaming) {
    tools::ViewerHarness viewer({.renderDelay = 1ms});
    CHILD_REQUIRE(firstSessionStreams(viewer), 10);
    streaming.notify();
    // The cable's two addresses and every new link.
    CHILD_REQUIRE(
        viewer.runUntil([](const ViewerRecord& r) { return r.configured.size() >= 2 + extraLinks; }, 30s),
        11);
    const std::size_t framesAt = viewer.record().rendered[0].size();
    CHILD_REQUIRE(!viewer.runUntil([](const ViewerRecord& r) { return !r.stops.empty(); }, 5s), 12);
    CHILD_REQUIRE(viewer.record().rendered[0].size() > framesAt, 13);
    viewer.engine()->disconnect(viewer.record().starts[0], "Enough.");
    // The next Host is served on the cable while the new links stay.
    CHILD_REQUIRE(viewer.runUntil([](const ViewerRecord& r) { return r.stops.size() >= 2; }, 60s), 14);
    const auto record = viewer.record();
    CHILD_REQUIRE(record.starts.size() == 2 && record.rendered[1].size() == 10, 15);
    CHILD_REQUIRE(record.configured.size() >= 2 + extraLinks, 16);
    return 0;
}

TEST(EngineStream, LinksAppearingAheadOfTheCableNeverPushItsSessionOut) {
    MORVANE_SKIP_WITHOUT_ROOT();
    streamAcrossAChange(viewerWhileLinksAppear,
                        [](testing::CablePair& pair) { addLinksSortingFirst(pair, extraLinks); });
}

}  // namespace
}  // namespace morvane::engine_e2e
