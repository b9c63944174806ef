/*
 * Feeds made-up interface lists and hand-picked times to the link monitor state and checks the
 * cable addresses it offers, its diagnostic text and its polling schedule. A Machine builds the
 * list, and the fixture passes it on together with a Wi-Fi test that counts its calls. No real
 * clock or network is involved, so each expiry can be hit to the second. The state carries its
 * polling window and its cached Wi-Fi set from one update to the next, so the order of updates
 * within a test matters.
 */
#include "link/link_monitor_state.h"

#include "link/product_identity.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <net/if.h>

#include <cstring>

namespace morvane::link {
namespace {

using platform::net::InterfaceAddress;
using platform::net::InterfaceLink;
using platform::net::InterfaceList;
using platform::net::OperState;
using namespace std::chrono_literals;

// Times are in nanoseconds. Starting at 100 seconds rather than zero shows that windows are
// measured from the given start.
constexpr std::uint64_t second = 1'000'000'000;
constexpr std::uint64_t start = 100 * second;

// A machine described by its interfaces: each with an index, a state and its addresses.
class Machine {
  public:
    // The defaults describe a running link with a carrier, so a test spells out only what makes a
    // link unusual. Returning the machine allows calls to be chained, and a copied machine can be
    // extended without changing the first.
    Machine& link(std::uint32_t index, const char* name, std::vector<const char*> addresses,
                  std::optional<OperState> state = OperState::up, std::optional<bool> carrier = true) {
        list_.links.push_back({index, name, IFF_UP | IFF_RUNNING, state, carrier});
        for (const char* text : addresses) {
            // A colon occurs only in IPv6 text, so it decides the family, and inet_pton then fills
            // 4 or 16 of the bytes.
            InterfaceAddress value{index, std::strchr(text, ':') ? AF_INET6 : AF_INET, {}, IFA_F_PERMANENT};
            inet_pton(value.family, text, value.bytes.data());
            list_.addresses.push_back(value);
        }
        return *this;
    }
    const InterfaceList& list() const { return list_; }

  private:
    InterfaceList list_;
};

std::vector<std::string> ids(const LinkMonitorUpdate& update) {
    std::vector<std::string> result;
    for (const auto& choice : update.choices)
        result.push_back(choice.id());
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        // On the last line end is npos, and substr cuts the oversized length at the end of the
        // text. Empty text gives one empty line, and a trailing newline would give an extra empty
        // one.
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return result;
        start = end + 1;
    }
}

struct Fixture : ::testing::Test {
    LinkMonitorState state{start};
    int wirelessQuestions = 0;
    std::set<std::string> wireless{"en0", "wlan0"};
    // Captures the fixture, so a test can change the wireless set between updates and see whether
    // the state asks again or uses its cached answer.
    LinkMonitorState::WirelessTest isWireless = [this](std::string_view name) {
        ++wirelessQuestions;
        return wireless.contains(std::string(name));
    };

    LinkMonitorUpdate update(std::uint64_t now, const Machine& machine, bool notifications = true) {
        return state.update(now, machine.list(), isWireless, notifications);
    }
};

using LinkMonitorStateTest = Fixture;

TEST_F(LinkMonitorStateTest, SelectsWiredCableInterfacesOnly) {
    Machine machine;
    machine.link(1, "lo", {"127.0.0.1", "::1"}, OperState::unknown, std::nullopt)
        .link(2, "en0", {"fe80::a"})  // Wi-Fi with a cable-like name
        .link(3, "awdl0", {"fe80::b"})
        .link(4, "utun3", {"fe80::c"})
        .link(5, "en7", {"169.254.7.7", "fe80::7"})
        .link(6, "bridge0", {"fe80::d"})
        .link(7, "en8", {"fe80::8"}, OperState::dormant)
        .link(8, "en9", {"fe80::9"}, OperState::up, false)
        .link(9, "en3", {"fe80::3", "10.1.2.3"});
    auto result = update(start, machine);
    EXPECT_EQ(ids(result),
              (std::vector<std::string>{"bridge0/6/fe80::d", "en7/5/fe80::7", "en7/5/169.254.7.7"}));
    EXPECT_EQ(lines(result.diagnostic),
              (std::vector<std::string>{
                  "Morvane " + ProductIdentity::version(),
                  "Local link addresses: bridge0 \u2014 fe80::d, awdl0 \u2014 fe80::b, en0 \u2014 fe80::a, "
                  "en7 \u2014 fe80::7, en8 \u2014 fe80::8, en9 \u2014 fe80::9, utun3 \u2014 fe80::c, "
                  "en7 \u2014 169.254.7.7",
                  "Wi-Fi excluded: en0",
                  "Inactive links excluded: en8, en9",
                  "Selectable cable addresses: 3",
                  "Discovery: IPv6 + IPv4; network notifications active",
              }));
    EXPECT_EQ(result.choices[0].interfaceIndex, 6u);
}

TEST_F(LinkMonitorStateTest, NoCandidatesOrNoInterfaceList) {
    Machine machine;
    machine.link(1, "lo", {"127.0.0.1"}).link(2, "wlan0", {"192.168.1.20", "fe80::1"});
    auto result = update(start, machine, false);
    auto text = lines(result.diagnostic);
    EXPECT_TRUE(result.choices.empty());
    EXPECT_EQ(text[1], "Local link addresses: none");
    EXPECT_EQ(text[2], "Wi-Fi excluded: wlan0");
    EXPECT_EQ(text[3], "Inactive links excluded: ");
    EXPECT_EQ(text[4], "Selectable cable addresses: 0");
    EXPECT_EQ(text[5], "Discovery: IPv6 + IPv4; network notifications unavailable (polling)");

    // A missing list is treated like an empty one. The forced update classifies again, so wlan0
    // from the earlier poll is no longer reported as excluded.
    state.force(start + second);
    auto unreadable = state.update(start + second, std::nullopt, isWireless, true);
    EXPECT_TRUE(unreadable.choices.empty());
    EXPECT_EQ(lines(unreadable.diagnostic)[1], "Local link addresses: none");
    EXPECT_EQ(lines(unreadable.diagnostic)[2], "Wi-Fi excluded: ");
}

TEST_F(LinkMonitorStateTest, PollsFastForEightSecondsAfterEachChange) {
    Machine none;
    none.link(1, "lo", {"127.0.0.1"});
    Machine cable = none;
    cable.link(5, "en5", {"fe80::5"});

    EXPECT_EQ(state.pollInterval(), 250ms);
    // The state already starts at 250 ms, and an interval is reported only when it differs from
    // the current one. The first poll therefore asks for no change.
    EXPECT_FALSE(update(start, none).newInterval);
    EXPECT_FALSE(update(start + 7 * second, none).newInterval);
    // The end of the window is exclusive: at 7 seconds polling is still fast, at exactly 8 it
    // slows down.
    auto slow = update(start + 8 * second, none);
    EXPECT_EQ(slow.newInterval, 2s);
    EXPECT_EQ(slow.leeway, 100ms);

    // A new cable address opens the window again.
    auto arrived = update(start + 20 * second, cable);
    EXPECT_EQ(arrived.newInterval, 250ms);
    EXPECT_EQ(arrived.leeway, 25ms);
    // The window runs from the poll that saw the change: 20 + 8 = 28.
    EXPECT_EQ(state.fastUntil(), start + 28 * second);
    // Unchanged polls inside the window leave the schedule alone.
    auto same = update(start + 27 * second, cable);
    EXPECT_FALSE(same.newInterval);
    EXPECT_EQ(same.choices, arrived.choices);
    EXPECT_EQ(same.diagnostic, arrived.diagnostic);
    EXPECT_EQ(update(start + 28 * second, cable).newInterval, 2s);
    EXPECT_FALSE(update(start + 30 * second, cable).newInterval);

    // So does its removal, and a forced update.
    EXPECT_EQ(update(start + 40 * second, none).newInterval, 250ms);
    EXPECT_EQ(update(start + 48 * second, none).newInterval, 2s);
    state.force(start + 50 * second);
    EXPECT_EQ(update(start + 50 * second, none).newInterval, 250ms);
}

TEST_F(LinkMonitorStateTest, ClassifiesWiFiOnlyWhenNeeded) {
    Machine machine;
    machine.link(1, "lo", {"127.0.0.1"}).link(5, "en5", {"fe80::5"}).link(2, "wlan0", {"192.168.1.4"});
    update(start, machine);
    // One question for each of the three links, the loopback included.
    EXPECT_EQ(wirelessQuestions, 3);
    EXPECT_EQ(state.classifiedAt(), start);
    update(start + second, machine);
    EXPECT_EQ(wirelessQuestions, 3);

    // A refresh classifies again even though nothing changed.
    state.force(start + 2 * second);
    update(start + 2 * second, machine);
    EXPECT_EQ(wirelessQuestions, 6);

    // So does a new set of candidate interfaces ...
    Machine more = machine;
    more.link(6, "en6", {"169.254.6.6"});
    update(start + 3 * second, more);
    // Four links are now asked about, so 6 becomes 10.
    EXPECT_EQ(wirelessQuestions, 10);
    update(start + 4 * second, more);
    EXPECT_EQ(wirelessQuestions, 10);

    // ... and the age of the last classification.
    update(start + 32 * second, more);
    EXPECT_EQ(wirelessQuestions, 10);
    update(start + 33 * second, more);
    EXPECT_EQ(wirelessQuestions, 14);

    // The cached set stays in use between classifications.
    wireless.insert("en6");
    // en6 now counts as wireless, but the classification is only one second old, so en6 stays
    // selectable until the forced update asks again.
    auto cached = update(start + 34 * second, more);
    EXPECT_EQ(ids(cached), (std::vector<std::string>{"en5/5/fe80::5", "en6/6/169.254.6.6"}));
    state.force(start + 35 * second);
    EXPECT_EQ(ids(update(start + 35 * second, more)), (std::vector<std::string>{"en5/5/fe80::5"}));
    EXPECT_EQ(state.wifiInterfaces(), (std::set<std::string>{"en6", "wlan0"}));
}

TEST_F(LinkMonitorStateTest, ARenumberedInterfaceIsANewLink) {
    Machine before;
    before.link(5, "en5", {"fe80::5"});
    Machine after;
    after.link(9, "en5", {"fe80::5"});
    // The first window ended at 8 seconds, so this poll at 9 opens one until 17 by finding the
    // cable. The renumbering at 10 moves its end to 18. With the name and address unchanged, only
    // the index can have caused that.
    update(start + 9 * second, before);
    auto renumbered = update(start + 10 * second, after);
    EXPECT_EQ(ids(renumbered), (std::vector<std::string>{"en5/9/fe80::5"}));
    EXPECT_EQ(renumbered.newInterval, std::nullopt);  // still fast: the first poll left the window open
    EXPECT_EQ(state.fastUntil(), start + 18 * second);
}

}  // namespace
}  // namespace morvane::link
