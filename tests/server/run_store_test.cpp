// The live runs' store on both back-ends: runs, their lines, the secret made once, and the live
// tables with each game's identity ranked once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/run_store.h"
#include "tests/server/server_fixture.h"

namespace dunvik::scores {
namespace {

using testing::PostgresServer;
using testing::ScratchFolder;

enum class Backend { Sqlite, Postgres };

VerifiedGame liveGame(int skill, double score, const std::string& identity,
                      std::optional<std::string> daily = {}) {
    VerifiedGame g;
    g.skill = skill;
    g.score = score;
    g.level = 3;
    g.ticks = 900;
    g.playedMs = 50'000;
    g.seed = 77;
    g.daily = std::move(daily);
    g.identity = identity;
    return g;
}

class RunStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            postgres_ = std::make_unique<PostgresServer>();
            ASSERT_TRUE(postgres_->started()) << postgres_->log();
        }
        reopen();
    }
    void reopen() {
        store_.reset();
        Result<std::unique_ptr<RunStore>> opened = openRunStore(
            GetParam() == Backend::Sqlite ? folder_.file("scores.db") : postgres_->url());
        ASSERT_TRUE(opened) << opened.reason();
        store_ = std::move(opened.value());
    }
    std::int64_t newRun(const std::string& name, std::optional<std::string> daily = {}) {
        RunRecord r;
        r.name = name;
        r.seed = 77;
        r.daily = std::move(daily);
        r.tokenHash = "hash-of-" + name;
        r.startedMs = 1'797'854'400'000;
        const Result<std::optional<std::int64_t>> id = store_->createRun(r);
        EXPECT_TRUE(id) << id.reason();
        return id && id.value() ? *id.value() : 0;
    }

    ScratchFolder folder_;
    std::unique_ptr<PostgresServer> postgres_;
    std::unique_ptr<RunStore> store_;
};

TEST_P(RunStoreTest, KeepsRunsTheirLinesAndTheirStateAcrossAReopen) {
    const std::int64_t a = newRun("alpha");
    const std::int64_t b = newRun("beta");
    ASSERT_GT(a, 0);
    ASSERT_NE(a, b);
    ASSERT_TRUE(store_->addLines(a, 1, 2, "DUNVIK-DEMO 1\nseed 77\n", 1));
    ASSERT_TRUE(store_->addLines(a, 3, 1, "at 5\n", 2));
    RunRecord ended = store_->run(b).value().value();
    ended.state = RunState::Unranked;
    ended.reason = "not played in real time: silent";
    ended.score = 1200;
    ASSERT_TRUE(store_->updateRun(ended));
    reopen();
    EXPECT_EQ(store_->lines(a).value(), "DUNVIK-DEMO 1\nseed 77\nat 5\n");
    const RunRecord kept = store_->run(a).value().value();
    EXPECT_EQ(kept.name, "alpha");
    EXPECT_EQ(kept.lines, 3);
    EXPECT_EQ(kept.tokenHash, "hash-of-alpha");
    EXPECT_EQ(kept.state, RunState::Playing);
    const RunRecord other = store_->run(b).value().value();
    EXPECT_EQ(other.state, RunState::Unranked);
    EXPECT_EQ(other.reason, "not played in real time: silent");
    EXPECT_EQ(other.score, 1200);
    const std::vector<RunRecord> under = store_->runsUnderWay(10).value();
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0].id, a);
    EXPECT_FALSE(store_->run(999).value().has_value());
    // Lines a run already has are not taken twice.
    EXPECT_FALSE(store_->addLines(a, 3, 1, "at 6\n", 3));
}

TEST_P(RunStoreTest, OneDailyRunANameADayAndOneSecretEver) {
    EXPECT_GT(newRun("daily", "2026-12-21"), 0);
    RunRecord again;
    again.name = "daily";
    again.daily = "2026-12-21";
    again.tokenHash = "x";
    EXPECT_FALSE(store_->createRun(again).value().has_value());
    EXPECT_GT(newRun("daily", "2026-12-22"), 0);
    EXPECT_GT(newRun("daily"), 0);
    EXPECT_GT(newRun("daily"), 0);  // runs off the daily board: as many as wanted

    const std::string first = store_->secret(std::string("first\0secret", 12)).value();
    EXPECT_EQ(first, std::string("first\0secret", 12));
    reopen();
    EXPECT_EQ(store_->secret("second").value(), first);
}

TEST_P(RunStoreTest, RanksEachIdentityOnceOnTheLiveTables) {
    const std::int64_t a = newRun("alpha");
    const std::int64_t b = newRun("beta", "2026-12-21");
    const auto first =
        store_->rankLive(a, "alpha", 100, {liveGame(1, 500, "id-1"), liveGame(1, 900, "id-2")});
    ASSERT_TRUE(first) << first.reason();
    ASSERT_EQ(first.value().size(), 2u);
    EXPECT_EQ(first.value()[0]->rank, 2);
    EXPECT_EQ(first.value()[1]->rank, 1);
    // The same identity from another run ranks nowhere; a new one does.
    const auto second = store_->rankLive(
        b, "beta", 200,
        {liveGame(1, 900, "id-2", "2026-12-21"), liveGame(1, 700, "id-3", "2026-12-21")});
    ASSERT_TRUE(second) << second.reason();
    EXPECT_FALSE(second.value()[0].has_value());
    ASSERT_TRUE(second.value()[1].has_value());
    EXPECT_EQ(second.value()[1]->rank, 2);
    EXPECT_EQ(second.value()[1]->dailyRank, 1);

    const std::vector<RankedGame> all = store_->liveTable(1, std::nullopt, 10).value();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "alpha");
    EXPECT_EQ(all[1].name, "beta");
    EXPECT_EQ(all[1].game.score, 700);
    EXPECT_EQ(all[2].game.score, 500);
    const std::vector<RankedGame> day = store_->liveTable(1, "2026-12-21", 10).value();
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].name, "beta");
    EXPECT_TRUE(store_->liveTable(2, std::nullopt, 10).value().empty());
}

// Several servers on one database: a batch's notice reaches every listener with the lines it
// tells of, and a batch refused (lines the run has, or a server that no longer follows the run)
// keeps nothing and tells nothing.
TEST_P(RunStoreTest, TellsOfLinesOnlyWhenItKeepsThem) {
    if (GetParam() == Backend::Sqlite) GTEST_SKIP() << "one server alone tells nobody";
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> heard;
    const std::unique_ptr<RunListener> listener = store_->listen([&](const std::string& news) {
        std::lock_guard lock(mutex);
        if (!news.empty()) heard.push_back(news);
        told.notify_all();
    });
    ASSERT_NE(listener, nullptr);
    const auto hear = [&](const std::string& last, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex);
        told.wait_for(lock, within, [&] { return !heard.empty() && heard.back() == last; });
        return heard;
    };
    // The listener hears from the moment it is told anything.
    for (int i = 0; hear("ready", std::chrono::milliseconds(200)).empty(); ++i) {
        ASSERT_LT(i, 50) << "the listener hears nothing";
        ASSERT_TRUE(store_->notify("ready"));
    }
    {
        std::lock_guard lock(mutex);
        heard.clear();
    }
    const std::int64_t mine = store_->joinServers("127.0.0.1:1").value();
    const std::int64_t other = store_->joinServers("127.0.0.1:2").value();
    const std::int64_t a = newRun("alpha");
    ASSERT_TRUE(store_->claim(a, mine, "127.0.0.1:1").value().mine);

    ASSERT_TRUE(store_->addLines(a, 1, 2, "DUNVIK-DEMO 1\nseed 77\n", 1, mine, "lines 1 2"));
    EXPECT_FALSE(store_->addLines(a, 1, 1, "DUNVIK-DEMO 2\n", 2, mine, "lines 1 1"));
    const Status stale = store_->addLines(a, 3, 1, "at 5\n", 3, other, "lines 3 1 stale");
    EXPECT_FALSE(stale);
    EXPECT_NE(stale.reason().find("another server follows the run"), std::string::npos)
        << stale.reason();
    ASSERT_TRUE(store_->addLines(a, 3, 1, "at 6\n", 4, mine, "lines 3 1"));
    ASSERT_TRUE(store_->addLines(a, 4, 1, "at 7\n", 5, mine));
    ASSERT_TRUE(store_->notify("done"));
    std::vector<std::string> news = hear("done", std::chrono::seconds(10));
    std::erase(news, "ready");  // a late one of those sent while the listener started
    EXPECT_EQ(news, (std::vector<std::string>{"lines 1 2", "lines 3 1", "done"}));
    EXPECT_EQ(store_->lines(a).value(), "DUNVIK-DEMO 1\nseed 77\nat 6\nat 7\n");
    EXPECT_EQ(store_->run(a).value()->lines, 4);
}

INSTANTIATE_TEST_SUITE_P(Backends, RunStoreTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace dunvik::scores
