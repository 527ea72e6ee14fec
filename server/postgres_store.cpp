// The PostgreSQL back-end of the scores database.
#include "server/postgres_store.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <pqxx/pqxx>
#include <set>
#include <utility>
#include <vector>

#include "server/game_identity.h"
#include "server/store_sql.h"

namespace dunvik::scores {

namespace {

// Servers that start together set the schema up one at a time under this lock.
constexpr long kSchemaLock = 0x44564b53;

// Each game has the identity of its play, unique: a second copy of a play is never stored. The
// demo keeps the identities of its games, so that it is answered again without a replay.
const char* const kTables = R"(
CREATE TABLE IF NOT EXISTS demos (
  hash TEXT PRIMARY KEY,
  body BYTEA NOT NULL,
  name TEXT NOT NULL,
  submitted_at BIGINT NOT NULL,
  identities TEXT NOT NULL DEFAULT ''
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
  speed INTEGER NOT NULL DEFAULT 100,
  identity TEXT,
  UNIQUE (demo_hash, game_index)
);
)";

// Boards are of one skill and one speed.
const char* const kIndexes = R"(
-- The identity of every game that ranks anywhere, on the replayed tables or the live ones: a
-- play ranks once, in the place it ranked first.
CREATE TABLE IF NOT EXISTS ranked_plays (identity TEXT PRIMARY KEY);
INSERT INTO ranked_plays SELECT identity FROM games WHERE identity IS NOT NULL
  ON CONFLICT DO NOTHING;
CREATE UNIQUE INDEX IF NOT EXISTS games_identity ON games (identity);
DROP INDEX IF EXISTS games_board;
DROP INDEX IF EXISTS games_daily;
CREATE INDEX IF NOT EXISTS games_speed_board ON games (skill, speed, score DESC, id)
  WHERE NOT removed;
CREATE INDEX IF NOT EXISTS games_speed_daily ON games (daily, skill, speed, score DESC, id)
  WHERE NOT removed AND daily IS NOT NULL;
)";

// Submissions counted for every server on the database: one row an address a minute.
const char* const kSubmissionCounts = R"(
CREATE TABLE IF NOT EXISTS submission_counts (
  address TEXT NOT NULL,
  minute BIGINT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (address, minute)
);
)";

// readGame reads these columns by position, so a column added or moved here has to be added or
// moved there too.
const char* const kGameColumns =
    "id, name, skill, score, level, ticks, col_offset, colour, seed, daily, submitted_at, "
    "played_ms, speed";

RankedGame readGame(const pqxx::row& row) {
    RankedGame g;
    g.id = row[0].as<std::int64_t>();
    g.name = row[1].as<std::string>();
    g.game.skill = row[2].as<int>();
    g.game.score = row[3].as<double>();
    g.game.level = row[4].as<double>();
    g.game.ticks = row[5].as<long>();
    g.game.colOffset = row[6].as<int>();
    g.game.colour = row[7].as<bool>();
    g.game.seed = static_cast<std::uint16_t>(row[8].as<int>());
    if (!row[9].is_null()) g.game.daily = row[9].as<std::string>();
    g.submittedAt = row[10].as<std::int64_t>();
    g.game.playedMs = row[11].as<std::int64_t>();
    g.game.speed = row[12].as<int>();
    return g;
}

// pqxx sends a null pointer as SQL NULL, so a game of no daily board is stored with NULL and not
// with an empty string. The pointer leads into the caller's string, which must outlive the query.
const char* orNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// A rank is one more than the number of games ordered before it on the same board.
void rank(pqxx::transaction_base& t, RankedGame& g) {
    // Ties go to the lower id, the game stored first. Take a game of score 500 and id 9 against
    // 600 (id 20), 500 (id 4) and 500 (id 12): the 600 and id 4 are ahead, so the count is 2 and
    // the rank 3. Removed games are not counted, so those below them move up.
    const char* const ahead =
        "SELECT count(*) FROM games WHERE NOT removed AND skill = $1 AND speed = $4 "
        "AND (score > $2 OR (score = $2 AND id < $3))";
    g.rank =
        t.exec_params1(ahead, g.game.skill, g.game.score, g.id, g.game.speed)[0].as<long>() + 1;
    if (g.game.daily) {
        g.dailyRank =
            t.exec_params1(std::string(ahead) + " AND daily IS NOT NULL AND daily = $5",
                           g.game.skill, g.game.score, g.id, g.game.speed, *g.game.daily)[0]
                .as<long>() +
            1;
    }
}

// The games of these identities as they stand, ranked.
std::vector<RankedGame> gamesOf(pqxx::transaction_base& t,
                                const std::vector<std::string>& identities) {
    std::vector<RankedGame> out;
    // The answer follows the order of the identities but may be shorter: one whose game was
    // removed, or ranked on the live tables instead, has no row here. The unique index on identity
    // means there is at most one row to read.
    for (const std::string& identity : identities) {
        const pqxx::result rows =
            t.exec_params(std::string("SELECT ") + kGameColumns +
                              " FROM games WHERE NOT removed AND identity = $1",
                          identity);
        if (!rows.empty()) out.push_back(readGame(rows[0]));
    }
    for (RankedGame& g : out) rank(t, g);
    return out;
}

// A database made before games had identities: every stored demo is replayed again for the
// identities of its games. Of the copies of one play the first stored keeps its place; the
// others leave the tables (removed, with no identity). Run under the schema's lock.
void giveGamesIdentities(pqxx::work& t) {
    // The old fingerprint column marks a database not yet converted. A new database never has it
    // and a converted one has dropped it, so later starts return here.
    if (t.exec("SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() "
               "AND table_name = 'games' AND column_name = 'fingerprint'")
            .empty()) {
        return;
    }
    // kTables has already run, but CREATE TABLE IF NOT EXISTS leaves an existing table as it is,
    // so the new columns have to be added to old tables here.
    t.exec("ALTER TABLE demos ADD COLUMN IF NOT EXISTS identities TEXT NOT NULL DEFAULT ''");
    t.exec(
        "ALTER TABLE games ADD COLUMN IF NOT EXISTS speed INTEGER NOT NULL DEFAULT 100, "
        "ADD COLUMN IF NOT EXISTS identity TEXT");
    std::map<std::string, DemoPlays> plays;
    for (const pqxx::row& row : t.exec("SELECT hash, body FROM demos")) {
        const std::string hash = row[0].as<std::string>();
        // A demo that cannot be replayed gives an empty DemoPlays instead of stopping the
        // conversion; its games are then caught by the index test below.
        DemoPlays p = replayStoredDemo(pqxx::binarystring(row[1]).str()).value_or(DemoPlays{});
        t.exec_params("UPDATE demos SET identities = $1 WHERE hash = $2",
                      joinedIdentities(p.identities), hash);
        plays.emplace(hash, std::move(p));
    }
    std::set<std::string> seen;
    for (const pqxx::row& row :
         t.exec("SELECT id, demo_hash, game_index, fingerprint FROM games ORDER BY id")) {
        const DemoPlays& p = plays[row[1].as<std::string>()];
        const auto index = row[2].as<std::size_t>();
        // A demo that no longer replays keeps its games under their old marks.
        const std::string identity = index < p.identities.size()
                                         ? p.identities[index]
                                         : "unreplayed " + row[3].as<std::string>();
        // insert reports false when the identity is there already. If games 3 and 8 are one play,
        // 3 keeps the identity because the rows come in order of id, and 8 gets NULL and is marked
        // removed. Many NULLs can stand under the unique index that kIndexes makes next.
        const bool copyOfAnother = !seen.insert(identity).second;
        t.exec_params(
            "UPDATE games SET speed = $1, identity = $2, removed = removed OR $3 "
            "WHERE id = $4",
            p.speed, copyOfAnother ? nullptr : identity.c_str(), copyOfAnother,
            row[0].as<std::int64_t>());
    }
    // Dropped in the same transaction as the rest, so a failure anywhere before the commit brings
    // the column back and the next start converts from the beginning.
    t.exec("ALTER TABLE games DROP COLUMN fingerprint");
}

// Each request runs through with(), which lends it one pooled connection and turns exceptions into
// a Failure. Rules that must hold between servers, such as one place for one play, are kept by
// unique keys and single statements in the database, as the mutex here only guards this process's
// pool.
class PostgresStore : public ScoreStore {
public:
    PostgresStore(std::string url, int connections) : url_(std::move(url)), size_(connections) {}

    // Must succeed before the store is shared: it fills idle_ without the mutex, and its
    // connection is the one that open_ already counts from the start.
    Status open() {
        try {
            auto c = std::make_unique<pqxx::connection>(url_);
            pqxx::work t(*c);
            t.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLock);
            t.exec(kTables);
            // This step has to stand between the tables and the indexes. It needs both tables to
            // exist, and the unique index on identity would fail on copies it had not yet cleared;
            // ranked_plays is then filled from the identities it wrote.
            giveGamesIdentities(t);
            t.exec(kIndexes);
            t.exec(kSubmissionCounts);
            t.commit();
            idle_.push_back(std::move(c));
        } catch (const std::exception& e) {
            return Failure{"cannot open the database: " + oneLine(e.what())};
        }
        return {};
    }

    Result<StoredSubmission> submit(const Submission& s) override {
        std::vector<std::string> identities;
        for (const VerifiedGame& g : s.games) identities.push_back(g.identity);
        return with<StoredSubmission>("cannot store the game", [&](pqxx::connection& c) {
            StoredSubmission stored;
            {
                pqxx::work t(c);
                // RETURNING gives a row only when the demo is new. When two servers store the same
                // demo at once, the key makes the second wait for the first; if the first commits,
                // the second gets no row and adds no games.
                const pqxx::result inserted = t.exec_params(
                    "INSERT INTO demos (hash, body, name, submitted_at, identities) VALUES ($1, "
                    "$2, $3, $4, $5) ON CONFLICT (hash) DO NOTHING RETURNING hash",
                    s.demoHash, pqxx::binarystring(s.demo.data(), s.demo.size()), s.name,
                    s.submittedAt, joinedIdentities(identities));
                stored.alreadyStored = inserted.empty();
                if (!stored.alreadyStored) {
                    // A game some other demo brought already keeps its first entry.
                    for (std::size_t i = 0; i < s.games.size(); ++i) {
                        const VerifiedGame& g = s.games[i];
                        // Taking the identity in ranked_plays comes before the game's own row,
                        // because that table also covers the live games, which the unique index on
                        // games cannot see. No row back means the play has its place already.
                        if (t.exec_params("INSERT INTO ranked_plays (identity) VALUES ($1) ON "
                                          "CONFLICT DO NOTHING RETURNING identity",
                                          g.identity)
                                .empty()) {
                            continue;
                        }
                        const pqxx::result added = t.exec_params(
                            "INSERT INTO games (demo_hash, game_index, name, skill, score, level, "
                            "ticks, col_offset, colour, seed, daily, submitted_at, played_ms, "
                            "identity, speed) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
                            "$11, $12, $13, $14, $15) ON CONFLICT DO NOTHING RETURNING id",
                            s.demoHash, static_cast<int>(i), s.name, g.skill, g.score, g.level,
                            static_cast<std::int64_t>(g.ticks), g.colOffset, g.colour,
                            static_cast<int>(g.seed), orNull(g.daily), s.submittedAt, g.playedMs,
                            g.identity, g.speed);
                        stored.newGames += !added.empty();
                    }
                }
                // With synchronous_commit on (the default), the commit returns once it is on disk.
                t.commit();
            }
            // Read after the commit, for all the demo's identities and not just the new ones, so a
            // demo sent again is answered with its games and their present ranks.
            pqxx::read_transaction t(c);
            stored.games = gamesOf(t, identities);
            return stored;
        });
    }

    Result<std::optional<StoredSubmission>> storedDemo(const std::string& hash) override {
        return with<std::optional<StoredSubmission>>(
            "cannot read the demo", [&](pqxx::connection& c) {
                pqxx::read_transaction t(c);
                const pqxx::result rows =
                    t.exec_params("SELECT identities FROM demos WHERE hash = $1", hash);
                if (rows.empty()) return std::optional<StoredSubmission>();
                StoredSubmission stored;
                stored.alreadyStored = true;
                stored.games = gamesOf(t, splitIdentities(rows[0][0].as<std::string>()));
                return std::optional<StoredSubmission>(std::move(stored));
            });
    }

    Result<std::vector<RankedGame>> table(const TableQuery& q) override {
        return with<std::vector<RankedGame>>("cannot read the table", [&](pqxx::connection& c) {
            pqxx::read_transaction t(c);
            const bool daily = q.board == Board::Daily;
            const bool others = q.speed == kOtherSpeeds;
            // $3 is the speed, or 100 for the other speeds' list; $4 the day.
            const std::string text = std::string("SELECT ") + kGameColumns +
                                     " FROM games WHERE NOT removed AND skill = $1" +
                                     (others ? " AND speed <> $3" : " AND speed = $3") +
                                     (daily ? " AND daily IS NOT NULL AND daily = $4" : "") +
                                     " ORDER BY " + sql::kOrder + " LIMIT $2";
            const int speed = others ? kNormalSpeed : q.speed;
            const pqxx::result rows = daily ? t.exec_params(text, q.skill, q.limit, speed, q.date)
                                            : t.exec_params(text, q.skill, q.limit, speed);
            std::vector<RankedGame> out;
            for (const pqxx::row& row : rows) {
                RankedGame g = readGame(row);
                // The place in the list is the rank because the query starts at the top of one
                // board; this holds only while kOrder sorts as rank() compares. On a daily table
                // both ranks are therefore places on that day's board.
                g.rank = static_cast<long>(out.size()) + 1;
                if (daily) g.dailyRank = g.rank;
                // Games of several speeds: each is ranked on its own speed's board.
                if (others) rank(t, g);
                out.push_back(std::move(g));
            }
            return out;
        });
    }

    Result<std::optional<RankedGame>> game(std::int64_t id) override {
        return with<std::optional<RankedGame>>("cannot read the game", [&](pqxx::connection& c) {
            pqxx::read_transaction t(c);
            const pqxx::result rows = t.exec_params(
                std::string("SELECT ") + kGameColumns + " FROM games WHERE NOT removed AND id = $1",
                id);
            if (rows.empty()) return std::optional<RankedGame>();
            RankedGame g = readGame(rows[0]);
            rank(t, g);
            return std::optional<RankedGame>(std::move(g));
        });
    }

    Result<std::optional<std::string>> demo(std::int64_t id) override {
        return with<std::optional<std::string>>("cannot read the demo", [&](pqxx::connection& c) {
            pqxx::read_transaction t(c);
            // The body is reached through the game, so a removed game no longer gives out its
            // demo, even though the demo's row stays. A demo of several games can still be read by
            // the id of another of them.
            const pqxx::result rows = t.exec_params(
                "SELECT demos.body FROM games JOIN demos ON demos.hash = games.demo_hash "
                "WHERE NOT games.removed AND games.id = $1",
                id);
            if (rows.empty()) return std::optional<std::string>();
            const pqxx::binarystring body(rows[0][0]);
            return std::optional<std::string>(body.str());
        });
    }

    Result<bool> removeGame(std::int64_t id) override {
        return with<bool>("cannot remove the game", [&](pqxx::connection& c) {
            pqxx::work t(c);
            // The row is only marked. Its identity stays in games and ranked_plays, so the same
            // play sent again does not return to the tables. A second removal matches no row and
            // answers false.
            const pqxx::result removed =
                t.exec_params("UPDATE games SET removed = TRUE WHERE NOT removed AND id = $1", id);
            t.commit();
            return removed.affected_rows() > 0;
        });
    }

    std::optional<Result<long>> countSubmission(const std::string& address,
                                                std::int64_t minute) override {
        return with<long>("cannot count the submission", [&](pqxx::connection& c) {
            pqxx::work t(c);
            // One statement, so that servers counting at once each see the other's count.
            const long count =
                t.exec_params1(
                     "INSERT INTO submission_counts (address, minute, count) VALUES ($1, $2, 1) "
                     "ON CONFLICT (address, minute) DO UPDATE "
                     "SET count = submission_counts.count + 1 RETURNING count",
                     address, minute)[0]
                    .as<long>();
            // Past minutes count for nothing: the first count of an address's minute sweeps
            // them, so the table holds little more than the addresses of the last minute.
            if (count == 1) {
                // With minute 1000 this deletes up to 998 and keeps 999, so a server still
                // counting the minute before does not lose its count.
                t.exec_params("DELETE FROM submission_counts WHERE minute < $1", minute - 1);
            }
            t.commit();
            return count;
        });
    }

    // Another server may change the tables at any time: nothing is cached.
    std::optional<std::int64_t> version() override { return std::nullopt; }

private:
    static std::string oneLine(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        for (char& c : text) {
            if (c == '\n') c = ' ';
        }
        return text;
    }

    // Runs work on a connection of the pool; a failed connection is dropped and a new one made
    // next time, so a database that comes back is used again.
    template <typename T, typename Work>
    Result<T> with(const std::string& what, Work work) {
        std::unique_ptr<pqxx::connection> c;
        {
            std::unique_lock lock(mutex_);
            // A request goes on with an idle connection or with room for a new one; with neither
            // it waits, with no time limit, until another request gives its own back.
            freed_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
            if (!idle_.empty()) {
                c = std::move(idle_.back());
                idle_.pop_back();
            } else {
                // The place is taken under the lock but the connection is made outside it, so a
                // slow connect holds up only this request and the limit still holds.
                ++open_;
            }
        }
        std::optional<T> out;
        std::string failure;
        try {
            if (!c) c = std::make_unique<pqxx::connection>(url_);
            out = work(*c);
        } catch (const std::exception& e) {
            failure = what + ": " + oneLine(e.what());
            // An error such as a refused statement leaves the connection open, and it goes back to
            // the pool; only a broken one is dropped. A transaction that work left unfinished has
            // been rolled back by its destructor by then.
            if (c && !c->is_open()) c.reset();
        }
        {
            std::lock_guard lock(mutex_);
            if (c) {
                idle_.push_back(std::move(c));
            } else {
                // c is empty when the connect failed or the connection broke. Without giving the
                // place back, each failure would shrink the pool until requests waited for ever.
                --open_;
            }
        }
        freed_.notify_one();
        if (!out) return Failure{failure};
        return std::move(*out);
    }

    std::string url_;
    int size_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<pqxx::connection>> idle_;
    int open_ = 1;  // connections made or being made, idle or in use
};

}  // namespace

Result<std::unique_ptr<ScoreStore>> openPostgresStore(const std::string& url, int connections) {
    auto store = std::make_unique<PostgresStore>(url, connections);
    // The first connection and the schema are made here, so a wrong address or a database that is
    // down is reported at the start and not by the first request.
    if (const Status opened = store->open(); !opened) return Failure{opened.reason()};
    return std::unique_ptr<ScoreStore>(std::move(store));
}

}  // namespace dunvik::scores
