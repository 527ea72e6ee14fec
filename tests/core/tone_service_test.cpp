// The tone service on the virtual clock: the background queue, foreground waits, and a timeline
// without gaps or drift.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "console/tone_service.h"
#include "console/virtual_platform.h"

namespace dunvik {
namespace {

// Holds one service, its clock and its log for each test. Time passes only when a test moves the
// clock or the service waits on it, so waits can be compared exactly.
class ToneTimeline : public ::testing::Test {
protected:
    // Plays a tone and tells how long the call kept the game waiting.
    Nanoseconds play(int frequencyHz, float durationTicks) {
        // The virtual clock stands still while code runs, so the difference is purely the time
        // that playTone waited, and exactly zero when it did not.
        const Nanoseconds before = clock.now();
        tones.playTone(frequencyHz, durationTicks);
        return clock.now() - before;
    }

    // The order of these members matters: the service is built from the clock and the log, so both
    // must be declared before it, and they are destroyed after it.
    VirtualPlatform clock;
    ToneLog log;
    ToneService tones{clock, {&log}};
};

// 0.1 tick kept to the nearest 32nd of a tick.
const Nanoseconds kTenthTick = ticks32ToDuration(3);

TEST_F(ToneTimeline, EachToneSoundsForItsDurationKeptToTheNearest32ndOfATick) {
    // The expected count is the duration times 32, rounded: 0.1 gives 3.2 and so 3, 0.4 gives 12.8
    // and so 13, 0.05 gives 1.6 and so 2. The halves are 0.015625, which gives 0.5 and so 1, and
    // 0.046875, which gives 1.5 and so 2.
    const struct {
        float ticks;
        std::int64_t thirtySeconds;
    } cases[] = {{0.1f, 3},     {0.4f, 13}, {1.0f, 32},
                 {2.0f, 64},    {0.05f, 2}, {0.015625f, 1},  // a half goes up
                 {0.046875f, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(durationTo32nds(c.ticks), c.thirtySeconds) << c.ticks;
        // A second of silence first, so that each tone starts a run of its own.
        clock.advance(std::chrono::seconds(1));
        log.tones.clear();
        play(500, c.ticks);
        ASSERT_EQ(log.tones.size(), 1u);
        EXPECT_EQ(log.tones[0].start, clock.now()) << "a tone after silence starts at once";
        // Exact equality holds because the tone opens a run. Later in a run, both ends are rounded
        // from the start of the run, and their difference can be a nanosecond off.
        EXPECT_EQ(log.tones[0].end - log.tones[0].start, ticks32ToDuration(c.thirtySeconds))
            << c.ticks;
        EXPECT_EQ(log.tones[0].frequencyHz, 500);
    }
    // One tick is 1/18.2 s.
    EXPECT_EQ(ticks32ToDuration(32), Nanoseconds{54'945'055});
    EXPECT_EQ(ticks32ToDuration(32 * 182), std::chrono::seconds(10));
}

// A frequency outside 37 to 32767 Hz is moved to the nearer limit and still sounds: 10 is heard as
// 37, and 40000 as 32767. No tone is dropped, so five are logged.
TEST_F(ToneTimeline, FrequenciesStayWithinTheSpeakersRange) {
    const int asked[] = {10, 37, 1000, 32767, 40000};
    const int heard[] = {37, 37, 1000, 32767, 32767};
    for (const int hz : asked) play(hz, 0.1f);
    ASSERT_EQ(log.tones.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(log.tones[i].frequencyHz, heard[i]) << asked[i];
}

TEST_F(ToneTimeline, BackgroundBurstOf511TonesWaitsOnlyForPlacesInTheQueue) {
    tones.setMusicMode(MusicMode::Background);
    for (int k = 0; k < 511; ++k) {
        const Nanoseconds waited = play(550 - k, 0.1f);
        if (k < 257) {
            // One tone sounding and 256 waiting: nothing holds the game up yet.
            EXPECT_EQ(waited, Nanoseconds{0}) << "call " << k + 1;
            EXPECT_EQ(tones.pendingTones(), k + 1);
        } else {
            // Each later call waits until the sounding tone ends and frees a place.
            EXPECT_EQ(clock.now(), ticks32ToDuration(3 * (k - 256))) << "call " << k + 1;
            EXPECT_EQ(tones.pendingTones(), 257) << "call " << k + 1;
        }
    }
    EXPECT_EQ(tones.pendingTones(), 257) << "still to sound under the next screen";
    // The last call returned at 762/32 tick with 257 tones of 3/32 left, which is 771/32 more and
    // ends at 1533/32, or 3 * 511.
    EXPECT_EQ(tones.timelineEnd(), ticks32ToDuration(3 * 511));
    clock.waitUntil(tones.timelineEnd());
    EXPECT_EQ(tones.pendingTones(), 0) << "the speaker falls silent";
}

TEST(ToneRuns, SoundAsOneCallATimeWouldButSleepOnce) {
    // The end of a game's falling run, with 100 tones already queued before it, in either mode.
    std::vector<Tone> run;
    // From 550 down to 40, both included, makes 511 tones, more than the 257 that can be pending
    // at once.
    for (int hz = 550; hz >= 40; --hz) run.push_back({hz, 0.1f});
    for (const MusicMode mode : {MusicMode::Background, MusicMode::Foreground}) {
        SCOPED_TRACE(mode == MusicMode::Background ? "background" : "foreground");
        struct Outcome {
            std::vector<ScheduledTone> tones;
            Nanoseconds returnedAt;
            int sleeps = 0;
        };
        // Each call builds its own clock, log and service, so both ways of playing start at time
        // zero and their times can be compared directly.
        const auto playRun = [&](bool asOneRun) {
            VirtualPlatform clock;
            ToneLog log;
            ToneService tones{clock, {&log}};
            for (int k = 0; k < 100; ++k) tones.playTone(2000, 1);
            tones.setMusicMode(mode);
            Outcome outcome;
            // Set only after the first 100 tones, so that just the waits of the run are counted. A
            // wait for a moment already reached does not count as a sleep.
            clock.setWaitObserver(
                [&](Nanoseconds until) { outcome.sleeps += until > clock.now(); });
            if (asOneRun) {
                tones.playTones(run);
            } else {
                for (const Tone& tone : run) tones.playTone(tone.frequencyHz, tone.durationTicks);
            }
            outcome.tones = log.tones;
            outcome.returnedAt = clock.now();
            return outcome;
        };
        const Outcome each = playRun(false);
        const Outcome together = playRun(true);
        EXPECT_EQ(together.tones, each.tones);
        EXPECT_EQ(together.returnedAt, each.returnedAt);
        // In background mode at least 511 - 257 = 254 calls must wait for a place, and in
        // foreground mode each tone waits for the one before it. Both are well above 100.
        EXPECT_GT(each.sleeps, 100);
        EXPECT_EQ(together.sleeps, 1);
    }
}

TEST_F(ToneTimeline, FirstForegroundToneAfterABackgroundBurstWaitsForTheWholeBurst) {
    tones.setMusicMode(MusicMode::Background);
    for (int k = 0; k < 300; ++k) play(1000, 0.1f);
    const Nanoseconds burstEnd = ticks32ToDuration(3 * 300);
    // The 300 calls waited only for places, up to 3 * (300 - 257) = 129/32 tick, while the burst
    // lasts until 900/32. Without that remainder the foreground tone would have nothing to wait
    // for.
    ASSERT_LT(clock.now(), burstEnd);

    tones.setMusicMode(MusicMode::Foreground);
    EXPECT_EQ(tones.pendingTones(), 257) << "switching modes leaves waiting tones alone";
    play(200, 0.1f);
    EXPECT_EQ(clock.now(), burstEnd);
    ASSERT_EQ(log.tones.size(), 301u);
    EXPECT_EQ(log.tones.back().start, burstEnd);
    EXPECT_EQ(log.tones.back().frequencyHz, 200);
}

TEST_F(ToneTimeline, SingleForegroundToneDoesNotDelayTheNextDoes) {
    tones.setMusicMode(MusicMode::Foreground);
    EXPECT_EQ(play(400, 0.4f), Nanoseconds{0});
    EXPECT_EQ(tones.pendingTones(), 1) << "it sounds while the game goes on";
    // A foreground call waits for the earlier tones to end and returns as its own begins. The wait
    // is therefore the length of the previous tone, 13/32 tick, and not of the one asked for.
    EXPECT_EQ(play(400, 0.4f), ticks32ToDuration(13));
    // Written as a difference of two positions because the service rounds each position from the
    // start of the run. The length of 13/32 tick taken alone may differ from it by a nanosecond.
    EXPECT_EQ(play(400, 1.0f), ticks32ToDuration(26) - ticks32ToDuration(13));
    EXPECT_EQ(tones.pendingTones(), 1);
}

TEST_F(ToneTimeline, ThousandTonesFollowWithoutGapsOrDriftInEitherMode) {
    for (const MusicMode mode : {MusicMode::Background, MusicMode::Foreground}) {
        SCOPED_TRACE(mode == MusicMode::Background ? "background" : "foreground");
        // The background pass ends with 257 tones pending, about 1.3 seconds of sound. Five
        // seconds outlast them, so the second pass also starts in silence.
        clock.advance(std::chrono::seconds(5));
        log.tones.clear();
        tones.setMusicMode(mode);
        const Nanoseconds from = clock.now();
        for (int k = 0; k < 1000; ++k) play(300 + k, 0.1f);
        ASSERT_EQ(log.tones.size(), 1000u);
        EXPECT_EQ(log.tones.front().start, from);
        for (std::size_t i = 1; i < log.tones.size(); ++i) {
            ASSERT_EQ(log.tones[i].start, log.tones[i - 1].end) << "tone " << i;
            ASSERT_GT(log.tones[i].end, log.tones[i].start) << "tone " << i;
        }
        // 3000/32 ticks from the start, not 1000 rounded tenths added up.
        EXPECT_EQ(log.tones.back().end - from, ticks32ToDuration(3000));
        // Shows that the check above can tell the two apart: a rounded tenth is 5,151,099 ns, and
        // a thousand of them come out about 99 ns too long.
        EXPECT_NE(ticks32ToDuration(3000), 1000 * kTenthTick);
    }
}

TEST_F(ToneTimeline, ToneAfterTheSpeakerFellSilentStartsWhenAskedFor) {
    play(800, 1.0f);
    const Nanoseconds end = log.tones[0].end;
    clock.waitUntil(end + std::chrono::milliseconds(200));
    EXPECT_EQ(tones.pendingTones(), 0);
    play(900, 0.1f);
    ASSERT_EQ(log.tones.size(), 2u);
    // The silence is far longer than the clock's join tolerance, so the tone starts at the present
    // moment and is not attached to the old end.
    EXPECT_EQ(log.tones[1].start, end + std::chrono::milliseconds(200));
    EXPECT_EQ(log.tones[1].end - log.tones[1].start, kTenthTick);
}

// A clock whose waits may end late, as a web page's timers do.
class LateWakingClock : public VirtualPlatform {
public:
    // Raises the tolerance to 30 ms, which puts the page cases of the next test, 25 and 35 ms
    // late, on either side of it.
    Nanoseconds joinTolerance() const override { return std::chrono::milliseconds(30); }
};

TEST(ToneJoins, AToneAskedForWithinTheClocksToleranceFollowsWithoutAGap) {
    const struct {
        const char* clock;
        Nanoseconds late;
        bool joins;
    } cases[] = {
        {"terminal", std::chrono::milliseconds(4), true},
        {"terminal", std::chrono::milliseconds(6), false},
        {"page", std::chrono::milliseconds(25), true},
        {"page", std::chrono::milliseconds(35), false},
    };
    for (const auto& c : cases) {
        VirtualPlatform terminal;
        LateWakingClock page;
        // The service sees either clock through the base type, so the tolerance it uses comes from
        // the virtual joinTolerance of the clock chosen.
        VirtualPlatform& clock = std::string_view(c.clock) == "page" ? page : terminal;
        ToneLog log;
        ToneService tones{clock, {&log}};
        tones.setMusicMode(MusicMode::Foreground);
        tones.playTone(200, 0.1f);
        // The first tone does not wait, and its end is logged as soon as it is scheduled, so the
        // clock can be moved to a chosen delay after that end.
        clock.waitUntil(log.tones[0].end + c.late);
        tones.playTone(300, 0.1f);
        ASSERT_EQ(log.tones.size(), 2u);
        // A tone that joins starts at the end of the last one, a moment the clock has already
        // passed. One that comes too late starts at the current time and leaves a gap.
        const Nanoseconds expected = c.joins ? log.tones[0].end : log.tones[0].end + c.late;
        EXPECT_EQ(log.tones[1].start, expected) << c.clock << " " << c.late.count();
        // The full length is kept either way: the lateness is not taken off the tone that joins.
        EXPECT_EQ(log.tones[1].end - log.tones[1].start, kTenthTick);
    }
}

}  // namespace
}  // namespace dunvik
