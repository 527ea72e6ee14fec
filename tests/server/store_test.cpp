// The scores database, the same rules on SQLite and on PostgreSQL: ranks, one copy of a demo,
// the daily board, removal, names stored as given, and what a reopened database still holds.
#include <gtest/gtest.h>

#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "tests/server/server_fixture.h"

namespace dunvik::scores {
namespace {

using testing::PostgresServer;
using testing::ScratchFolder;

// Runs one set of tests against two kinds of ScoreStore, so both must give the same answers. The
// fixture opens an empty database for each test, and the input is built by hand, so no demo is
// played or verified. Tests submit games and then read them back as tables, single games or demos.
// Some of them count on ids running from 1 in the order of submission, which holds only because
// the database is new.
enum class Backend { Sqlite, Postgres };

// The fixed values are read back in NamesAndDemosAreKeptByteForByte, so change them in both
// places. The identity is left empty for submission() to fill in.
VerifiedGame game(int skill, double score, std::optional<std::string> daily = {}) {
    VerifiedGame g;
    g.skill = skill;
    g.score = score;
    g.level = 2;
    g.ticks = 1234;
    g.playedMs = 67'000;
    g.colOffset = 20;
    g.colour = false;
    g.seed = 4242;
    g.daily = std::move(daily);
    return g;
}

// Fills in only missing identities, so a test can set its own to make two demos share a game. Hash
// "same" with two games gives "same/0" and "same/1".
Submission submission(const std::string& hash, const std::string& name,
                      std::vector<VerifiedGame> games) {
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (games[i].identity.empty()) games[i].identity = hash + "/" + std::to_string(i);
    }
    // The number is the same for every submission, so it cannot decide the order of equal scores.
    return {name, hash, "DUNVIK-DEMO 1\nseed 1\nend 0 exit\n" + hash + "\n", 1'766'000'000,
            std::move(games)};
}

class StoreTest : public ::testing::TestWithParam<Backend> {
protected:
    // A fatal failure here or in reopen() keeps the test body from running, so tests can use
    // store_ without checking it.
    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            postgres_ = std::make_unique<PostgresServer>();
            ASSERT_TRUE(postgres_->started()) << postgres_->log();
        }
        reopen();
    }
    // Lets go of the old store before opening the same database again, so what is read afterwards
    // does not come from the old object.
    void reopen() {
        store_.reset();
        Result<std::unique_ptr<ScoreStore>> opened =
            GetParam() == Backend::Sqlite ? openSqliteStore(folder_.file("scores.db"))
                                          : openPostgresStore(postgres_->url());
        ASSERT_TRUE(opened) << opened.reason();
        store_ = std::move(opened.value());
    }
    // Reduces a table to names and scores in the order returned. A failed query is reported and
    // gives an empty list, so a test expecting an empty table still fails.
    std::vector<std::pair<std::string, double>> board(int skill, Board b = Board::AllTime,
                                                      const std::string& date = "") {
        Result<std::vector<RankedGame>> t = store_->table({skill, b, date, 10});
        EXPECT_TRUE(t) << t.reason();
        std::vector<std::pair<std::string, double>> out;
        if (!t) return out;
        for (const RankedGame& g : t.value()) {
            // Ranks run from 1 without gaps or ties: scores 800, 500 and 500 must have ranks 1, 2
            // and 3.
            EXPECT_EQ(g.rank, static_cast<long>(out.size()) + 1);
            out.emplace_back(g.name, g.game.score);
        }
        return out;
    }

    // Members are destroyed in reverse order: the store first, then the PostgreSQL server it uses,
    // then the folder holding the files.
    ScratchFolder folder_;
    std::unique_ptr<PostgresServer> postgres_;
    std::unique_ptr<ScoreStore> store_;
};

TEST_P(StoreTest, RanksHigherScoresFirstAndEqualScoresInTheOrderStored) {
    ASSERT_TRUE(store_->submit(submission("a", "ann", {game(1, 500), game(2, 90)})));
    ASSERT_TRUE(store_->submit(submission("b", "bob", {game(1, 800)})));
    const Result<StoredSubmission> third = store_->submit(submission("c", "cy", {game(1, 500)}));
    ASSERT_TRUE(third) << third.reason();
    ASSERT_EQ(third.value().games.size(), 1u);
    EXPECT_FALSE(third.value().alreadyStored);
    EXPECT_EQ(third.value().games[0].rank, 3);  // after bob's 800 and ann's earlier 500

    using Row = std::pair<std::string, double>;
    EXPECT_EQ(board(1), (std::vector<Row>{{"bob", 800}, {"ann", 500}, {"cy", 500}}));
    EXPECT_EQ(board(2), (std::vector<Row>{{"ann", 90}}));
    EXPECT_TRUE(board(3).empty());
}

TEST_P(StoreTest, TheSameDemoIsStoredOnceAndAnsweredWithItsRanks) {
    const Submission s = submission("same", "ann", {game(1, 300), game(1, 700)});
    const Result<StoredSubmission> first = store_->submit(s);
    ASSERT_TRUE(first) << first.reason();
    // Same hash under another name: the answer must keep the first name, so sending a demo again
    // cannot take over its games.
    Submission again = s;
    again.name = "mallory";
    const Result<StoredSubmission> second = store_->submit(again);
    ASSERT_TRUE(second) << second.reason();
    EXPECT_TRUE(second.value().alreadyStored);
    ASSERT_EQ(second.value().games.size(), 2u);
    EXPECT_EQ(second.value().games[0].name, "ann");
    // Games are answered in the order of the demo, not by rank: 300 comes first with rank 2, then
    // 700 with rank 1.
    EXPECT_EQ(second.value().games[0].rank, 2);
    EXPECT_EQ(second.value().games[1].rank, 1);
    EXPECT_EQ(board(1).size(), 2u);
}

TEST_P(StoreTest, AGameInTwoDemosOfItsRunIsRankedOnce) {
    // The run saved after its first game, then again after its second.
    VerifiedGame first = game(1, 300);
    first.identity = "run/0";
    VerifiedGame second = game(1, 700);
    second.identity = "run/1";
    ASSERT_TRUE(store_->submit(submission("short", "ann", {first})));
    const Result<StoredSubmission> longer =
        store_->submit(submission("long", "ann2", {first, second}));
    ASSERT_TRUE(longer) << longer.reason();
    EXPECT_FALSE(longer.value().alreadyStored);
    // The hash "long" is new, so the demo is stored, but "run/0" is already known and only "run/1"
    // counts as new.
    EXPECT_EQ(longer.value().newGames, 1);
    ASSERT_EQ(longer.value().games.size(), 2u);
    EXPECT_EQ(longer.value().games[0].name, "ann");  // as first stored
    EXPECT_EQ(longer.value().games[1].name, "ann2");
    using Row = std::pair<std::string, double>;
    EXPECT_EQ(board(1), (std::vector<Row>{{"ann2", 700}, {"ann", 300}}));
}

TEST_P(StoreTest, TheDailyBoardHoldsOnlyThatDaysGames) {
    ASSERT_TRUE(store_->submit(submission("d1", "ann", {game(1, 100, "2026-12-20")})));
    ASSERT_TRUE(store_->submit(submission("d2", "bob", {game(1, 900, "2026-12-21")})));
    ASSERT_TRUE(store_->submit(submission("d3", "cy", {game(1, 5000)})));
    ASSERT_TRUE(store_->submit(submission("d4", "dee", {game(1, 50, "2026-12-21")})));
    using Row = std::pair<std::string, double>;
    EXPECT_EQ(board(1, Board::Daily, "2026-12-21"), (std::vector<Row>{{"bob", 900}, {"dee", 50}}));
    EXPECT_EQ(board(1, Board::Daily, "2026-12-20"), (std::vector<Row>{{"ann", 100}}));
    EXPECT_EQ(board(1).size(), 4u);  // daily games rank all time too
    // Dee's is the fourth game stored, so its id is 4. Its 50 is below 5000, 900 and 100 for all
    // time, but only below bob's 900 on its day.
    const Result<std::optional<RankedGame>> dee = store_->game(4);
    ASSERT_TRUE(dee && dee.value());
    EXPECT_EQ(dee.value()->rank, 4);
    EXPECT_EQ(dee.value()->dailyRank, 2);
}

TEST_P(StoreTest, ARemovedGameLeavesTheTablesAndItsDemoStaysRefused) {
    const Result<StoredSubmission> stored =
        store_->submit(submission("r", "cheat", {game(1, 9999)}));
    ASSERT_TRUE(stored);
    const std::int64_t id = stored.value().games.at(0).id;
    ASSERT_TRUE(store_->submit(submission("s", "ann", {game(1, 10)})));
    const Result<bool> removed = store_->removeGame(id);
    ASSERT_TRUE(removed && removed.value());
    // Removing a game that is already gone is not an error: the call succeeds and its value is
    // false.
    const Result<bool> twice = store_->removeGame(id);
    ASSERT_TRUE(twice);
    EXPECT_FALSE(twice.value());
    EXPECT_EQ(board(1), (std::vector<std::pair<std::string, double>>{{"ann", 10}}));
    const Result<std::optional<RankedGame>> gone = store_->game(id);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone.value());
    const Result<StoredSubmission> again =
        store_->submit(submission("r", "cheat", {game(1, 9999)}));
    ASSERT_TRUE(again);
    // The demo's hash must outlive its game; if removal forgot it, the same demo would bring the
    // score back.
    EXPECT_TRUE(again.value().alreadyStored);
    EXPECT_TRUE(again.value().games.empty());
}

TEST_P(StoreTest, NamesAndDemosAreKeptByteForByte) {
    // Text that would change a statement built by pasting it in.
    const std::vector<std::string> names = {"x'); DROP TABLE", "\"; --", "a\\b%_", "O'Neil"};
    // The explicit length of 35 keeps the zero byte and what follows; without it the string would
    // end at that byte.
    const std::string demo = std::string("DUNVIK-DEMO 1\nseed 9\nend 3 odd\x01\xff\0x\n", 35);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The hashes "n0" to "n3" differ, so four submissions are stored although their demo bytes
        // are equal. Scores rise from 10 to 13, which puts the names on the board in reverse:
        // names[0] is at rows[3].
        Submission s = submission("n" + std::to_string(i), names[i], {game(3, 10.0 + i)});
        s.demo = demo;
        const Result<StoredSubmission> stored = store_->submit(s);
        ASSERT_TRUE(stored) << stored.reason();
    }
    // Everything below is read through a newly opened store, so it must have reached the database.
    reopen();
    const auto rows = board(3);
    ASSERT_EQ(rows.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(rows[names.size() - 1 - i].first, names[i]);
    const Result<std::optional<std::string>> back = store_->demo(1);
    ASSERT_TRUE(back && back.value());
    EXPECT_EQ(*back.value(), demo);
    const Result<std::optional<RankedGame>> g = store_->game(1);
    ASSERT_TRUE(g && g.value());
    EXPECT_EQ(g.value()->game.seed, 4242);
    EXPECT_EQ(g.value()->game.colOffset, 20);
    EXPECT_FALSE(g.value()->game.colour);
    EXPECT_EQ(g.value()->game.playedMs, 67'000);
    EXPECT_EQ(g.value()->game.ticks, 1234);
}

// Runs each test once per backend; the lambda's text ends the test's name, so a failure shows
// which backend it was.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace dunvik::scores
