// A database made before games had identities is upgraded when a server opens it: the copies of
// one play that the old server ranked apart (edited demos of it) keep one place, the first, and
// every stored demo is answered again without a replay. On SQLite and on PostgreSQL.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <set>

#include "app/headless_replay.h"
#include "server/upload.h"
#include "tests/server/scores_client.h"

namespace dunvik::scores {
namespace {

using nlohmann::json;
using testing::botDemo;
using testing::ScratchFolder;
using testing::Server;

// The tables as the server before identities made them.
const char* const kOldSqlite = R"(
CREATE TABLE IF NOT EXISTS demos (
  hash TEXT PRIMARY KEY,
  body BLOB NOT NULL,
  name TEXT NOT NULL,
  submitted_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS games (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  demo_hash TEXT NOT NULL REFERENCES demos(hash),
  game_index INTEGER NOT NULL,
  name TEXT NOT NULL,
  skill INTEGER NOT NULL,
  score REAL NOT NULL,
  level REAL NOT NULL,
  ticks INTEGER NOT NULL,
  played_ms INTEGER NOT NULL,
  col_offset INTEGER NOT NULL,
  colour INTEGER NOT NULL,
  seed INTEGER NOT NULL,
  daily TEXT,
  submitted_at INTEGER NOT NULL,
  removed INTEGER NOT NULL DEFAULT 0,
  fingerprint TEXT NOT NULL UNIQUE,
  UNIQUE (demo_hash, game_index)
);
CREATE INDEX IF NOT EXISTS games_board ON games (skill, score DESC, id) WHERE removed = 0;
CREATE INDEX IF NOT EXISTS games_daily ON games (daily, skill, score DESC, id)
  WHERE removed = 0 AND daily IS NOT NULL;
)";
// The same two tables in PostgreSQL's own types. The flags are BOOLEAN here, so the partial
// indexes test NOT removed where SQLite compares removed with 0.
const char* const kOldPostgres = R"(
CREATE TABLE IF NOT EXISTS demos (
  hash TEXT PRIMARY KEY,
  body BYTEA NOT NULL,
  name TEXT NOT NULL,
  submitted_at BIGINT NOT NULL
);
CREATE TABLE IF NOT EXISTS games (
  id BIGSERIAL PRIMARY KEY,
  demo_hash TEXT NOT NULL REFERENCES demos(hash),
  game_index INTEGER NOT NULL,
  name TEXT NOT NULL,
  skill INTEGER NOT NULL,
  score DOUBLE PRECISION NOT NULL,
  level DOUBLE PRECISION NOT NULL,
  ticks BIGINT NOT NULL,
  played_ms BIGINT NOT NULL,
  col_offset INTEGER NOT NULL,
  colour BOOLEAN NOT NULL,
  seed INTEGER NOT NULL,
  daily TEXT,
  submitted_at BIGINT NOT NULL,
  removed BOOLEAN NOT NULL DEFAULT FALSE,
  fingerprint TEXT NOT NULL UNIQUE,
  UNIQUE (demo_hash, game_index)
);
CREATE INDEX IF NOT EXISTS games_board ON games (skill, score DESC, id) WHERE NOT removed;
CREATE INDEX IF NOT EXISTS games_daily ON games (daily, skill, score DESC, id)
  WHERE NOT removed AND daily IS NOT NULL;
)";

// One row for the games table, before it is written. demoHash must be the hash of a demo stored
// too, and demoHash with index must be unique, or the tables' constraints refuse the row.
struct OldGame {
    std::string demoHash;
    int index = 0;
    std::string name;
    GameSummary game;
    std::uint16_t seed = 0;
};

// A demo as it was submitted. Its hash is taken from text alone, so two entries with equal text
// would collide on the primary key of demos, whatever their names.
struct OldDemo {
    std::string name;
    std::string text;
};

// The rows an old server stored for these demos: every game of every demo, each copy apart.
std::vector<OldGame> oldGames(const std::vector<OldDemo>& demos) {
    // The order of the result matters: the rows are inserted in this order and the database
    // numbers them as they come, so games of an earlier demo get lower ids.
    std::vector<OldGame> out;
    for (const OldDemo& d : demos) {
        const DemoRecording demo = parseDemo(d.text, "demo").value();
        const HeadlessRun run = replayHeadless(demo);
        // i becomes game_index, which starts from 0 again for each demo.
        for (std::size_t i = 0; i < run.games.size(); ++i) {
            out.push_back(
                {sha256Hex(d.text), static_cast<int>(i), d.name, run.games[i], demo.seed});
        }
    }
    return out;
}

// The cast cuts off any part of a millisecond: 1999.7 ms would give 1999.
long long playedMs(const GameSummary& g) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(g.played).count();
}

// Returns void because gtest's ASSERT macros can only leave a function that has no result; the
// lambda below follows the same rule.
void makeOldSqlite(const std::string& path, const std::vector<OldDemo>& demos) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kOldSqlite, nullptr, nullptr, nullptr), SQLITE_OK);
    // Every value is bound as text, and the column's declared type turns it into a number on
    // storing: "1" in an INTEGER column is kept as the integer 1.
    const auto run = [&](const char* sql, const std::vector<std::string>& values) {
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // SQLite counts parameters from 1, so values[0] fills ?1. The length -1 reads up to
            // the first zero byte, so a value must not contain one.
            sqlite3_bind_text(s, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
        }
        // An insert yields no rows and so ends in SQLITE_DONE; a broken constraint shows here.
        // EXPECT rather than ASSERT, so that the statement is still finalized.
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(s);
    };
    for (const OldDemo& d : demos) {
        // A BLOB column does not convert what it is given, so without the cast the body would be
        // stored as text.
        run("INSERT INTO demos (hash, body, name, submitted_at) VALUES (?1, CAST(?2 AS BLOB), ?3, "
            "1797854400)",
            {sha256Hex(d.text), d.text, d.name});
    }
    for (const OldGame& g : oldGames(demos)) {
        // The made-up fingerprint joins the demo's hash and the game's index, so it differs even
        // between copies of one play, and the UNIQUE column accepts them all. submitted_at is the
        // same everywhere, which leaves the id as the only sign of which copy came first.
        run("INSERT INTO games (demo_hash, game_index, name, skill, score, level, ticks, "
            "played_ms, col_offset, colour, seed, daily, submitted_at, fingerprint) VALUES (?1, "
            "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, NULL, 1797854400, ?12)",
            {g.demoHash, std::to_string(g.index), g.name, std::to_string(g.game.skill),
             std::to_string(g.game.score), std::to_string(g.game.level),
             std::to_string(g.game.ticks), std::to_string(playedMs(g.game)),
             std::to_string(g.game.colOffset), g.game.colour ? "1" : "0", std::to_string(g.seed),
             "old " + g.demoHash + " " + std::to_string(g.index)});
    }
    sqlite3_close(db);
}

// Tables and rows go in as one transaction: if a statement throws, nothing of them remains.
void makeOldPostgres(const std::string& url, const std::vector<OldDemo>& demos) {
    pqxx::connection c(url);
    pqxx::work t(c);
    // exec without parameters may carry several statements at once, as this schema does;
    // exec_params takes one.
    t.exec(kOldPostgres);
    for (const OldDemo& d : demos) {
        // binarystring sends the text as raw bytes for the BYTEA column. Demos go before games,
        // whose demo_hash refers to them.
        t.exec_params(
            "INSERT INTO demos (hash, body, name, submitted_at) VALUES ($1, $2, $3, "
            "1797854400)",
            sha256Hex(d.text), pqxx::binarystring(d.text.data(), d.text.size()), d.name);
    }
    for (const OldGame& g : oldGames(demos)) {
        t.exec_params(
            "INSERT INTO games (demo_hash, game_index, name, skill, score, level, ticks, "
            "played_ms, col_offset, colour, seed, daily, submitted_at, fingerprint) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, NULL, 1797854400, $12)",
            g.demoHash, g.index, g.name, g.game.skill, g.game.score, g.game.level, g.game.ticks,
            playedMs(g.game), g.game.colOffset, g.game.colour, static_cast<int>(g.seed),
            "old " + g.demoHash + " " + std::to_string(g.index));
    }
    t.commit();
}

// Swaps the first line that begins with start, looking for the line break before it so that a
// match inside a line does not count. Such a line must exist, and not as the first of the demo.
std::string replaced(std::string demo, const std::string& start, const std::string& line) {
    const std::size_t at = demo.find("\n" + start);
    const std::size_t end = demo.find('\n', at + 1);
    // Takes out the line with its own line break. In "A\nspeed 100\nB" at is 1 and end is 11, so
    // 10 characters go from position 2: the nine of "speed 100" and the break.
    demo.replace(at + 1, end - at, line + "\n");
    return demo;
}

// Collects "name speed" from the six boards of two speeds and three skills. A multiset, since one
// player may hold several places and each must be counted. Speed 25 is asked for so that a place
// kept by copy2 would show.
std::multiset<std::string> places(Server& server) {
    std::multiset<std::string> out;
    for (const int speed : {100, 25}) {
        for (int skill = 1; skill <= 3; ++skill) {
            const json t = server.get("/api/scores?limit=100&skill=" + std::to_string(skill) +
                                      "&speed=" + std::to_string(speed));
            for (const json& g : t["games"]) {
                out.insert(g["name"].get<std::string>() + " " +
                           std::to_string(g["speed"].get<int>()));
            }
        }
    }
    return out;
}

enum class Backend { Sqlite, Postgres };

class UpgradeTest : public ::testing::TestWithParam<Backend> {};

TEST_P(UpgradeTest, CopiesOfOnePlayRankedBeforeKeepOnePlaceAndEveryDemoIsKnown) {
    const std::string run = botDemo(20, 4000);
    // The first entry is the one whose name must survive. copy1 and copy2 have other bytes, and so
    // other hashes, but the same keys. The code below reaches "other" as demos[3].
    const std::vector<OldDemo> demos = {
        {"bot20", run},
        {"copy1", replaced(run, "hiscore", "hiscore 00000081 00000081 00000081")},
        {"copy2", replaced(run, "speed", "speed 25")},
        {"other", botDemo(21, 4000)},
    };
    const std::size_t runGames = replayHeadless(parseDemo(run, "demo").value()).games.size();
    const std::size_t otherGames =
        replayHeadless(parseDemo(demos[3].text, "demo").value()).games.size();
    // With two games or more, the test also covers games past index 0.
    ASSERT_GE(runGames, 2u);

    ScratchFolder folder;
    // Declared outside the loop so that the database outlives each Server and the second start
    // finds what the first left.
    std::unique_ptr<testing::PostgresServer> postgres;
    std::string db = folder.file("old.db");
    if (GetParam() == Backend::Postgres) {
        postgres = std::make_unique<testing::PostgresServer>();
        ASSERT_TRUE(postgres->started()) << postgres->log();
        db = postgres->url();
        makeOldPostgres(db, demos);
    } else {
        makeOldSqlite(db, demos);
    }
    for (int start = 0; start < 2; ++start) {  // upgraded once; the second start changes nothing
        Server server(db);
        // With two games in the run and three in the other, this holds "bot20 100" twice and
        // "other 100" three times, and nothing for copy1 or copy2.
        std::multiset<std::string> expected;
        for (std::size_t i = 0; i < runGames; ++i) expected.insert("bot20 100");
        for (std::size_t i = 0; i < otherGames; ++i) expected.insert("other 100");
        // Checked before anything is posted, so it shows the work of the upgrade alone.
        EXPECT_EQ(places(server), expected);
        // Every stored demo, copies and all, is known, and answered with the first's places.
        for (const OldDemo& d : demos) {
            // Sent under a name no stored demo has, so the names in the answer show whose places
            // they are.
            const httplib::Result r = server.post("again", d.text);
            // The result is false when no response arrived, and must be tested before r-> is used.
            ASSERT_TRUE(r) << d.name;
            EXPECT_EQ(r->status, 200) << d.name << ": " << r->body;
            const json answer = json::parse(r->body);
            // Needed beside the loop below, which would pass on an empty list.
            EXPECT_EQ(answer["games"].size(), d.name == "other" ? otherGames : runGames) << d.name;
            for (const json& g : answer["games"]) {
                EXPECT_EQ(g["name"], d.name == "other" ? "other" : "bot20") << d.name;
            }
        }
        // A copy the old server never saw is the same play too.
        const httplib::Result fresh =
            server.post("copy3", replaced(run, "hiscore", "hiscore 00000082 00000000 00000000"));
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->status, 200) << fresh->body;
        // The accepted copy adds no place: a "copy3 100" entry would break the equality.
        EXPECT_EQ(places(server), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, UpgradeTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             // These names end the test's full name, which would otherwise carry
                             // the parameter's index, 0 or 1.
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace dunvik::scores
