// Following the console's clock: each situation the speaker meets, one step at a time.
#include "console/sound/timeline_follower.h"

#include <gtest/gtest.h>

namespace dunvik::sound {
namespace {

constexpr std::int64_t kPeriod = 240;
constexpr std::int64_t kHeld = 960;  // what a running device holds: its buffer

// A follower that has written its first period at 1000 on a running device.
TimelineFollower started() {
    TimelineFollower follower(kPeriod);
    const auto first = follower.next(1000, kHeld, true);
    EXPECT_EQ(first.from, 1000);
    EXPECT_EQ(first.advance, kPeriod);
    return follower;
}

TEST(TimelineFollower, OnTimeWritesPeriodAfterPeriod) {
    TimelineFollower follower = started();
    for (std::int64_t k = 1; k <= 20; ++k) {
        const auto step = follower.next(1000 + k * kPeriod, kHeld, true);
        EXPECT_EQ(step.waitSamples, 0);
        EXPECT_EQ(step.from, 1000 + k * kPeriod);
        EXPECT_EQ(step.advance, kPeriod);
    }
}

TEST(TimelineFollower, WaitsForTheClockWhenAheadOfADeviceThatKeepsNoTime) {
    TimelineFollower follower(kPeriod);
    follower.next(1000, 0, false);
    const auto step = follower.next(1100, 0, false);
    EXPECT_EQ(step.waitSamples, 1240 - 1100);
    const auto after = follower.next(1240, 0, false);
    EXPECT_EQ(after.from, 1240);
    EXPECT_EQ(after.advance, kPeriod);
}

TEST(TimelineFollower, WhileTheClockStandsStillWritesSilenceAndGoesOnFromWhereItStood) {
    TimelineFollower follower = started();
    TimelineFollower::Step step;
    // The device keeps asking for samples; the clock stays at 1000.
    for (int k = 0; k < 12; ++k) step = follower.next(1000, kHeld, true);
    EXPECT_EQ(step.advance, 0) << "silence";
    const std::int64_t stood = step.from;
    EXPECT_LT(stood, 1000 + 6 * kPeriod) << "no more than a few periods ran on";
    step = follower.next(1000, kHeld, true);
    EXPECT_EQ(step.advance, 0);
    EXPECT_EQ(step.from, stood) << "the timeline waits";
    // The clock goes on: so does the sound, from the sample where it stood.
    step = follower.next(stood, kHeld, true);
    EXPECT_EQ(step.from, stood);
    EXPECT_GE(step.advance, kPeriod - 1);
}

TEST(TimelineFollower, JumpsToTheClockAfterAStall) {
    TimelineFollower follower = started();
    const auto step = follower.next(1000 + 10 * kPeriod, kHeld, true);
    EXPECT_EQ(step.from, 1000 + 10 * kPeriod);
    EXPECT_EQ(step.advance, kPeriod);
}

TEST(TimelineFollower, TakesBackASlowDriftOneSampleAPeriod) {
    for (const std::int64_t drift : {200, -200}) {
        SCOPED_TRACE(drift);
        TimelineFollower follower = started();
        TimelineFollower::Step step;
        for (std::int64_t k = 1; k <= 20; ++k) {
            step = follower.next(1000 + k * kPeriod + drift, kHeld, true);
        }
        EXPECT_EQ(step.advance, drift > 0 ? kPeriod + 1 : kPeriod - 1);
    }
}

TEST(TimelineFollower, FillsTheBufferBeforeTheStreamRunsAndStartsAfreshAfterLostSamples) {
    TimelineFollower follower(kPeriod);
    for (std::int64_t k = 0; k < 4; ++k) {
        const auto step = follower.next(1000, kHeld, false);
        EXPECT_EQ(step.from, 1000 + k * kPeriod);
        EXPECT_EQ(step.advance, kPeriod);
    }
    follower.lose();
    const auto step = follower.next(5000, 0, false);
    EXPECT_EQ(step.from, 5000);
    EXPECT_EQ(step.advance, kPeriod);
}

}  // namespace
}  // namespace dunvik::sound
