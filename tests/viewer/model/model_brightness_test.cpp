// Pacing of the Host's backlight levels: the newest level at most every 50 ms, five retries, the
// settle write 300 ms after the stream, and nothing of one stream or session written over the next.

#include "tests/viewer/model/model_fakes.h"

namespace morvane::viewer::model::testing {
namespace {

// One step of a script, at a time in seconds after the first session began.
struct Step {
    enum Kind { level, end, reconnect, powerWrite } kind;
    double at;
    double value = 0;
};

struct Pacing {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> results;                      // of the writes in order; success once they run out
    std::vector<std::pair<double, double>> writes;  // (time, level)
};

class BrightnessPacing : public ModelFixture, public ::testing::WithParamInterface<Pacing> {};

TEST_P(BrightnessPacing, WritesTheLevelsAtTheirTimes) {
    const auto& pacing = GetParam();
    running();
    auto peer = session();
    double origin = scheduler->now;
    brightness->results.assign(pacing.results.begin(), pacing.results.end());
    brightness->clock = [&] { return scheduler->now - origin; };
    for (const auto& step : pacing.steps) {
        scheduler->advanceTo(origin + step.at);
        settle();
        switch (step.kind) {
            case Step::level:
                hostBrightness(peer, step.value);
                break;
            case Step::end:
                endSession(peer);
                break;
            case Step::reconnect:
                peer = session();
                break;
            case Step::powerWrite:
                // Power management dims or restores the backlight itself.
                brightness->setLevel(step.value);
                break;
        }
    }
    scheduler->advance(2);
    settle();
    ASSERT_EQ(brightness->timed.size(), pacing.writes.size());
    for (std::size_t i = 0; i < pacing.writes.size(); ++i) {
        EXPECT_NEAR(brightness->timed[i].first, pacing.writes[i].first, 1e-6) << "write " << i;
        EXPECT_DOUBLE_EQ(brightness->timed[i].second, pacing.writes[i].second) << "write " << i;
    }
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, BrightnessPacing,
    ::testing::Values(Pacing{"OneLevelThenItsSettleWrite", {{S::level, 0, 0.3}}, {}, {{0, 0.3}, {0.35, 0.3}}},
                      Pacing{"OnlyTheNewestOfABurst",
                             {{S::level, 0, 0.2}, {S::level, 0.005, 0.3}, {S::level, 0.01, 0.4}},
                             {},
                             {{0, 0.2}, {0.05, 0.4}, {0.4, 0.4}}},
                      Pacing{"ThreeFailuresThenSuccess",
                             {{S::level, 0, 0.6}},
                             {false, false, false},
                             {{0, 0.6}, {0.05, 0.6}, {0.1, 0.6}, {0.15, 0.6}, {0.5, 0.6}}},
                      Pacing{"AlwaysFailingGivesUpAfterSixWrites",
                             {{S::level, 0, 0.6}},
                             {false, false, false, false, false, false, false},
                             {{0, 0.6}, {0.05, 0.6}, {0.1, 0.6}, {0.15, 0.6}, {0.2, 0.6}, {0.25, 0.6}}},
                      Pacing{"ANewStreamBeforeTheSettleWriteWins",
                             {{S::level, 0, 0.2}, {S::level, 0.2, 0.7}},
                             {},
                             {{0, 0.2}, {0.2, 0.7}, {0.55, 0.7}}},
                      // The earlier stream's settle write falls inside the later stream's settle window: it
                      // finds the pacing ended but a newer level written, and stays out.
                      Pacing{"AShortStreamIsNotOverwrittenByTheEarlierSettle",
                             {{S::level, 0, 0.2}, {S::level, 0.1, 0.8}},
                             {},
                             {{0, 0.2}, {0.1, 0.8}, {0.45, 0.8}}},
                      Pacing{"NothingAfterTheSessionEnded", {{S::end, 0}, {S::level, 0.01, 0.5}}, {}, {}},
                      Pacing{"TheSessionEndEndsThePacing",
                             {{S::level, 0, 0.2}, {S::level, 0.01, 0.3}, {S::end, 0.02}},
                             {},
                             {{0, 0.2}}},
                      Pacing{"ASettleWriteNeverReachesTheNextSession",
                             {{S::level, 0, 0.2}, {S::end, 0.1}, {S::reconnect, 0.12}},
                             {},
                             {{0, 0.2}}},
                      Pacing{"ARetryNeverReachesTheNextSession",
                             {{S::level, 0, 0.2}, {S::end, 0.01}, {S::reconnect, 0.02}},
                             {false},
                             {{0, 0.2}}},
                      Pacing{"PowerManagementsWriteCancelsTheSettleWrite",
                             {{S::level, 0, 0.4}, {S::powerWrite, 0.2, 0}},
                             {},
                             {{0, 0.4}, {0.2, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::viewer::model::testing
