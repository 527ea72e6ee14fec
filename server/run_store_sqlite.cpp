// The live runs on SQLite: one server, so one connection under a lock does.
#include <sqlite3.h>

#include <mutex>

#include "server/run_store.h"
#include "server/sqlite_statement.h"
#include "server/store_sql.h"

namespace dunvik::scores {

// Keeps runs, the text lines received for them and the games that rank in one SQLite database. A
// caller gets a store from openRunStore, which picks the backend from the connection string; for
// SQLite, open must succeed before any other call. A run then moves from createRun through
// addLines and updateRun to rankLive, and liveTable reads the standings. The queries share one
// connection and take the mutex for their whole length, while private helpers expect it to be held
// already. States are stored as the words given here, which stateOf turns back into the enum.
const char* runStateName(RunState state) {
    switch (state) {
        case RunState::Playing:
            return "playing";
        case RunState::Ended:
            return "ended";
        case RunState::Unranked:
            return "unranked";
    }
    return "playing";
}

// Reads the whole run through lines and then skips first - 1 line breaks. With "a\nb\nc\n" and
// first 3, the offset goes 0, 2, 4 and "c\n" is returned. A first of 1 or less gives the whole
// text.
Result<std::string> RunStore::linesFrom(std::int64_t run, long first) {
    Result<std::string> all = lines(run);
    if (!all) return all;
    const std::string& text = all.value();
    std::size_t at = 0;
    for (long n = 1; n < first && at < text.size(); ++n) {
        const std::size_t end = text.find('\n', at);
        // Stopping at text.size() when no break is left keeps substr in range, so asking past the
        // end gives an empty string instead of an exception.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return text.substr(at);
}

namespace {

// The inverse of runStateName: the two must change together, since a word not listed here reads
// back as Playing.
RunState stateOf(const std::string& name) {
    if (name == "ended") return RunState::Ended;
    if (name == "unranked") return RunState::Unranked;
    return RunState::Playing;
}

// Run on every open, so each statement must tolerate what already exists; IF NOT EXISTS also means
// that editing a table here does not alter one already on disk. The CHECK holds live_secret to a
// single row. runs_daily allows a name one run per daily but leaves runs with a null daily
// unlimited. AUTOINCREMENT ids start at 1 and are not reused, which lets rankLive use 0 for "no
// row".
const char* const kRunSchema = R"(
CREATE TABLE IF NOT EXISTS live_secret (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  secret BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  seed INTEGER NOT NULL,
  daily TEXT,
  token_hash TEXT NOT NULL,
  started_ms INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'playing',
  reason TEXT NOT NULL DEFAULT '',
  lines INTEGER NOT NULL DEFAULT 0,
  skill INTEGER NOT NULL DEFAULT 0,
  score REAL NOT NULL DEFAULT 0,
  level REAL NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS runs_daily ON runs (daily, name) WHERE daily IS NOT NULL;
CREATE INDEX IF NOT EXISTS runs_playing ON runs (id) WHERE state = 'playing';
CREATE TABLE IF NOT EXISTS run_lines (
  run_id INTEGER NOT NULL REFERENCES runs(id),
  first_line INTEGER NOT NULL,
  line_count INTEGER NOT NULL,
  body BLOB NOT NULL,
  received_ms INTEGER NOT NULL,
  PRIMARY KEY (run_id, first_line)
);
CREATE TABLE IF NOT EXISTS live_games (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id INTEGER NOT NULL REFERENCES runs(id),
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
  identity TEXT NOT NULL UNIQUE,
  UNIQUE (run_id, game_index)
);
CREATE INDEX IF NOT EXISTS live_board ON live_games (skill, score DESC, id);
-- The identity of every game that ranks anywhere, on the replayed tables or the live ones: a
-- play ranks once, in the place it ranked first.
CREATE TABLE IF NOT EXISTS ranked_plays (identity TEXT PRIMARY KEY);
)";

// readRun picks columns by position, so a change in this order needs the same change in its
// indexes, 0 to 11.
const char* const kRunColumns =
    "id, name, seed, daily, token_hash, started_ms, state, reason, lines, skill, score, level";
// The shared column list for both queries whose rows go to readRankedColumns; keep its order in
// step with that reader.
const char* const kLiveColumns =
    "id, name, skill, score, level, ticks, col_offset, colour, seed, daily, submitted_at, "
    "played_ms";

RunRecord readRun(Statement& r) {
    RunRecord run;
    run.id = r.integer(0);
    run.name = r.text(1);
    run.seed = static_cast<std::uint16_t>(r.integer(2));
    // A null daily leaves the optional empty, which keeps an ordinary run distinct from one with a
    // daily value.
    if (!r.isNull(3)) run.daily = r.text(3);
    run.tokenHash = r.text(4);
    run.startedMs = r.integer(5);
    run.state = stateOf(r.text(6));
    run.reason = r.text(7);
    run.lines = static_cast<long>(r.integer(8));
    run.skill = static_cast<int>(r.integer(9));
    run.score = r.real(10);
    run.level = r.real(11);
    return run;
}

class SqliteRunStore : public RunStore {
public:
    // SQLite can hand back a handle even when opening fails, so closing belongs here and not only
    // after a successful open; closing null does nothing.
    ~SqliteRunStore() override { sqlite3_close_v2(db_); }

    // Takes no lock, so it has to finish before the store is shared between threads.
    Status open(const std::string& path) {
        // NOMUTEX turns off SQLite's own locking of the connection, which makes mutex_ the only
        // thing keeping two threads off it.
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            return failure("cannot open " + path);
        }
        // Waits up to 5 seconds for a lock held by another connection before a statement fails as
        // busy.
        sqlite3_busy_timeout(db_, 5000);
        if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
            !exec("PRAGMA foreign_keys=ON") || !exec(kRunSchema)) {
            return failure("cannot set up " + path);
        }
        return {};
    }

    // Returns the new id, or an empty optional when this name already has a run for the same
    // daily. That case is an answer and not a failure, so callers must check both layers.
    Result<std::optional<std::int64_t>> createRun(const RunRecord& run) override {
        std::lock_guard lock(mutex_);
        Statement insert(db_,
                         "INSERT INTO runs (name, seed, daily, token_hash, started_ms) "
                         "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING");
        if (!insert.prepared()) return failure("cannot start the run");
        insert.bind(1, run.name)
            .bind(2, std::int64_t{run.seed})
            .bind(3, run.daily)
            .bind(4, run.tokenHash)
            .bind(5, run.startedMs);
        if (insert.step() != SQLITE_DONE) return failure("cannot start the run");
        // DO NOTHING still ends in SQLITE_DONE, so only the change count tells a skipped insert
        // from a real one. The last rowid would otherwise belong to some earlier insert.
        if (sqlite3_changes(db_) == 0) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(sqlite3_last_insert_rowid(db_));
    }

    // Stores the chunk and moves the run's line count in one transaction, so the count never
    // covers lines that were not kept. A chunk with a first line already stored for the run breaks
    // the primary key, and the whole call is rolled back.
    Status addLines(std::int64_t run, long firstLine, long lineCount, const std::string& body,
                    std::int64_t receivedMs, std::int64_t /*owner*/,
                    const std::string& /*notice*/) override {
        std::lock_guard lock(mutex_);
        // IMMEDIATE takes the write lock at once, so a busy database shows up here, before any
        // work. No transaction is open if this fails, hence failure and not rollback.
        if (!exec("BEGIN IMMEDIATE")) return failure("cannot keep the lines");
        Statement insert(
            db_,
            "INSERT INTO run_lines (run_id, first_line, line_count, body, received_ms) "
            "VALUES (?1, ?2, ?3, ?4, ?5)");
        Statement count(db_, "UPDATE runs SET lines = ?2 WHERE id = ?1");
        if (!insert.prepared() || !count.prepared()) return rollback("cannot keep the lines");
        insert.bind(1, run)
            .bind(2, std::int64_t{firstLine})
            .bind(3, std::int64_t{lineCount})
            .bindBytes(4, body)
            .bind(5, receivedMs);
        count.bind(1, run).bind(2, std::int64_t{firstLine + lineCount - 1});
        if (insert.step() != SQLITE_DONE || count.step() != SQLITE_DONE) {
            return rollback("cannot keep the lines");
        }
        if (!exec("COMMIT")) return rollback("cannot keep the lines");
        return {};
    }

    // Writes only the outcome columns. The line count is left out because addLines owns it, and a
    // stale record passed here must not set it back.
    Status updateRun(const RunRecord& run) override {
        std::lock_guard lock(mutex_);
        Statement update(
            db_,
            "UPDATE runs SET state = ?2, reason = ?3, skill = ?4, score = ?5, level = ?6 "
            "WHERE id = ?1");
        if (!update.prepared()) return failure("cannot keep the run");
        update.bind(1, run.id)
            .bind(2, std::string(runStateName(run.state)))
            .bind(3, run.reason)
            .bind(4, std::int64_t{run.skill})
            .bind(5, run.score)
            .bind(6, run.level);
        if (update.step() != SQLITE_DONE) return failure("cannot keep the run");
        return {};
    }

    Result<std::optional<RunRecord>> run(std::int64_t id) override {
        std::lock_guard lock(mutex_);
        Statement row(db_, std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ?1");
        if (!row.prepared()) return failure("cannot read the run");
        row.bind(1, id);
        const int step = row.step();
        // DONE on the first step means no such run, reported as an empty optional; any other
        // result but a row is a database error.
        if (step == SQLITE_DONE) return std::optional<RunRecord>();
        if (step != SQLITE_ROW) return failure("cannot read the run");
        return std::optional<RunRecord>(readRun(row));
    }

    // Oldest first by id, at most limit runs. The literal 'playing' matches the condition of the
    // runs_playing partial index, which lets SQLite use it.
    Result<std::vector<RunRecord>> runsUnderWay(int limit) override {
        std::lock_guard lock(mutex_);
        Statement rows(db_, std::string("SELECT ") + kRunColumns +
                                " FROM runs WHERE state = 'playing' ORDER BY id LIMIT ?1");
        if (!rows.prepared()) return failure("cannot read the runs");
        rows.bind(1, std::int64_t{limit});
        std::vector<RunRecord> out;
        int step = 0;
        while ((step = rows.step()) == SQLITE_ROW) out.push_back(readRun(rows));
        // The loop ends on errors as well as at the end of the rows, so without this check a
        // partial list would pass for a full one.
        if (step != SQLITE_DONE) return failure("cannot read the runs");
        return out;
    }

    // Joins the chunks by first line, whatever order they arrived in, and adds nothing between
    // them, so line breaks must come from the bodies. An unknown run gives an empty string. It
    // locks mutex_, which is not recursive, so no method holding the lock may call it.
    Result<std::string> lines(std::int64_t run) override {
        std::lock_guard lock(mutex_);
        Statement rows(db_, "SELECT body FROM run_lines WHERE run_id = ?1 ORDER BY first_line");
        if (!rows.prepared()) return failure("cannot read the lines");
        rows.bind(1, run);
        std::string out;
        int step = 0;
        while ((step = rows.step()) == SQLITE_ROW) out += rows.text(0);
        if (step != SQLITE_DONE) return failure("cannot read the lines");
        return out;
    }

    // Offers madeIfMissing and then reads back what is stored. The first value ever kept wins, and
    // later callers get that one whatever they pass.
    Result<std::string> secret(const std::string& madeIfMissing) override {
        std::lock_guard lock(mutex_);
        Statement insert(
            db_, "INSERT INTO live_secret (id, secret) VALUES (1, ?1) ON CONFLICT DO NOTHING");
        Statement read(db_, "SELECT secret FROM live_secret WHERE id = 1");
        if (!insert.prepared() || !read.prepared()) return failure("cannot read the secret");
        insert.bindBytes(1, madeIfMissing);
        if (insert.step() != SQLITE_DONE || read.step() != SQLITE_ROW) {
            return failure("cannot read the secret");
        }
        return read.text(0);
    }

    // Works in two passes: insert all the games in one transaction, then read ranks after the
    // commit, so games of the same run count against each other. The result has one entry per
    // input game, in the same order, empty where a game did not rank.
    Result<std::vector<std::optional<RankedGame>>> rankLive(
        std::int64_t run, const std::string& name, std::int64_t at,
        const std::vector<VerifiedGame>& games) override {
        std::lock_guard lock(mutex_);
        if (!exec("BEGIN IMMEDIATE")) return failure("cannot rank the run");
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < games.size(); ++i) {
            const VerifiedGame& g = games[i];
            Statement play(
                db_, "INSERT INTO ranked_plays (identity) VALUES (?1) ON CONFLICT DO NOTHING");
            if (!play.prepared()) return rollback("cannot rank the run");
            play.bind(1, g.identity);
            if (play.step() != SQLITE_DONE) return rollback("cannot rank the run");
            // The identity was already claimed, so this play has ranked before. The 0 holds its
            // place and keeps ids lined up with games.
            if (sqlite3_changes(db_) == 0) {
                ids.push_back(0);
                continue;
            }
            Statement insert(
                db_,
                "INSERT INTO live_games (run_id, game_index, name, skill, score, level, "
                "ticks, played_ms, col_offset, colour, seed, daily, submitted_at, identity) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                "ON CONFLICT DO NOTHING");
            if (!insert.prepared()) return rollback("cannot rank the run");
            insert.bind(1, run)
                .bind(2, static_cast<std::int64_t>(i))
                .bind(3, name)
                .bind(4, std::int64_t{g.skill})
                .bind(5, g.score)
                .bind(6, g.level)
                .bind(7, std::int64_t{g.ticks})
                .bind(8, g.playedMs)
                .bind(9, std::int64_t{g.colOffset})
                .bind(10, std::int64_t{g.colour})
                .bind(11, std::int64_t{g.seed})
                .bind(12, g.daily)
                .bind(13, at)
                .bind(14, g.identity);
            if (insert.step() != SQLITE_DONE) return rollback("cannot rank the run");
            // A conflict in live_games, on the identity or on the run and index, also skips the
            // row, and the last rowid would then be that of another insert.
            ids.push_back(sqlite3_changes(db_) > 0 ? sqlite3_last_insert_rowid(db_) : 0);
        }
        if (!exec("COMMIT")) return rollback("cannot rank the run");
        std::vector<std::optional<RankedGame>> out;
        for (const std::int64_t id : ids) {
            if (id == 0) {
                out.emplace_back();
                continue;
            }
            Statement row(db_,
                          std::string("SELECT ") + kLiveColumns + " FROM live_games WHERE id = ?1");
            if (!row.prepared()) return failure("cannot read the ranks");
            row.bind(1, id);
            if (row.step() != SQLITE_ROW) return failure("cannot read the ranks");
            RankedGame g = readRankedColumns(row);
            // Counts the games that beat this one at the same skill: a higher score, or an equal
            // score with a lower id, so the earlier game wins a tie. With 900 (id 3), 900 (id 5)
            // and 700 (id 6), id 5 has one ahead and ranks 2, and id 6 ranks 3. An empty result
            // means the query failed.
            const auto ahead = [&](bool daily) -> std::optional<long> {
                Statement count(db_,
                                std::string("SELECT count(*) FROM live_games WHERE skill = ?1 AND "
                                            "(score > ?2 OR (score = ?2 AND id < ?3))") +
                                    (daily ? " AND daily = ?4" : ""));
                if (!count.prepared()) return std::nullopt;
                count.bind(1, std::int64_t{g.game.skill}).bind(2, g.game.score).bind(3, g.id);
                // Bound only when the text contains ?4; binding a parameter the statement lacks is
                // an error in SQLite.
                if (daily) count.bind(4, *g.game.daily);
                if (count.step() != SQLITE_ROW) return std::nullopt;
                return static_cast<long>(count.integer(0));
            };
            const std::optional<long> all = ahead(false);
            if (!all) return failure("cannot rank the run");
            g.rank = *all + 1;
            if (g.game.daily) {
                const std::optional<long> day = ahead(true);
                if (!day) return failure("cannot rank the run");
                g.dailyRank = *day + 1;
            }
            out.emplace_back(std::move(g));
        }
        return out;
    }

    // Ranks come from the position in the result, not from a count, which works because the rows
    // start at the top of the table. With a date, only that day's games are listed.
    Result<std::vector<RankedGame>> liveTable(int skill, const std::optional<std::string>& date,
                                              int limit) override {
        std::lock_guard lock(mutex_);
        Statement rows(
            db_, std::string("SELECT ") + kLiveColumns + " FROM live_games WHERE skill = ?1" +
                     (date ? " AND daily = ?3" : "") + " ORDER BY " + sql::kOrder + " LIMIT ?2");
        if (!rows.prepared()) return failure("cannot read the table");
        rows.bind(1, std::int64_t{skill}).bind(2, std::int64_t{limit});
        if (date) rows.bind(3, *date);
        std::vector<RankedGame> out;
        int step = 0;
        while ((step = rows.step()) == SQLITE_ROW) {
            RankedGame g = readRankedColumns(rows);
            g.rank = static_cast<long>(out.size()) + 1;
            // In a one-day table the position is the rank within that day, so both fields get the
            // same number.
            if (date) g.dailyRank = g.rank;
            out.push_back(std::move(g));
        }
        if (step != SQLITE_DONE) return failure("cannot read the table");
        return out;
    }

private:
    // Reads the connection's latest error, so it must be called before another SQLite call
    // replaces the message.
    Failure failure(const std::string& what) const {
        return Failure{what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database")};
    }
    Failure rollback(const std::string& what) {
        // The message is taken before ROLLBACK runs, since that statement would overwrite the
        // error that caused it.
        Failure f = failure(what);
        exec("ROLLBACK");
        return f;
    }
    bool exec(const char* text) {
        return sqlite3_exec(db_, text, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Stays null until open runs, which failure allows for when it builds its message.
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

}  // namespace

// If open fails, the unique_ptr destroys the half-opened store on return, and its destructor
// releases the handle.
Result<std::unique_ptr<RunStore>> openSqliteRunStore(const std::string& path) {
    auto store = std::make_unique<SqliteRunStore>();
    if (const Status opened = store->open(path); !opened) return Failure{opened.reason()};
    return std::unique_ptr<RunStore>(std::move(store));
}

// Either PostgreSQL scheme selects that backend; any other string, such as "scores.db", is taken
// as an SQLite path and created if absent.
Result<std::unique_ptr<RunStore>> openRunStore(const std::string& db) {
    if (db.starts_with("postgresql://") || db.starts_with("postgres://")) {
        return openPostgresRunStore(db);
    }
    return openSqliteRunStore(db);
}

}  // namespace dunvik::scores
