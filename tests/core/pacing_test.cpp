// The pacing of a tick: passes of the delay by skill and score, and the time a tick takes.
#include <string>
#include <vector>

#include "game/pacing.h"
#include "game_fixture.h"

namespace dunvik::testing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(PacingPasses, AtScoreZeroEachSkillCountsItsOwnNumberOfPasses) {
    EXPECT_EQ(pacingPasses(1, 0), 1667);
    EXPECT_EQ(pacingPasses(2, 0), 625);
    EXPECT_EQ(pacingPasses(3, 0), 200);
}

TEST(PacingPasses, ShrinkWithTheScoreAndStopAtTheThreshold) {
    const struct {
        int skill;
        float score;
        int passes;
    } cases[] = {
        {1, 15000, 0},  {1, 14999, 1}, {1, 15001, 0},  {1, 100000, 0},
        {1, 14991, 1},  {1, 14990, 2}, {1, 7500, 834},                // stride 9
        {2, 10000, 0},  {2, 9999, 1},  {2, 9984, 1},   {2, 9983, 2},  // stride 16
        {3, 5000, 0},   {3, 4999, 1},  {3, 4975, 1},   {3, 4974, 2},  // stride 25
        {3, 2500, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pacingPasses(c.skill, c.score), c.passes)
            << "skill " << c.skill << " score " << c.score;
    }
}

class Pacing : public GameFixture {
protected:
    void SetUp() override { emptyBoard(12, 20); }

    // The virtual time one tick of this game takes.
    Nanoseconds timeOfTick(Game& g) {
        const Nanoseconds before = platform.now();
        g.tick();
        return platform.now() - before;
    }
};

TEST_F(Pacing, TickTakesItsOwnWorkAndItsPasses) {
    const struct {
        int skill;
        float score;
        Nanoseconds duration;
    } cases[] = {
        {1, 0, milliseconds(80) + 1667 * microseconds(50)},
        {2, 0, milliseconds(80) + 625 * microseconds(50)},
        {3, 0, milliseconds(80) + 200 * microseconds(50)},
        {1, 14999, milliseconds(80) + microseconds(50)},
        {1, 15000, milliseconds(80)},
        {3, 5000, milliseconds(80)},
        {2, 40000, milliseconds(80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "skill " << c.skill << " score " << c.score);
        s.skill = static_cast<std::int16_t>(c.skill);
        s.score = c.score;
        EXPECT_EQ(timeOfTick(game), c.duration);
        platform.typeKeys({"M"});
        EXPECT_EQ(timeOfTick(game), c.duration) << "also when the player moves";
        s.command = "*";
    }
}

TEST_F(Pacing, SpeedScalesTheWholeTick) {
    const struct {
        int percent;
        Nanoseconds duration;
    } cases[] = {
        {100, milliseconds(80) + 1667 * microseconds(50)},
        {200, milliseconds(40) + 1667 * microseconds(25)},
        {50, milliseconds(160) + 1667 * microseconds(100)},
        {400, milliseconds(20) + 1667 * Nanoseconds(12500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        Game paced(con, scores, PaceSettings::forSpeed(c.percent));
        paced.s = s;
        EXPECT_EQ(timeOfTick(paced), c.duration);
        s = paced.s;
    }
}

TEST(PaceSettings, APictureToBeSeenStandsAFrameOfA60HzDisplayAtEverySpeed) {
    // Slower play shows it longer; faster play must not cut it below what a display presents.
    const struct {
        int percent;
        Nanoseconds shown;
    } cases[] = {{25, milliseconds(80)},
                 {50, milliseconds(40)},
                 {100, milliseconds(20)},
                 {150, milliseconds(20)},
                 {400, milliseconds(20)}};
    for (const auto& c : cases) {
        const Nanoseconds shown = PaceSettings::forSpeed(c.percent).shownFrame;
        EXPECT_EQ(shown, c.shown) << c.percent;
        EXPECT_GE(shown, std::chrono::nanoseconds(1'000'000'000 / 60)) << c.percent;
    }
}

TEST_F(Pacing, StopLoopStepsHalfATickEachAndTheTickKeepsItsWholeDelay) {
    // Half a tick: the enemies run twice as fast as in play, slow enough to be watched and
    // answered; never shorter than a picture stands, so that every step is seen.
    const struct {
        int percent;
        int skill;
        float score;
        Nanoseconds step;
    } cases[] = {
        {100, 1, 0, microseconds(81675)},   {100, 2, 0, microseconds(55625)},
        {100, 3, 0, milliseconds(45)},      {100, 1, 15000, milliseconds(40)},
        {200, 1, 0, Nanoseconds(40837500)}, {25, 3, 0, milliseconds(180)},
        {400, 1, 0, Nanoseconds(20418750)}, {400, 3, 0, milliseconds(20)},
        {400, 2, 20000, milliseconds(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.percent << "%, skill " << c.skill << ", score " << c.score);
        const PaceSettings pace = PaceSettings::forSpeed(c.percent);
        Game paced(con, scores, pace);
        emptyBoard(12, 20);
        s.skill = static_cast<std::int16_t>(c.skill);
        s.score = c.score;
        paced.s = s;
        // The polls of the loop's passes, one enemy step each; the sixth ends the loop.
        std::vector<Nanoseconds> polls;
        platform.typeKeys({"*"});
        platform.setKeySource([&]() -> std::string {
            polls.push_back(platform.now());
            return polls.size() < 6 ? "" : "/";
        });
        paced.tick();
        platform.setKeySource({});
        s = paced.s;
        EXPECT_EQ(s.command, "/");
        ASSERT_EQ(polls.size(), 6u) << "one poll a step, as ever";
        for (std::size_t i = 1; i < polls.size(); ++i) EXPECT_EQ(polls[i] - polls[i - 1], c.step);
        // The step of the last pass, then the whole tick.
        EXPECT_EQ(platform.now() - polls.back(), c.step + tickDuration(pace, c.skill, c.score));
    }
}

TEST_F(Pacing, EachStepOfTheStopLoopIsPresentedAtAWaitOfItsOwn) {
    // Power mode counts the enemy steps: one per step, whatever the enemies do.
    s.powerMode = 1;
    s.powerTimer = 50;
    platform.typeKeys({"*"});
    int polls = 0;
    platform.setKeySource([&]() -> std::string { return ++polls < 10 ? "" : "/"; });
    std::vector<int> stepsAtWaits;
    platform.setWaitObserver([&](Nanoseconds) { stepsAtWaits.push_back(50 - s.powerTimer); });
    game.tick();
    platform.setKeySource({});
    platform.setWaitObserver({});
    // Ten passes, each waited after its step; then the tick's own wait.
    EXPECT_EQ(stepsAtWaits, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}));
}

// When each tone was asked for.
class ToneCallTimes : public ToneSink {
public:
    explicit ToneCallTimes(Clock& clock) : clock_(clock) {}
    void schedule(const ScheduledTone&) override { at.push_back(clock_.now()); }
    std::vector<Nanoseconds> at;

private:
    Clock& clock_;
};

TEST_F(Pacing, WaitForAFullToneQueueInABlastLengthensTheTick) {
    ToneCallTimes calls(platform);
    toneLog.onTone = [&calls](const ScheduledTone& tone) { calls.schedule(tone); };
    s.heading = HEADING_RIGHT;
    put(12, 21, GLYPH_BRICK, s.softColor);
    // A queue full of one-tick tones: each of the blast's tones waits for a place.
    for (int n = 0; n <= ToneService::kQueueCapacity; ++n) con.playTone(1000, 1);
    const std::size_t before = calls.at.size();
    const Nanoseconds start = platform.now();
    platform.typeKeys({" "});
    game.tick();
    ASSERT_EQ(s.playerCol, 21);
    ASSERT_EQ(calls.at.size(), before + 8);
    const Nanoseconds lastBlastTone = calls.at[before + 6];
    EXPECT_GT(lastBlastTone, start + milliseconds(300)) << "seven waits of about a tick each";
    // Then the fourteen pictures of the animation, which fill the tick's own time and half a
    // tick more.
    EXPECT_EQ(platform.now(), lastBlastTone + microseconds(245025));
}

}  // namespace
}  // namespace dunvik::testing
