// The SQLite back-end of the scores database.
#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "server/game_identity.h"
#include "server/sqlite_statement.h"
#include "server/store_sql.h"

namespace dunvik::scores {

namespace {

// Each game has the identity of its play, unique: a second copy of a play is never stored. The
// demo keeps the identities of its games, so that it is answered again without a replay.
const char* const kTables = R"(
CREATE TABLE IF NOT EXISTS demos (
  hash TEXT PRIMARY KEY,
  body BLOB NOT NULL,
  name TEXT NOT NULL,
  submitted_at INTEGER NOT NULL,
  identities TEXT NOT NULL DEFAULT ''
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
  speed INTEGER NOT NULL DEFAULT 100,
  identity TEXT UNIQUE,
  UNIQUE (demo_hash, game_index)
);
)";

// The copy of the games table that a database made before identities is moved into.
const char* const kNewGames = R"(
CREATE TABLE games_with_identity (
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
  speed INTEGER NOT NULL DEFAULT 100,
  identity TEXT UNIQUE,
  UNIQUE (demo_hash, game_index)
);
)";

// Boards are of one skill and one speed.
const char* const kIndexes = R"(
-- The identity of every game that ranks anywhere, on the replayed tables or the live ones: a
-- play ranks once, in the place it ranked first.
CREATE TABLE IF NOT EXISTS ranked_plays (identity TEXT PRIMARY KEY);
INSERT OR IGNORE INTO ranked_plays SELECT identity FROM games WHERE identity IS NOT NULL;
DROP INDEX IF EXISTS games_board;
DROP INDEX IF EXISTS games_daily;
CREATE INDEX IF NOT EXISTS games_speed_board ON games (skill, speed, score DESC, id)
  WHERE removed = 0;
CREATE INDEX IF NOT EXISTS games_speed_daily ON games (daily, skill, speed, score DESC, id)
  WHERE removed = 0 AND daily IS NOT NULL;
)";

// The order is a contract: readRankedColumns reads columns 0 to 11 by position and readGame takes
// speed from 12, so a new column belongs at the end.
const char* const kGameColumns =
    "id, name, skill, score, level, ticks, col_offset, colour, seed, daily, submitted_at, "
    "played_ms, speed";

RankedGame readGame(Statement& row) {
    RankedGame g = readRankedColumns(row);
    g.game.speed = static_cast<int>(row.integer(12));
    return g;
}

// One SQLite handle with the lock its users take. The destructor also runs after a failed open:
// SQLite usually hands back a handle even then, and closing null does nothing. sqlite3_close_v2
// puts off the real close while a statement is still unfinalized.
class Connection {
public:
    ~Connection() { sqlite3_close_v2(db_); }
    sqlite3* db_ = nullptr;
    std::mutex mutex;

    // sqlite3_errmsg describes the latest call on the handle, so this must run before anything
    // else touches the connection, a ROLLBACK included.
    Failure failure(const std::string& what) const {
        return Failure{what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database")};
    }
    bool exec(const char* text) {
        return sqlite3_exec(db_, text, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};

// Writes go through writer_, table and game reads through reader_, and the change counter through
// version_. With the write-ahead log a reader does not wait for the writer, so tables can be read
// while a submission is being stored. The connections are opened without SQLite's own mutex, so
// each override holds the lock that guards its connection for its whole run.
class SqliteStore : public ScoreStore {
public:
    // Runs before the store is shared, so it takes no lock. The writer goes first: the other two
    // then open a file whose tables are already made and moved. After a failure the handles opened
    // so far are closed with the store.
    Status open(const std::string& path, int busyMilliseconds) {
        for (Connection* c : {&writer_, &reader_, &version_}) {
            if (sqlite3_open_v2(path.c_str(), &c->db_,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK) {
                return c->failure("cannot open " + path);
            }
            sqlite3_busy_timeout(c->db_, busyMilliseconds);
            // The log and a full sync make every commit that returned survive a crash.
            if (!c->exec("PRAGMA journal_mode=WAL") || !c->exec("PRAGMA synchronous=FULL") ||
                !c->exec("PRAGMA foreign_keys=ON")) {
                return c->failure("cannot set up " + path);
            }
            if (c == &writer_) {
                // The order matters. IF NOT EXISTS makes kTables leave an old games table as it
                // is; the move then gives it the identity column; only after that can kIndexes
                // read games.identity into ranked_plays and index the table that stays.
                if (!c->exec(kTables)) return c->failure("cannot set up " + path);
                if (const Status moved = giveGamesIdentities(); !moved) return moved;
                if (!c->exec(kIndexes)) return c->failure("cannot set up " + path);
            }
        }
        return {};
    }

    // A database made before games had identities: every stored demo is replayed again for the
    // identities of its games, in one transaction. Of the copies of one play the first stored
    // keeps its place; the others leave the tables (removed, with no identity).
    Status giveGamesIdentities() {
        sqlite3* db = writer_.db_;
        {
            // The fingerprint column marks the old layout. A new database never has it and a moved
            // one has lost it, so both return here without replaying anything. The end of this
            // block finalizes the statement before the tables are changed.
            Statement old(db,
                          "SELECT 1 FROM pragma_table_info('games') WHERE name = 'fingerprint'");
            if (!old.prepared()) return writer_.failure("cannot read the tables");
            if (old.step() != SQLITE_ROW) return {};
        }
        // The message is taken first, since the ROLLBACK would replace it. SQLite's schema changes
        // are transactional, so the rollback also undoes the added column, the new table and the
        // drop.
        const auto failed = [&](const std::string& what) -> Status {
            Failure f = writer_.failure(what);
            writer_.exec("ROLLBACK");
            return f;
        };
        // IMMEDIATE takes the write lock now, so a locked database is found before any demo is
        // replayed. If this fails there is no transaction to roll back.
        if (!writer_.exec("BEGIN IMMEDIATE"))
            return writer_.failure("cannot give games identities");
        if (!writer_.exec("ALTER TABLE demos ADD COLUMN identities TEXT NOT NULL DEFAULT ''") ||
            !writer_.exec(kNewGames)) {
            return failed("cannot give games identities");
        }
        std::map<std::string, DemoPlays> plays;
        {
            Statement demos(db, "SELECT hash, body FROM demos");
            Statement keep(db, "UPDATE demos SET identities = ?1 WHERE hash = ?2");
            if (!demos.prepared() || !keep.prepared()) return failed("cannot read the demos");
            while (demos.step() == SQLITE_ROW) {
                const std::string hash = demos.text(0);
                // A demo that cannot be replayed becomes an empty DemoPlays, so the lookup by
                // index below finds no identity for its games.
                DemoPlays p = replayStoredDemo(demos.text(1)).value_or(DemoPlays{});
                // A statement that has run takes new bindings only after a reset; on the first
                // round the reset changes nothing.
                keep.reset();
                keep.bind(1, joinedIdentities(p.identities)).bind(2, hash);
                if (keep.step() != SQLITE_DONE) return failed("cannot give games identities");
                plays.emplace(hash, std::move(p));
            }
        }
        // The statements end before the old table is dropped.
        {
            // Ascending id is the order of storing, so the copy met first is the one that keeps
            // its place. Rows already removed take part too and can hold the identity.
            Statement games(db,
                            "SELECT id, demo_hash, game_index, fingerprint FROM games ORDER BY id");
            // The id is carried over, so a game keeps its address. In removed OR ?1, a game
            // already removed stays so, and one with removed 0 gets 1 when it is a copy.
            Statement copy(
                db,
                "INSERT INTO games_with_identity (id, demo_hash, game_index, name, skill, "
                "score, level, ticks, played_ms, col_offset, colour, seed, daily, "
                "submitted_at, removed, speed, identity) SELECT id, demo_hash, game_index, "
                "name, skill, score, level, ticks, played_ms, col_offset, colour, seed, "
                "daily, submitted_at, removed OR ?1, ?2, ?3 FROM games WHERE id = ?4");
            if (!games.prepared() || !copy.prepared())
                return failed("cannot give games identities");
            std::set<std::string> seen;
            while (games.step() == SQLITE_ROW) {
                const DemoPlays& p = plays[games.text(1)];
                const auto index = static_cast<std::size_t>(games.integer(2));
                // A demo that no longer replays keeps its games under their old marks.
                const std::string identity = index < p.identities.size()
                                                 ? p.identities[index]
                                                 : "unreplayed " + games.text(3);
                // The second member is false when the identity was already in the set. With
                // identities A, B, A for ids 1, 2, 3, game 3 is the copy: it is written with
                // removed 1 and a NULL identity.
                const bool copyOfAnother = !seen.insert(identity).second;
                copy.reset();
                copy.bind(1, std::int64_t{copyOfAnother}).bind(2, std::int64_t{p.speed});
                if (copyOfAnother) {
                    // UNIQUE accepts many rows with NULL, but would refuse the repeated identity
                    // and so fail the whole move.
                    copy.bind(3, std::optional<std::string>());
                } else {
                    copy.bind(3, identity);
                }
                copy.bind(4, games.integer(0));
                if (copy.step() != SQLITE_DONE) return failed("cannot give games identities");
            }
        }
        if (!writer_.exec("DROP TABLE games") ||
            !writer_.exec("ALTER TABLE games_with_identity RENAME TO games") ||
            !writer_.exec("COMMIT")) {
            return failed("cannot give games identities");
        }
        return {};
    }

    // Stores the demo and its new games in one transaction, then reads the entries back with their
    // ranks. A demo already stored adds nothing, yet is answered with the entries its plays have.
    Result<StoredSubmission> submit(const Submission& s) override {
        std::lock_guard lock(writer_.mutex);
        sqlite3* db = writer_.db_;
        if (!writer_.exec("BEGIN IMMEDIATE")) return writer_.failure("cannot store the game");
        StoredSubmission stored;
        const auto rollback = [&](const std::string& what) -> Result<StoredSubmission> {
            Failure f = writer_.failure(what);
            writer_.exec("ROLLBACK");
            return f;
        };
        Statement demo(db,
                       "INSERT INTO demos (hash, body, name, submitted_at, identities) VALUES (?1, "
                       "?2, ?3, ?4, ?5) ON CONFLICT (hash) DO NOTHING");
        if (!demo.prepared()) return rollback("cannot store the game");
        std::vector<std::string> identities;
        for (const VerifiedGame& g : s.games) identities.push_back(g.identity);
        demo.bind(1, s.demoHash)
            .bindBytes(2, s.demo)
            .bind(3, s.name)
            .bind(4, s.submittedAt)
            .bind(5, joinedIdentities(identities));
        if (demo.step() != SQLITE_DONE) return rollback("cannot store the game");
        // A conflict that does nothing still ends in SQLITE_DONE; zero changed rows is what shows
        // that the hash was there.
        stored.alreadyStored = sqlite3_changes(db) == 0;
        if (!stored.alreadyStored) {
            // A game some other demo brought already keeps its first entry.
            for (std::size_t i = 0; i < s.games.size(); ++i) {
                const VerifiedGame& g = s.games[i];
                // ranked_plays decides who was first. A play known there, from another demo or
                // from earlier in this one, is skipped before games is touched.
                Statement play(db,
                               "INSERT INTO ranked_plays (identity) VALUES (?1) ON CONFLICT DO "
                               "NOTHING");
                if (!play.prepared()) return rollback("cannot store the game");
                play.bind(1, g.identity);
                if (play.step() != SQLITE_DONE) return rollback("cannot store the game");
                // With identities A, B, A and B known already, game 0 is inserted, games 1 and 2
                // are skipped, and newGames ends at 1.
                if (sqlite3_changes(db) == 0) continue;
                Statement insert(
                    db,
                    "INSERT INTO games (demo_hash, game_index, name, skill, score, level, ticks, "
                    "col_offset, colour, seed, daily, submitted_at, played_ms, identity, speed) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
                    "ON CONFLICT (identity) DO NOTHING");
                if (!insert.prepared()) return rollback("cannot store the game");
                // The index counts every game of the demo, skipped ones too, so the stored
                // game_index values can have gaps.
                insert.bind(1, s.demoHash)
                    .bind(2, static_cast<std::int64_t>(i))
                    .bind(3, s.name)
                    .bind(4, std::int64_t{g.skill})
                    .bind(5, g.score)
                    .bind(6, g.level)
                    .bind(7, std::int64_t{g.ticks})
                    .bind(8, std::int64_t{g.colOffset})
                    .bind(9, std::int64_t{g.colour})
                    .bind(10, std::int64_t{g.seed})
                    .bind(11, g.daily)
                    .bind(12, s.submittedAt)
                    .bind(13, g.playedMs)
                    .bind(14, g.identity)
                    .bind(15, std::int64_t{g.speed});
                if (insert.step() != SQLITE_DONE) return rollback("cannot store the game");
                stored.newGames += sqlite3_changes(db) > 0;
            }
        }
        if (!writer_.exec("COMMIT")) return rollback("cannot store the game");
        // The ranks are read after the commit: they are where the games stand now.
        Result<std::vector<RankedGame>> games = gamesOf(writer_, identities);
        // The commit stands even if this read fails; sending the same demo again then takes the
        // alreadyStored path.
        if (!games) return Failure{games.reason()};
        stored.games = std::move(games.value());
        return stored;
    }

    // Answers a known demo from the identities saved with it. An unknown hash is an empty
    // optional, not a failure.
    Result<std::optional<StoredSubmission>> storedDemo(const std::string& hash) override {
        std::lock_guard lock(reader_.mutex);
        Statement row(reader_.db_, "SELECT identities FROM demos WHERE hash = ?1");
        if (!row.prepared()) return reader_.failure("cannot read the demo");
        row.bind(1, hash);
        const int step = row.step();
        if (step == SQLITE_DONE) return std::optional<StoredSubmission>();
        if (step != SQLITE_ROW) return reader_.failure("cannot read the demo");
        StoredSubmission stored;
        stored.alreadyStored = true;
        // The row is still on its record, which keeps the read transaction open, so the games and
        // their ranks come from the same snapshot as the demo.
        Result<std::vector<RankedGame>> games = gamesOf(reader_, splitIdentities(row.text(0)));
        if (!games) return Failure{games.reason()};
        stored.games = std::move(games.value());
        return std::optional<StoredSubmission>(std::move(stored));
    }

    Result<std::vector<RankedGame>> table(const TableQuery& q) override {
        std::lock_guard lock(reader_.mutex);
        const bool daily = q.board == Board::Daily;
        const bool others = q.speed == kOtherSpeeds;
        // The parameters are numbered by hand because two conditions are optional: ?3 exists only
        // for a daily board and ?4 only for a single speed, and each is bound under the same test.
        // The removed = 0 condition repeats that of the partial indexes, which SQLite needs in
        // order to use them.
        Statement rows(reader_.db_, std::string("SELECT ") + kGameColumns +
                                        " FROM games WHERE removed = 0 AND skill = ?1" +
                                        (others ? " AND speed <> 100" : " AND speed = ?4") +
                                        (daily ? " AND daily IS NOT NULL AND daily = ?3" : "") +
                                        " ORDER BY " + sql::kOrder + " LIMIT ?2");
        if (!rows.prepared()) return reader_.failure("cannot read the table");
        rows.bind(1, std::int64_t{q.skill}).bind(2, std::int64_t{q.limit});
        if (daily) rows.bind(3, q.date);
        if (!others) rows.bind(4, std::int64_t{q.speed});
        std::vector<RankedGame> out;
        int step = 0;
        while ((step = rows.step()) == SQLITE_ROW) {
            RankedGame g = readGame(rows);
            // Rows come best first from the top of the board, so the position is the rank: the
            // first row, with out still empty, gets 1.
            g.rank = static_cast<long>(out.size()) + 1;
            if (daily) g.dailyRank = g.rank;
            out.push_back(std::move(g));
        }
        // The loop also ends on an error; without this check a table cut short would pass for a
        // whole one.
        if (step != SQLITE_DONE) return reader_.failure("cannot read the table");
        // Games of several speeds: each is ranked on its own speed's board.
        if (others) {
            // Positions in the mixed list are not ranks. If an all-time list holds speeds 50, 200,
            // 50 in that order, its positions 1, 2, 3 give way to the ranks 1, 1, 2.
            for (RankedGame& g : out) {
                if (const Status ranked = rank(reader_, g); !ranked)
                    return Failure{ranked.reason()};
            }
        }
        return out;
    }

    Result<std::optional<RankedGame>> game(std::int64_t id) override {
        std::lock_guard lock(reader_.mutex);
        Statement row(reader_.db_, std::string("SELECT ") + kGameColumns +
                                       " FROM games WHERE removed = 0 AND id = ?1");
        if (!row.prepared()) return reader_.failure("cannot read the game");
        row.bind(1, id);
        const int step = row.step();
        if (step == SQLITE_DONE) return std::optional<RankedGame>();
        if (step != SQLITE_ROW) return reader_.failure("cannot read the game");
        RankedGame g = readGame(row);
        // The open row holds the read transaction, so the rank is counted on the same data the
        // game was read from.
        if (const Status ranked = rank(reader_, g); !ranked) return Failure{ranked.reason()};
        return std::optional<RankedGame>(std::move(g));
    }

    // A removed game gives an empty optional, like an unknown id, though its demo stays stored.
    Result<std::optional<std::string>> demo(std::int64_t id) override {
        std::lock_guard lock(reader_.mutex);
        Statement row(reader_.db_,
                      "SELECT demos.body FROM games JOIN demos ON demos.hash = games.demo_hash "
                      "WHERE games.removed = 0 AND games.id = ?1");
        if (!row.prepared()) return reader_.failure("cannot read the demo");
        row.bind(1, id);
        const int step = row.step();
        if (step == SQLITE_DONE) return std::optional<std::string>();
        if (step != SQLITE_ROW) return reader_.failure("cannot read the demo");
        return std::optional<std::string>(row.text(0));
    }

    // Marks the row and deletes nothing. The identity stays in ranked_plays, so the same play sent
    // in another demo does not come back. False means that there is no such game or that it was
    // removed before.
    Result<bool> removeGame(std::int64_t id) override {
        std::lock_guard lock(writer_.mutex);
        Statement remove(writer_.db_, "UPDATE games SET removed = 1 WHERE removed = 0 AND id = ?1");
        if (!remove.prepared()) return writer_.failure("cannot remove the game");
        remove.bind(1, id);
        if (remove.step() != SQLITE_DONE) return writer_.failure("cannot remove the game");
        return sqlite3_changes(writer_.db_) > 0;
    }

    std::optional<std::int64_t> version() override {
        std::lock_guard lock(versionMutex_);
        // Changes whenever another connection (this store's writer, another process) commits.
        // Asked before every cached answer, so its statement is kept.
        if (!dataVersion_)
            dataVersion_ = std::make_unique<Statement>(version_.db_, "PRAGMA data_version");
        if (!dataVersion_->prepared()) return std::nullopt;
        dataVersion_->reset();
        if (dataVersion_->step() != SQLITE_ROW) return std::nullopt;
        return dataVersion_->integer(0);
    }

private:
    // The stored entries of these games, ranked; the caller holds the connection's lock.
    Result<std::vector<RankedGame>> gamesOf(Connection& c,
                                            const std::vector<std::string>& identities) {
        // An identity with no entry, or a removed one, is skipped, so the result can be shorter
        // than the list; an identity listed twice gives its game twice.
        std::vector<RankedGame> out;
        for (const std::string& identity : identities) {
            Statement row(c.db_, std::string("SELECT ") + kGameColumns +
                                     " FROM games WHERE removed = 0 AND identity = ?1");
            if (!row.prepared()) return c.failure("cannot read the games");
            row.bind(1, identity);
            const int step = row.step();
            if (step == SQLITE_ROW) out.push_back(readGame(row));
            if (step != SQLITE_ROW && step != SQLITE_DONE)
                return c.failure("cannot read the games");
        }
        for (RankedGame& g : out) {
            if (const Status ranked = rank(c, g); !ranked) return Failure{ranked.reason()};
        }
        return out;
    }

    // A rank is one more than the number of games ordered before it on the same board.
    Status rank(Connection& c, RankedGame& g) {
        // Counts what kOrder puts before g, so the two must change together. With scores 900 (id
        // 4), 700 (id 2) and 700 (id 9) on one board, game 9 has two ahead and ranks 3, while game
        // 2 ranks 2. The strict id comparison keeps a game from counting itself.
        const auto ahead = [&](bool daily) -> std::optional<long> {
            Statement count(c.db_, std::string("SELECT count(*) FROM games WHERE removed = 0 "
                                               "AND skill = ?1 AND speed = ?5 AND (score > ?2 OR "
                                               "(score = ?2 AND id < ?3))") +
                                       (daily ? " AND daily IS NOT NULL AND daily = ?4" : ""));
            if (!count.prepared()) return std::nullopt;
            count.bind(1, std::int64_t{g.game.skill}).bind(2, g.game.score).bind(3, g.id);
            count.bind(5, std::int64_t{g.game.speed});
            if (daily) count.bind(4, *g.game.daily);
            if (count.step() != SQLITE_ROW) return std::nullopt;
            return static_cast<long>(count.integer(0));
        };
        const std::optional<long> all = ahead(false);
        if (!all) return c.failure("cannot rank the game");
        g.rank = *all + 1;
        // A game without a day keeps dailyRank unset, and ahead(true) may read daily only under
        // this check.
        if (g.game.daily) {
            const std::optional<long> day = ahead(true);
            if (!day) return c.failure("cannot rank the game");
            g.dailyRank = *day + 1;
        }
        return {};
    }

    Connection writer_;
    Connection reader_;
    // A connection of its own, so a cached answer never waits for a table being read.
    Connection version_;
    std::mutex versionMutex_;
    // Declared after version_, so it is finalized before that connection closes.
    std::unique_ptr<Statement> dataVersion_;
};

}  // namespace

Result<std::unique_ptr<ScoreStore>> openSqliteStore(const std::string& path, int busyMilliseconds) {
    auto store = std::make_unique<SqliteStore>();
    if (const Status opened = store->open(path, busyMilliseconds); !opened) {
        return Failure{opened.reason()};
    }
    return std::unique_ptr<ScoreStore>(std::move(store));
}

}  // namespace dunvik::scores
