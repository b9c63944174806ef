/*
 * Drives the connection policy through failures, successes, link changes and pauses, and checks
 * when it permits the next attempt. Times are handed in as plain nanosecond counts, so backoff of
 * up to four seconds is checked without any waiting. Every test builds its own policies, so no
 * state passes between them.
 */
#include "link/automatic_connection_policy.h"

#include <gtest/gtest.h>

#include <limits>

namespace morvane::link {
namespace {

constexpr std::uint64_t t = 5'000'000'000;

TEST(AutomaticConnectionPolicy, BacksOffAfterFailuresUpToFourSeconds) {
    AutomaticConnectionPolicy policy(true);
    EXPECT_TRUE(policy.canAttempt(0));
    // The delay doubles from 250 ms and stays at 4 s from the fifth failure on.
    const std::uint64_t delays[] = {250'000'000,   500'000'000,   1'000'000'000, 2'000'000'000,
                                    4'000'000'000, 4'000'000'000, 4'000'000'000, 4'000'000'000};
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        policy.failed(t);
        EXPECT_EQ(policy.retryAt(), t + delays[i]) << "failure " << i + 1;
        if (i == 2) {
            EXPECT_FALSE(policy.canAttempt(t + 999'999'999));
            EXPECT_TRUE(policy.canAttempt(t + 1'000'000'000));
        }
    }
    // Eight failures count as five: the count stops where the delay reaches its cap, 250 ms * 2^4
    // = 4 s.
    EXPECT_EQ(policy.failures(), 5);
}

TEST(AutomaticConnectionPolicy, SuccessAndLinkChangesMakeTheNextAttemptImmediate) {
    for (bool linkChange : {false, true}) {
        AutomaticConnectionPolicy policy(true);
        policy.failed(t);
        policy.failed(t);
        if (linkChange)
            policy.linkChanged();
        else
            policy.connected();
        EXPECT_TRUE(policy.canAttempt(t));
        EXPECT_EQ(policy.failures(), 0);
        policy.failed(t);
        EXPECT_EQ(policy.retryAt(), t + 250'000'000);
    }
    AutomaticConnectionPolicy disabled(false);
    disabled.connected();
    EXPECT_FALSE(disabled.canAttempt(t));
}

TEST(AutomaticConnectionPolicy, PauseAndResume) {
    AutomaticConnectionPolicy policy(true);
    policy.failed(t);
    policy.pause();
    EXPECT_FALSE(policy.canAttempt(0));
    EXPECT_FALSE(policy.canAttempt(std::numeric_limits<std::uint64_t>::max()));
    // A failure reported during a pause is ignored, so resume() permits an attempt even at time 0.
    policy.failed(t);
    EXPECT_EQ(policy.failures(), 0);
    EXPECT_EQ(policy.retryAt(), 0u);
    policy.resume();
    EXPECT_TRUE(policy.canAttempt(0));
    EXPECT_FALSE(AutomaticConnectionPolicy(false).canAttempt(t));
}

TEST(AutomaticConnectionPolicy, RetryTimeSaturatesAtTheLargestValue) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    AutomaticConnectionPolicy policy(true);
    // Adding 250'000'000 here would wrap round to a small time and permit a retry at once.
    policy.failed(largest - 100);
    EXPECT_EQ(policy.retryAt(), largest);
    EXPECT_TRUE(policy.canAttempt(largest));
}

}  // namespace
}  // namespace morvane::link
