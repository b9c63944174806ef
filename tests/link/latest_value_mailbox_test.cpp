/*
 * Drives the mailbox through its single slot and checks what each offer and take reports.
 * Activation opens the slot for one token and empties it, an accepted offer fills or replaces the
 * value, and a take hands the value over and re-arms the notification. The first five tests and
 * the move-only one run on a single thread, so every result is exact. The last one races a
 * producer against a serial queue and can therefore check only order and totals, which hold for
 * any interleaving.
 */
#include "link/latest_value_mailbox.h"

#include "platform/dispatch/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace morvane::link {
namespace {

using Mailbox = LatestValueMailbox<std::string, int>;
using Offer = Mailbox::Offer;

// The first field says whether the consumer must be woken, the second whether an untaken value was
// overwritten. A dropped offer sets neither, so a caller cannot mistake it for a replacement.
constexpr Offer notifies{true, false};
constexpr Offer replacesQuietly{false, true};
constexpr Offer dropped{false, false};

TEST(LatestValueMailbox, DropsOffersWhileClosedOrForAnotherToken) {
    Mailbox mailbox;
    EXPECT_EQ(mailbox.offerReportingReplacement(1, "a"), dropped);
    EXPECT_EQ(mailbox.take(true), std::nullopt);

    mailbox.activate("a");
    EXPECT_EQ(mailbox.offerReportingReplacement(2, "a"), notifies);
    EXPECT_EQ(mailbox.offerReportingReplacement(3, "b"), dropped);
    // The offer for "b" must leave both the slot and the count alone: value 2 is still there and
    // nothing was skipped.
    EXPECT_EQ(mailbox.takeSkipped(), 0);
    EXPECT_EQ(mailbox.take(true), 2);

    // Value 4 is waiting when the mailbox closes. Closing has to discard it, or the next take
    // would return a value from the ended activation.
    mailbox.offer(4, "a");
    mailbox.activate(std::nullopt);
    EXPECT_EQ(mailbox.take(true), std::nullopt);
    EXPECT_EQ(mailbox.offerReportingReplacement(5, "a"), dropped);
    EXPECT_EQ(mailbox.take(true), std::nullopt);
}

TEST(LatestValueMailbox, NotifiesOncePerBurstAndCountsReplacements) {
    Mailbox mailbox;
    mailbox.activate("t");
    EXPECT_EQ(mailbox.offerReportingReplacement(1, "t"), notifies);
    EXPECT_EQ(mailbox.offerReportingReplacement(2, "t"), replacesQuietly);
    EXPECT_EQ(mailbox.takeSkipped(), 1);
    EXPECT_EQ(mailbox.takeSkipped(), 0);
    EXPECT_EQ(mailbox.take(true), 2);
    EXPECT_EQ(mailbox.take(true), std::nullopt);
    EXPECT_EQ(mailbox.offerReportingReplacement(3, "t"), notifies);
}

TEST(LatestValueMailbox, PeekingTakeClearsTheNotificationAndKeepsTheValue) {
    Mailbox mailbox;
    mailbox.activate("t");
    mailbox.offer(1, "t");
    // With false the take returns nothing but still counts as an answer to the notification. The
    // next offer therefore notifies and replaces at once, a pair that none of the three constants
    // covers.
    EXPECT_EQ(mailbox.take(false), std::nullopt);
    EXPECT_EQ(mailbox.offerReportingReplacement(2, "t"), (Offer{true, true}));
    EXPECT_EQ(mailbox.take(true), 2);
}

TEST(LatestValueMailbox, ActivationEmptiesTheSlotAndResetsTheCount) {
    Mailbox mailbox;
    mailbox.activate("t");
    mailbox.offer(1, "t");
    mailbox.offer(2, "t");
    mailbox.activate("t");
    EXPECT_EQ(mailbox.takeSkipped(), 0);
    EXPECT_EQ(mailbox.take(true), std::nullopt);
    // The pending notification went with the old value.
    EXPECT_EQ(mailbox.offerReportingReplacement(3, "t"), notifies);
}

TEST(LatestValueMailbox, OfferReportsTheSameNotificationAsTheFullForm) {
    Mailbox first;
    Mailbox second;
    first.activate("t");
    second.activate("t");
    const struct {
        int value;
        const char* token;
    } steps[] = {{1, "t"}, {2, "t"}, {3, "x"}, {4, "t"}};
    // The steps cover a first value, a replacement, a foreign token and another replacement, so
    // the expected notify results are true, false, false, false. The offer after both takes must
    // notify again.
    for (const auto& step : steps) {
        EXPECT_EQ(first.offer(step.value, step.token),
                  second.offerReportingReplacement(step.value, step.token).notify)
            << step.value;
    }
    first.take(true);
    second.take(true);
    EXPECT_EQ(first.offer(5, "t"), second.offerReportingReplacement(5, "t").notify);
}

TEST(LatestValueMailbox, MoveOnlyValuesPassThrough) {
    LatestValueMailbox<bool, std::unique_ptr<int>> mailbox;
    mailbox.activate(true);
    EXPECT_TRUE(mailbox.offer(std::make_unique<int>(7), true));
    auto value = mailbox.take(true);
    // The outer test is for the optional, the inner one for the pointer in it. Both must hold
    // before the double dereference below.
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(**value, 7);
}

// A producer thread offers a million increasing values and schedules a consumer job on a serial
// queue whenever it is told to: the consumer never goes backwards and ends with the last value.
TEST(LatestValueMailbox, ConsumerSeesOnlyNewerValuesAndAlwaysTheLast) {
    constexpr int count = 1'000'000;
    LatestValueMailbox<int, int> mailbox;
    mailbox.activate(1);
    auto consumer = platform::dispatch::SerialQueue::create("morvane.test.mailbox");
    int lastSeen = -1;
    int taken = 0;
    std::atomic<int> jobs{0};
    std::atomic<bool> wentBackwards{false};

    std::thread producer([&] {
        for (int value = 0; value < count; ++value) {
            // A job is queued only on a notification. Values offered before that job runs replace
            // each other in the slot, and the job takes the newest.
            if (!mailbox.offer(value, 1)) continue;
            jobs++;
            consumer->async([&] {
                auto value = mailbox.take(true);
                if (!value) return;
                // Plain ints are enough for lastSeen and taken: the jobs run one at a time on the
                // serial queue, and this thread reads them only after the sync below.
                if (*value <= lastSeen) wentBackwards = true;
                lastSeen = *value;
                taken++;
            });
        }
    });
    producer.join();
    // The join comes first so that no more jobs can be queued. The empty sync then waits behind
    // those already queued, which also keeps the captured locals alive until the last job is done.
    consumer->sync([] {});

    EXPECT_FALSE(wentBackwards.load());
    EXPECT_EQ(lastSeen, count - 1);
    EXPECT_GE(jobs.load(), taken);
    EXPECT_EQ(mailbox.take(true), std::nullopt);
    // Each accepted value is either taken or replaced, so the two counts add up to the million:
    // 400 taken would leave 999,600 skipped.
    EXPECT_EQ(mailbox.takeSkipped(), count - taken);
}

}  // namespace
}  // namespace morvane::link
