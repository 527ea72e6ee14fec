// When a watcher of a live run is too far behind its stream and skips the game's waits: a bound
// in the game's time at every pace, a long wait not taken for the pace, the run's past gone
// through at once, and polls told of too long ago.
#include "app/watch_lag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dunvik {
namespace {

using std::chrono::milliseconds;

struct LagCase {
    std::string name;
    std::vector<int> gapsMs;  // the game's time between one poll's answer and the next ask
    long ahead;               // polls told of beyond the last one answered
    int toldAgoMs;            // how long ago the stream told of the next of them
    long past;                // the stream's past ends this many polls beyond (or before); 0: none
    bool behind;
};

class WatchLagTest : public testing::TestWithParam<LagCase> {};

TEST_P(WatchLagTest, SkipsTheWaitsOnlyWhenFurtherBehindThanTheBound) {
    const LagCase& c = GetParam();
    WatchLag lag;
    Nanoseconds game{0};
    long polls = 1;
    lag.answered(polls, game);
    for (const int gap : c.gapsMs) {
        game += milliseconds(gap);
        lag.asking(game);
        lag.answered(++polls, game);
    }
    const Nanoseconds now = milliseconds(100'000);
    lag.told(polls + c.ahead, now - milliseconds(c.toldAgoMs));
    if (c.past != 0) lag.pastUpTo(polls + c.past);
    EXPECT_EQ(lag.behind(polls, polls + c.ahead, now), c.behind);
}

// A beginner's tick at score 0 is 163 ms, the fastest 80 ms; 300 ms is the bound.
INSTANTIATE_TEST_SUITE_P(
    Watching, WatchLagTest,
    testing::Values(LagCase{"BeginnerOnePollAhead", {163, 163, 163, 163}, 1, 0, 0, false},
                    LagCase{"BeginnerTwoPollsAhead", {163, 163, 163, 163}, 2, 0, 0, true},
                    LagCase{"FastestThreePollsAhead", {80, 80, 80, 80}, 3, 0, 0, false},
                    LagCase{"FastestFourPollsAhead", {80, 80, 80, 80}, 4, 0, 0, true},
                    // A capture's animation between two polls is no measure of the pace.
                    LagCase{"AfterACaptureThreeAhead", {80, 80, 80, 2500}, 3, 0, 0, false},
                    LagCase{"AfterACaptureFourAhead", {80, 2500, 80, 80}, 4, 0, 0, true},
                    // Before any pace is known, a poll counts as the game's shortest step.
                    LagCase{"FirstPollFifteenAhead", {}, 15, 0, 0, false},
                    LagCase{"FirstPollSixteenAhead", {}, 16, 0, 0, true},
                    // The run so far, as a stream first brings it, is gone through at once.
                    LagCase{"InThePast", {163, 163, 163, 163}, 1, 0, 1, true},
                    LagCase{"PastThePast", {163, 163, 163, 163}, 1, 0, -3, false},
                    // The poll to go came long ago: a long wait among the polls to go.
                    LagCase{"ToldJustWithinTheBound", {163, 163, 163, 163}, 1, 299, 0, false},
                    LagCase{"ToldLongerAgoThanTheBound", {163, 163, 163, 163}, 1, 301, 0, true},
                    // Nothing to go: at the present, whatever came before.
                    LagCase{"AtThePresent", {80, 80, 80, 80}, 0, 5000, 3, false}),
    [](const testing::TestParamInfo<LagCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dunvik
