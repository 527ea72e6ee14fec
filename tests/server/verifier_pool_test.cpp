// The replay workers: the same answers as a replay here, a demo that keeps its worker busy past
// the time budget stopped, a full queue refused at once, and the pool working on afterwards.
#include <gtest/gtest.h>

#include <climits>
#include <future>

#include "server/verify.h"
#include "tests/server/server_fixture.h"

namespace dunvik::scores {
namespace {

using testing::botDemo;

bool sameGames(const std::vector<VerifiedGame>& a, const std::vector<VerifiedGame>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].skill != b[i].skill || a[i].score != b[i].score || a[i].level != b[i].level ||
            a[i].ticks != b[i].ticks || a[i].playedMs != b[i].playedMs ||
            a[i].colOffset != b[i].colOffset || a[i].colour != b[i].colour) {
            return false;
        }
    }
    return true;
}

TEST(VerifierPoolTest, AWorkerAnswersWhatAReplayHereShows) {
    VerifierPool pool(DUNVIK_SCORES, 2, 4, {});
    for (const soak::Display display : soak::kDisplays) {
        const std::string demo = botDemo(21, 4000, display);
        const Verification here = LocalVerifier().verify(demo);
        const Verification there = pool.verify(demo);
        ASSERT_EQ(there.verdict, Verdict::Verified) << there.reason;
        ASSERT_FALSE(here.games.empty());
        EXPECT_TRUE(sameGames(here.games, there.games));
    }
    const Verification bad = pool.verify("DUNVIK-DEMO 1\nseed 1\nk 5 59\nk 4 59\n");
    EXPECT_EQ(bad.verdict, Verdict::Refused);
    EXPECT_NE(bad.reason.find("demo:4:"), std::string::npos) << bad.reason;
}

TEST(VerifierPoolTest, AReplayPastItsBudgetIsStoppedAndAFullQueueRefused) {
    VerifyLimits limits;
    limits.pollCap = LONG_MAX;
    limits.playTimeCap = {};  // no cap but the machine's time
    limits.timeBudget = std::chrono::milliseconds(1500);
    VerifierPool pool(DUNVIK_SCORES, 1, 0, limits);
    // A run that claims to poll at the colour question for ever.
    const std::string endless = "DUNVIK-DEMO 1\nseed 1\nend 1000000000000 exit\n";
    std::future<Verification> busy =
        std::async(std::launch::async, [&] { return pool.verify(endless); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Verification refused = pool.verify(botDemo(22));
    EXPECT_EQ(refused.verdict, Verdict::Busy) << refused.reason;
    const Verification stopped = busy.get();
    EXPECT_EQ(stopped.verdict, Verdict::OverLimit) << stopped.reason;

    // The worker is free again, and verifies.
    const Verification next = pool.verify(botDemo(22));
    EXPECT_EQ(next.verdict, Verdict::Verified) << next.reason;
    EXPECT_FALSE(next.games.empty());
}

}  // namespace
}  // namespace dunvik::scores
