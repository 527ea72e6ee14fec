// Live runs in the scores database: each run, the lines it sent, the games it ranked on the live
// tables, and the secret the live daily board's seeds come from. Kept apart from the uploaded
// games' store, in the same database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/result.h"
#include "server/score_store.h"

namespace dunvik::scores {

enum class RunState { Playing, Ended, Unranked };
const char* runStateName(RunState state);

struct RunRecord {
    std::int64_t id = 0;
    std::string name;
    std::uint16_t seed = 0;
    std::optional<std::string> daily;  // the UTC date of the live daily board it plays
    std::string tokenHash;             // SHA-256 of the run's token, in hex; never the token
    std::int64_t startedMs = 0;        // milliseconds since 1970, UTC
    RunState state = RunState::Playing;
    std::string reason;  // why it ranks nowhere, when it does not
    long lines = 0;      // lines taken so far
    int skill = 0;
    double score = 0;
    double level = 0;
    std::int64_t owner = 0;  // the server that follows it; 0 where there is only one
    bool over = false;       // it ended, ranked or not (kept where servers share the database)
};

// Who follows a run: the server's id among the database's and where it answers.
struct RunOwner {
    std::int64_t server = 0;
    std::string address;
    bool mine = false;
};

// News of the runs from every server of the database, while it is kept.
class RunListener {
public:
    virtual ~RunListener() = default;
};

class RunStore {
public:
    virtual ~RunStore() = default;
    // A new run with its id; nothing when it is a daily run and the name has that day's already.
    virtual Result<std::optional<std::int64_t>> createRun(const RunRecord& run) = 0;
    // Lines firstLine.. of a run, counted from 1 (lineCount of them, whole lines in `body`),
    // taken at receivedMs; refused when `owner` (if not 0) no longer follows the run. Once they
    // are kept, and only then, `notice` goes to every server's listener.
    virtual Status addLines(std::int64_t run, long firstLine, long lineCount,
                            const std::string& body, std::int64_t receivedMs,
                            std::int64_t owner = 0, const std::string& notice = "") = 0;
    // Its state, reason, skill, score and level.
    virtual Status updateRun(const RunRecord& run) = 0;
    virtual Result<std::optional<RunRecord>> run(std::int64_t id) = 0;
    virtual Result<std::vector<RunRecord>> runsUnderWay(int limit) = 0;
    // Every line the run has sent, in order.
    virtual Result<std::string> lines(std::int64_t run) = 0;
    // Its lines from line `first` on.
    virtual Result<std::string> linesFrom(std::int64_t run, long first);

    // Several servers on one database: each has an id and a lease it renews; a run has one
    // owner at a time. One server alone (SQLite) owns every run and hears only itself.
    virtual Result<std::int64_t> joinServers(const std::string& /*address*/) { return 1; }
    virtual Status renewLease(std::int64_t /*server*/) { return {}; }
    // The run's owner once `server` has tried to take it: it takes a run nobody owns, or whose
    // owner's lease has lapsed, or whose owner answered at `address` (an earlier process there).
    virtual Result<RunOwner> claim(std::int64_t /*run*/, std::int64_t server,
                                   const std::string& address) {
        return RunOwner{server, address, true};
    }
    // Tells every server's listener; nothing where there is only one server.
    virtual Status notify(const std::string& /*payload*/) { return {}; }
    // Calls `heard` on a thread of its own with each payload any server notified, and with ""
    // after news may have been missed (the connection was made again).
    virtual std::unique_ptr<RunListener> listen(std::function<void(const std::string&)> /*heard*/) {
        return nullptr;
    }
    // The database's secret for the live daily board's seeds: made once, the same ever after.
    virtual Result<std::string> secret(const std::string& madeIfMissing) = 0;
    // Ranks the run's games on the live tables; a game whose identity has ranked before, live or
    // uploaded, is not ranked again and answers nothing.
    virtual Result<std::vector<std::optional<RankedGame>>> rankLive(
        std::int64_t run, const std::string& name, std::int64_t at,
        const std::vector<VerifiedGame>& games) = 0;
    // A live table: all time, or the live daily board of `date`.
    virtual Result<std::vector<RankedGame>> liveTable(int skill,
                                                      const std::optional<std::string>& date,
                                                      int limit) = 0;
};

// The run store a --db value names, as openStore reads it.
Result<std::unique_ptr<RunStore>> openRunStore(const std::string& db);
Result<std::unique_ptr<RunStore>> openSqliteRunStore(const std::string& path);
Result<std::unique_ptr<RunStore>> openPostgresRunStore(const std::string& url);

}  // namespace dunvik::scores
