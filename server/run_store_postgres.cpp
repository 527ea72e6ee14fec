// The live runs on PostgreSQL, shared by every server of the database.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <thread>
#include <vector>

#include "server/run_store.h"
#include "server/store_sql.h"

namespace dunvik::scores {

namespace {

// Servers that start together set the runs' schema up one at a time under this lock.
constexpr long kRunSchemaLock = 0x44564b52;
// Must stay equal to kSchemaLock there. Both stores create ranked_plays, and two sessions running
// CREATE TABLE IF NOT EXISTS for one name at the same time can still collide, so either store has
// to hold this lock while it does.
constexpr long kScoreSchemaLock = 0x44564b53;  // server/postgres_store.cpp's

// Several rules of the live runs are kept by the keys here. live_secret can hold one row, as its
// id must be 1; runs_daily allows a name one run on each day and leaves runs with no day alone;
// the key of run_lines refuses a batch starting at a line where a stored one starts; live_games
// takes an identity once. The ALTER lines bring tables made without owner and over up to date.
const char* const kRunSchema = R"(
CREATE TABLE IF NOT EXISTS live_secret (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  secret BYTEA NOT NULL
);
CREATE TABLE IF NOT EXISTS runs (
  id BIGSERIAL PRIMARY KEY,
  name TEXT NOT NULL,
  seed INTEGER NOT NULL,
  daily TEXT,
  token_hash TEXT NOT NULL,
  started_ms BIGINT NOT NULL,
  state TEXT NOT NULL DEFAULT 'playing',
  reason TEXT NOT NULL DEFAULT '',
  lines BIGINT NOT NULL DEFAULT 0,
  skill INTEGER NOT NULL DEFAULT 0,
  score DOUBLE PRECISION NOT NULL DEFAULT 0,
  level DOUBLE PRECISION NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS runs_daily ON runs (daily, name) WHERE daily IS NOT NULL;
CREATE INDEX IF NOT EXISTS runs_playing ON runs (id) WHERE state = 'playing';
CREATE TABLE IF NOT EXISTS run_lines (
  run_id BIGINT NOT NULL REFERENCES runs(id),
  first_line BIGINT NOT NULL,
  line_count BIGINT NOT NULL,
  body BYTEA NOT NULL,
  received_ms BIGINT NOT NULL,
  PRIMARY KEY (run_id, first_line)
);
CREATE TABLE IF NOT EXISTS live_games (
  id BIGSERIAL PRIMARY KEY,
  run_id BIGINT NOT NULL REFERENCES runs(id),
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
  identity TEXT NOT NULL UNIQUE,
  UNIQUE (run_id, game_index)
);
CREATE INDEX IF NOT EXISTS live_board ON live_games (skill, score DESC, id);
CREATE TABLE IF NOT EXISTS live_servers (
  id BIGSERIAL PRIMARY KEY,
  address TEXT NOT NULL,
  lease_until TIMESTAMPTZ NOT NULL
);
ALTER TABLE runs ADD COLUMN IF NOT EXISTS owner BIGINT;
ALTER TABLE runs ADD COLUMN IF NOT EXISTS over BOOLEAN NOT NULL DEFAULT false;
-- The identity of every game that ranks anywhere, on the replayed tables or the live ones: a
-- play ranks once, in the place it ranked first.
CREATE TABLE IF NOT EXISTS ranked_plays (identity TEXT PRIMARY KEY);
)";

// The channel every server's listener hears.
const char* const kChannel = "dunvik_runs";
// A server's lease: renewed every second, so three seconds without it means the server is gone.
const char* const kLease = "interval '3 seconds'";

const char* const kRunColumns =
    "id, name, seed, daily, token_hash, started_ms, state, reason, lines, skill, score, level, "
    "owner, over";
// readLiveGame reads these by position. There is no speed among them, as live_games has no such
// column, so the RankedGame keeps its default there.
const char* const kLiveColumns =
    "id, name, skill, score, level, ticks, col_offset, colour, seed, daily, submitted_at, "
    "played_ms";

RunRecord readRun(const pqxx::row& r) {
    RunRecord run;
    run.id = r[0].as<std::int64_t>();
    run.name = r[1].as<std::string>();
    run.seed = static_cast<std::uint16_t>(r[2].as<int>());
    if (!r[3].is_null()) run.daily = r[3].as<std::string>();
    run.tokenHash = r[4].as<std::string>();
    run.startedMs = r[5].as<std::int64_t>();
    const std::string state = r[6].as<std::string>();
    // Text other than these two names, 'playing' included, reads as Playing. The names must match
    // those runStateName gives to updateRun and the literal in runsUnderWay.
    run.state = state == "ended"      ? RunState::Ended
                : state == "unranked" ? RunState::Unranked
                                      : RunState::Playing;
    run.reason = r[7].as<std::string>();
    run.lines = r[8].as<long>();
    run.skill = r[9].as<int>();
    run.score = r[10].as<double>();
    run.level = r[11].as<double>();
    run.owner = r[12].is_null() ? 0 : r[12].as<std::int64_t>();
    run.over = r[13].as<bool>();
    return run;
}

RankedGame readLiveGame(const pqxx::row& row) {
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
    return g;
}

const char* orNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

// Requests borrow one of up to eight connections through with(), each made ready by prepare(); the
// listener has a connection of its own outside the pool. Ownership ties claim to addLines: claim
// writes the owner into the run's row, and a batch sent with an owner checks it again in the
// statement that stores it, so a server that has lost a run cannot add lines to it.
class PostgresRunStore : public RunStore {
public:
    explicit PostgresRunStore(std::string url) : url_(std::move(url)) {}

    Status open() {
        try {
            auto c = std::make_unique<pqxx::connection>(url_);
            {
                pqxx::work t(*c);
                // This lock is taken before the scores' one, and the scores' store takes only its
                // own, so the two stores cannot wait for each other in a circle. Both locks are
                // released when the transaction ends.
                t.exec_params("SELECT pg_advisory_xact_lock($1)", kRunSchemaLock);
                // The table of ranked plays is the scores' store's too: made under its lock as
                // well.
                t.exec_params("SELECT pg_advisory_xact_lock($1)", kScoreSchemaLock);
                t.exec(kRunSchema);
                t.commit();
            }
            prepare(*c);
            idle_.push_back(std::move(c));
            made_ = 1;
        } catch (const std::exception& e) {
            return Failure{"cannot open the database: " + oneLine(e.what())};
        }
        return {};
    }

    Result<std::optional<std::int64_t>> createRun(const RunRecord& run) override {
        return with<std::optional<std::int64_t>>("cannot start the run", [&](pqxx::connection& c) {
            pqxx::work t(c);
            // The id comes from the sequence and not from the record, and state, lines and scores
            // start at the column defaults. The conflict to expect is on runs_daily, when the name
            // has a run for that day; a run with a NULL daily is outside that index, so a name can
            // start as many of those as it likes.
            const pqxx::result r = t.exec_params(
                "INSERT INTO runs (name, seed, daily, token_hash, started_ms, owner) VALUES ($1, "
                "$2, "
                "$3, $4, $5, $6) ON CONFLICT DO NOTHING RETURNING id",
                run.name, static_cast<int>(run.seed), orNull(run.daily), run.tokenHash,
                run.startedMs, run.owner);
            t.commit();
            if (r.empty()) return std::optional<std::int64_t>();
            return std::optional<std::int64_t>(r[0][0].as<std::int64_t>());
        });
    }

    Status addLines(std::int64_t run, long firstLine, long lineCount, const std::string& body,
                    std::int64_t receivedMs, std::int64_t owner,
                    const std::string& notice) override {
        const Result<bool> done = with<bool>("cannot keep the lines", [&](pqxx::connection& c) {
            // One statement, committed on its own: one round trip and one sync of the WAL for
            // a batch, shared with those of other connections committing at the same moment.
            pqxx::nontransaction t(c);
            const pqxx::result r =
                t.exec_prepared("add_lines", run, static_cast<std::int64_t>(firstLine),
                                static_cast<std::int64_t>(lineCount),
                                pqxx::binarystring(body.data(), body.size()), receivedMs, owner);
            // The statement gives back a row only if the run exists and the owner fits. Throwing
            // is the way to a Failure from inside with(): the connection is still open and returns
            // to the pool, and the caller reads "cannot keep the lines: another server follows the
            // run now".
            if (r.empty()) {
                throw std::runtime_error(owner != 0 ? "another server follows the run now"
                                                    : "no such run");
            }
            // Told only once kept. A notice lost here is made good by the run's next one, which
            // says where its lines stand.
            if (!notice.empty()) {
                // The lines are committed by now, so an error here must not reach with(), which
                // would report them as not kept. If the connection broke, the next request to
                // borrow it finds it closed and replaces it.
                try {
                    t.exec_prepared("tell", notice);
                } catch (const std::exception&) {
                }
            }
            return true;
        });
        if (!done) return Failure{done.reason()};
        return {};
    }

    Status updateRun(const RunRecord& run) override {
        const Result<bool> done = with<bool>("cannot keep the run", [&](pqxx::connection& c) {
            pqxx::work t(c);
            // over can be set but not cleared: an update made from an older record with over false
            // leaves a finished run finished. The count of lines is left out, as add_lines keeps
            // it.
            t.exec_params(
                "UPDATE runs SET state = $2, reason = $3, skill = $4, score = $5, level = $6, "
                "over = over OR $7 WHERE id = $1",
                run.id, std::string(runStateName(run.state)), run.reason, run.skill, run.score,
                run.level, run.over);
            t.commit();
            return true;
        });
        if (!done) return Failure{done.reason()};
        return {};
    }

    Result<std::optional<RunRecord>> run(std::int64_t id) override {
        return with<std::optional<RunRecord>>("cannot read the run", [&](pqxx::connection& c) {
            pqxx::read_transaction t(c);
            const pqxx::result r = t.exec_params(
                std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = $1", id);
            if (r.empty()) return std::optional<RunRecord>();
            return std::optional<RunRecord>(readRun(r[0]));
        });
    }

    Result<std::vector<RunRecord>> runsUnderWay(int limit) override {
        return with<std::vector<RunRecord>>("cannot read the runs", [&](pqxx::connection& c) {
            pqxx::read_transaction t(c);
            const pqxx::result r =
                t.exec_params(std::string("SELECT ") + kRunColumns +
                                  " FROM runs WHERE state = 'playing' ORDER BY id LIMIT $1",
                              limit);
            std::vector<RunRecord> out;
            for (const pqxx::row& row : r) out.push_back(readRun(row));
            return out;
        });
    }

    Result<std::string> lines(std::int64_t run) override {
        return with<std::string>("cannot read the lines", [&](pqxx::connection& c) {
            pqxx::read_transaction t(c);
            const pqxx::result r = t.exec_params(
                "SELECT body FROM run_lines WHERE run_id = $1 ORDER BY first_line", run);
            std::string out;
            for (const pqxx::row& row : r) out += pqxx::binarystring(row[0]).str();
            return out;
        });
    }

    Result<std::string> linesFrom(std::int64_t run, long first) override {
        return with<std::string>("cannot read the lines", [&](pqxx::connection& c) {
            pqxx::read_transaction t(c);
            // Batches are whole: the one holding line `first` and those after it.
            const pqxx::result r = t.exec_params(
                "SELECT first_line, body FROM run_lines WHERE run_id = $1 AND first_line + "
                "line_count > $2 ORDER BY first_line",
                run, static_cast<std::int64_t>(first));
            std::string out;
            for (const pqxx::row& row : r) {
                std::string body = pqxx::binarystring(row[1]).str();
                std::size_t at = 0;
                for (long n = row[0].as<long>(); n < first && at < body.size(); ++n) {
                    at = body.find('\n', at) + 1;
                }
                out.append(body, at);
            }
            return out;
        });
    }

    Result<std::int64_t> joinServers(const std::string& address) override {
        return with<std::int64_t>("cannot join the servers", [&](pqxx::connection& c) {
            pqxx::work t(c);
            t.exec("DELETE FROM live_servers WHERE lease_until < now() - interval '1 day'");
            // A server gets a new id each time it joins, even at an address seen before, so runs
            // of its earlier process still carry the old id. The lease is set and compared by the
            // database's clock, so the servers' own clocks do not matter.
            const std::int64_t id =
                t.exec_params1(std::string("INSERT INTO live_servers (address, lease_until) "
                                           "VALUES ($1, now() + ") +
                                   kLease + ") RETURNING id",
                               address)[0]
                    .as<std::int64_t>();
            t.commit();
            return id;
        });
    }

    Status renewLease(std::int64_t server) override {
        const Result<bool> done = with<bool>("cannot renew the lease", [&](pqxx::connection& c) {
            pqxx::work t(c);
            t.exec_params(std::string("UPDATE live_servers SET lease_until = now() + ") + kLease +
                              " WHERE id = $1",
                          server);
            t.commit();
            return true;
        });
        if (!done) return Failure{done.reason()};
        return {};
    }

    Result<RunOwner> claim(std::int64_t run, std::int64_t server,
                           const std::string& address) override {
        return with<RunOwner>("cannot read the run's owner", [&](pqxx::connection& c) {
            // The claim succeeds unless the owner has a live lease at another address. Say server
            // 7 at address A owns the run: server 9 at address B gets it only after 7's lease
            // lapses, while a restarted process at A, now server 8, gets it at once. A run with
            // owner 0 is free too, as ids start at 1. Runs that are over keep their last owner.
            pqxx::work t(c);
            // One statement, so two servers taking a run at once cannot both have it: the
            // second sees the first's row once it commits, with a live lease.
            t.exec_params(
                "UPDATE runs SET owner = $2 WHERE id = $1 AND NOT over AND (owner IS NULL "
                "OR owner = $2 OR NOT EXISTS (SELECT 1 FROM live_servers s WHERE s.id = "
                "runs.owner AND s.lease_until > now() AND s.address <> $3))",
                run, server, address);
            // Read back whether or not the update matched, so the caller learns who has the run
            // when it did not get it. The LEFT JOIN keeps an owner whose row in live_servers has
            // been swept; its address is then empty.
            const pqxx::result r = t.exec_params(
                "SELECT r.owner, s.address FROM runs r LEFT JOIN live_servers s ON s.id = r.owner "
                "WHERE r.id = $1",
                run);
            t.commit();
            RunOwner owner;
            if (!r.empty() && !r[0][0].is_null()) {
                owner.server = r[0][0].as<std::int64_t>();
                if (!r[0][1].is_null()) owner.address = r[0][1].as<std::string>();
            }
            owner.mine = owner.server == server;
            return owner;
        });
    }

    Status notify(const std::string& payload) override {
        const Result<bool> done = with<bool>("cannot tell the servers", [&](pqxx::connection& c) {
            // Outside a transaction the statement commits on its own, and PostgreSQL delivers a
            // notice at commit, so it is on its way when this returns. The payload must be under
            // 8000 bytes, PostgreSQL's limit by default.
            pqxx::nontransaction t(c);
            t.exec_prepared("tell", payload);
            return true;
        });
        if (!done) return Failure{done.reason()};
        return {};
    }

    std::unique_ptr<RunListener> listen(std::function<void(const std::string&)> heard) override;

    Result<std::string> secret(const std::string& madeIfMissing) override {
        return with<std::string>("cannot read the secret", [&](pqxx::connection& c) {
            pqxx::work t(c);
            t.exec_params(
                "INSERT INTO live_secret (id, secret) VALUES (1, $1) ON CONFLICT DO NOTHING",
                pqxx::binarystring(madeIfMissing.data(), madeIfMissing.size()));
            // Answered from the table and not from the argument, which is stored only by the first
            // caller. When two servers start at once, the second insert waits for the first and
            // does nothing, and this separate statement then sees the row the first committed.
            const pqxx::result r = t.exec("SELECT secret FROM live_secret WHERE id = 1");
            t.commit();
            return pqxx::binarystring(r[0][0]).str();
        });
    }

    Result<std::vector<std::optional<RankedGame>>> rankLive(
        std::int64_t run, const std::string& name, std::int64_t at,
        const std::vector<VerifiedGame>& games) override {
        using Ranks = std::vector<std::optional<RankedGame>>;
        return with<Ranks>("cannot rank the run", [&](pqxx::connection& c) {
            pqxx::work t(c);
            Ranks out;
            for (std::size_t i = 0; i < games.size(); ++i) {
                const VerifiedGame& g = games[i];
                // The claim on the identity and the live game's row are in one transaction, so a
                // failure sets the identity free again and the run can be ranked anew.
                if (t.exec_params("INSERT INTO ranked_plays (identity) VALUES ($1) ON CONFLICT "
                                  "DO NOTHING RETURNING identity",
                                  g.identity)
                        .empty()) {
                    // An empty entry keeps the answer in step with `games`: entry i is the outcome
                    // of game i.
                    out.emplace_back();
                    continue;
                }
                const pqxx::result added = t.exec_params(
                    std::string("INSERT INTO live_games (run_id, game_index, name, skill, score, "
                                "level, ticks, played_ms, col_offset, colour, seed, daily, "
                                "submitted_at, identity) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, "
                                "$9, $10, $11, $12, $13, $14) ON CONFLICT DO NOTHING RETURNING ") +
                        kLiveColumns,
                    run, static_cast<int>(i), name, g.skill, g.score, g.level,
                    static_cast<std::int64_t>(g.ticks), g.playedMs, g.colOffset, g.colour,
                    static_cast<int>(g.seed), orNull(g.daily), at, g.identity);
                if (added.empty()) {
                    out.emplace_back();
                    continue;
                }
                out.emplace_back(readLiveGame(added[0]));
            }
            t.commit();
            pqxx::read_transaction r(c);
            // Ranked after all are stored, so games of the same run count against each other: if a
            // run brings 300 and then 500 at one skill, the 300 is placed below the 500 though it
            // came first.
            for (std::optional<RankedGame>& g : out) {
                if (!g) continue;
                const char* const ahead =
                    "SELECT count(*) FROM live_games WHERE skill = $1 AND (score > $2 OR "
                    "(score = $2 AND id < $3))";
                g->rank =
                    r.exec_params1(ahead, g->game.skill, g->game.score, g->id)[0].as<long>() + 1;
                if (g->game.daily) {
                    g->dailyRank =
                        r.exec_params1(std::string(ahead) + " AND daily = $4", g->game.skill,
                                       g->game.score, g->id, *g->game.daily)[0]
                            .as<long>() +
                        1;
                }
            }
            return out;
        });
    }

    Result<std::vector<RankedGame>> liveTable(int skill, const std::optional<std::string>& date,
                                              int limit) override {
        return with<std::vector<RankedGame>>("cannot read the table", [&](pqxx::connection& c) {
            pqxx::read_transaction t(c);
            const std::string text =
                std::string("SELECT ") + kLiveColumns + " FROM live_games WHERE skill = $1" +
                (date ? " AND daily = $3" : "") + " ORDER BY " + sql::kOrder + " LIMIT $2";
            const pqxx::result rows =
                date ? t.exec_params(text, skill, limit, *date) : t.exec_params(text, skill, limit);
            std::vector<RankedGame> out;
            for (const pqxx::row& row : rows) {
                RankedGame g = readLiveGame(row);
                // The place in the list, which for a daily table is the place on that day only.
                // rankLive differs: there rank is over all time even for a daily game.
                g.rank = static_cast<long>(out.size()) + 1;
                if (date) g.dailyRank = g.rank;
                out.push_back(std::move(g));
            }
            return out;
        });
    }

private:
    // A batch is taken on the thread of the request that brought it: several connections, so
    // that the batches of different runs are kept at once and their commits share a sync of the
    // WAL (1,000 runs' batches a second took 990 syncs on one connection, 690 on 8).
    static constexpr std::size_t kConnections = 8;

    // The statements every batch runs, parsed and planned once a connection.
    static void prepare(pqxx::connection& c) {
        // The run's row is counted first: that locks it, so a server taking the run over
        // waits for this batch, and a batch of a server that no longer follows the run (owner
        // 0: any server) changes nothing. Lines a run already has fail on the key.
        const std::string add =
            "WITH counted AS (UPDATE runs SET lines = $2::bigint + $3::bigint - 1 WHERE id = "
            "$1::bigint AND ($6::bigint = 0 OR owner = $6::bigint) RETURNING id), added AS "
            "(INSERT INTO run_lines (run_id, first_line, line_count, body, received_ms) SELECT "
            "id, $2::bigint, $3::bigint, $4::bytea, $5::bigint FROM counted RETURNING run_id) ";
        c.prepare("add_lines", add + "SELECT run_id FROM added");
        // NOTIFY holds a lock of the whole database until its commit is done: a notice that
        // waited there for its sync would make every server's batches wait for one another's.
        // A notice need not outlive a crash, so its commit does not wait for the disk.
        c.prepare("tell", std::string("SELECT set_config('synchronous_commit', 'off', true), "
                                      "pg_notify('") +
                              kChannel + "', $1::text)");
    }

    // A connection of the pool, made again after it failed, so a database that comes back is
    // used again.
    template <typename T, typename Work>
    Result<T> with(const std::string& what, Work work) {
        std::unique_ptr<pqxx::connection> c;
        {
            std::unique_lock lock(mutex_);
            free_.wait(lock, [&] { return !idle_.empty() || made_ < kConnections; });
            if (!idle_.empty()) {
                c = std::move(idle_.back());
                idle_.pop_back();
            } else {
                ++made_;
            }
        }
        // Has to run on each way out: c goes back to the pool if it is still there, and otherwise
        // its place is freed for a new one. Without it the pool would be one connection smaller
        // for good.
        const auto giveBack = [&] {
            std::lock_guard lock(mutex_);
            if (c) {
                idle_.push_back(std::move(c));
            } else {
                --made_;
            }
            free_.notify_one();
        };
        try {
            // An idle connection may have closed since it was last used. A new one has to be
            // prepared again, since prepared statements belong to a connection.
            if (!c || !c->is_open()) {
                c.reset();
                c = std::make_unique<pqxx::connection>(url_);
                prepare(*c);
            }
            Result<T> out = work(*c);
            giveBack();
            return out;
        } catch (const std::exception& e) {
            if (c && !c->is_open()) c.reset();
            giveBack();
            return Failure{what + ": " + oneLine(e.what())};
        }
    }

    std::string url_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<pqxx::connection>> idle_;
    std::size_t made_ = 0;  // connections made and not given up, idle or in use
};

// A connection of its own that only listens, polled on a thread of its own.
class PostgresListener : public RunListener {
public:
    PostgresListener(std::string url, std::function<void(const std::string&)> heard)
        : url_(std::move(url)), heard_(std::move(heard)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~PostgresListener() override {
        // The join waits for the thread to see the flag, which takes up to 200 ms while it
        // listens, and for a call to heard_ to finish. Destroying the listener from within heard_
        // would make the thread wait for itself.
        stopping_ = true;
        thread_.join();
    }

private:
    class Receiver : public pqxx::notification_receiver {
    public:
        // Constructing the base makes the connection LISTEN on the channel. heard_ refers to the
        // listener's own function, which outlives the receiver, as the receiver lives inside
        // loop().
        Receiver(pqxx::connection_base& c, const std::function<void(const std::string&)>& heard)
            : pqxx::notification_receiver(c, kChannel), heard_(heard) {}
        void operator()(const std::string& payload, int) override { heard_(payload); }

    private:
        const std::function<void(const std::string&)>& heard_;
    };

    void loop() {
        bool first = true;
        while (!stopping_) {
            try {
                pqxx::connection c(url_);
                // Listening starts before heard_("") asks for a fresh look, so news that comes
                // during that look is not missed between the two. Declared after the connection,
                // the receiver is also destroyed before it.
                Receiver receiver(c, heard_);
                // Whatever came while there was no connection is read from the database.
                if (!first) heard_("");
                first = false;
                while (!stopping_) c.await_notification(0, 200'000);
            } catch (const std::exception&) {
                // Waits a second before the next try, in five steps, so that a database that is
                // down is not tried without pause and the destructor is not held up for long.
                for (int i = 0; i < 5 && !stopping_; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
        }
    }

    std::string url_;
    std::function<void(const std::string&)> heard_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::unique_ptr<RunListener> PostgresRunStore::listen(
    std::function<void(const std::string&)> heard) {
    return std::make_unique<PostgresListener>(url_, std::move(heard));
}

}  // namespace

Result<std::unique_ptr<RunStore>> openPostgresRunStore(const std::string& url) {
    auto store = std::make_unique<PostgresRunStore>(url);
    // The store is handed out only once its schema stands and one connection has been prepared;
    // otherwise the reason goes back to the caller.
    if (const Status opened = store->open(); !opened) return Failure{opened.reason()};
    return std::unique_ptr<RunStore>(std::move(store));
}

}  // namespace dunvik::scores
