/*
 * Checks the rules for a run of codec updates: which id may come next, when the last accepted
 * picture can serve as a baseline, and which storage an update is written to. The first test
 * accepts at most one update and then asks both questions. The second requests slots without
 * accepting anything, so slot choice there follows from the ids, the sizes and the earlier
 * requests.
 */
#include "codec/update_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace morvane::codec {
namespace {

// Adding 1 to this value wraps to 0, so the cases with it tell a true successor from an overflowed
// one.
constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();

TEST(UpdateSequence, NextIDAndBaselineFollowOnlyAcceptedUpdates) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> accepted;  // the id accepted before, at 64 x 32
        std::uint64_t id;
        bool next;
        std::int64_t width, height;
        bool baseline;
    };
    // The two answers are independent: a repeated id 1 is not next but still has a baseline at 64
    // x 32, while id 2 at 128 x 32 is next and has none.
    const std::vector<Case> cases = {
        {"the first update carries 1", std::nullopt, 1, true, 64, 32, false},
        {"nothing before 1", std::nullopt, 0, false, 64, 32, false},
        {"no skipping from the start", std::nullopt, 2, false, 64, 32, false},
        {"one more than the last", 1, 2, true, 64, 32, true},
        {"the same id again", 1, 1, false, 64, 32, true},
        {"an id skipped", 1, 3, false, 64, 32, true},
        {"an earlier id", 5, 4, false, 64, 32, true},
        {"another width has no baseline", 1, 2, true, 128, 32, false},
        {"another height has no baseline", 1, 2, true, 64, 16, false},
        {"the id never wraps", last, 0, false, 64, 32, true},
        {"nothing follows the largest id", last, last, false, 64, 32, true},
    };
    for (const Case& c : cases) {
        UpdateSequence sequence;
        // Accepting does not require the id to be next, which lets a case start directly at 5 or
        // at the largest value.
        if (c.accepted) sequence.accept(*c.accepted, 64, 32);
        EXPECT_EQ(sequence.isNext(c.id), c.next) << c.name;
        EXPECT_EQ(sequence.hasBaseline(c.width, c.height), c.baseline) << c.name;
    }
}

TEST(UpdateSequence, ConsecutiveUpdatesNeverShareAnUploadSlot) {
    UpdateSequence sequence;
    const auto first = sequence.slot(1, 4096);
    const auto second = sequence.slot(2, 4096);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // Marks the memory, so that the check below shows the reused slot keeps its contents.
    first->pointer()[0] = 7;
    // Update 3 reuses update 1's slot while it is large enough, and leaves update 2's alone.
    EXPECT_EQ(sequence.slot(3, 100), first);
    EXPECT_EQ(first->pointer()[0], 7);
    // A larger update gets a new slot; the old one lives on with whoever still draws from it.
    const auto grown = sequence.slot(5, 3 * first->capacity());
    EXPECT_NE(grown, first);
    EXPECT_GE(grown->capacity(), 3 * first->capacity());
    // Growing the slot of updates 1, 3 and 5 leaves the other one in place, and a request for 1
    // byte does not shrink it.
    EXPECT_EQ(sequence.slot(4, 1), second);
}

}  // namespace
}  // namespace morvane::codec
