// Runs the server follows as they are played: each run's lines are replayed as they come, its
// pace is held against the server's own clock, watchers get its lines as events, and at its end
// its games rank on the live tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/live_replay.h"
#include "server/rate_limit.h"
#include "server/run_store.h"
#include "server/tables_page.h"

namespace dunvik::scores {

struct LiveSettings {
    // How far the game's clock and the server's may part: the larger of these two.
    std::chrono::milliseconds driftFloor{1000};
    double driftShare = 0.02;
    // Within any stretch this long, they may part by at most the floor.
    std::chrono::seconds driftWindow{30};
    // A batch may carry at most this much play beyond the one before it.
    std::chrono::milliseconds burst{2500};
    std::chrono::seconds silence{30};
    std::chrono::seconds stopsPerGame{300};  // the stops of one game, added up
    // A comment this often keeps a watcher's connection and every proxy on the way awake.
    std::chrono::seconds keepAlive{15};
    int watchers = 4096;  // in all; past it 503
    int watchersPerAddress = 64;
    int runsPerMinute = 6;                 // runs an address may start a minute; 0: no limit
    std::size_t watcherBuffer = 1u << 20;  // bytes a watcher may fall behind before it is dropped
    long tickCap = 2'000'000;
    long pollCap = 50'000'000;
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// The live daily board's seed of a UTC date, from the database's secret.
std::uint16_t liveDailySeed(const std::string& secret, const std::string& date);

// One watcher's events: the run writes them, the HTTP side reads them as the client takes them.
class Watcher {
public:
    explicit Watcher(std::size_t buffer) : buffer_(buffer) {}
    enum class Next { Data, Wait, End };
    // Copies what waits into buf (n bytes); Wait calls `suspend` first, under the watcher's
    // lock, so that a push cannot fall between the two.
    Next next(char* buf, std::size_t max, std::size_t& n, const std::function<void()>& suspend);
    // Adds events; a watcher too far behind is dropped (false).
    bool push(const std::string& text);
    void end();
    // How to wake the HTTP side once there is something to send.
    void setResume(std::function<void()> resume);
    // The HTTP side is done with it; nothing wakes it any more.
    void gone();
    bool dropped() const;

    std::string address;

private:
    mutable std::mutex mutex_;
    std::size_t buffer_;
    std::string pending_;
    bool ended_ = false;
    bool dropped_ = false;
    bool suspended_ = false;
    bool gone_ = false;
    std::function<void()> resume_;
};

class LiveRuns {
public:
    LiveRuns(RunStore& store, LiveSettings settings);
    ~LiveRuns();
    LiveRuns(const LiveRuns&) = delete;
    LiveRuns& operator=(const LiveRuns&) = delete;

    struct Reply {
        unsigned status = 200;
        nlohmann::json body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    Reply start(const std::string& name, bool daily, const std::string& address);
    // Where this server answers, for the other servers of its database: it joins them.
    Status joinServers(const std::string& address);
    // A batch of a run that another server follows goes to that server, once (`forwarded` says
    // the batch came that way); a run whose server is gone is taken over.
    Reply takeLines(std::int64_t id, const std::string& from, const std::string& authorization,
                    const std::string& body, bool forwarded = false);
    Reply list();
    // A live table: board=live, all time or (with a date) the live daily board.
    Reply table(int skill, const std::optional<std::string>& date, int limit);
    // The same for the tables page, and the runs under way on this server.
    Result<std::vector<RankedGame>> games(int skill, const std::optional<std::string>& date,
                                          int limit);
    std::vector<RunUnderWay> underWay();
    // A watcher of the run, or the refusal in `refused`.
    std::shared_ptr<Watcher> watch(std::int64_t id, const std::string& address, Reply& refused);
    // Ends every stream, for the server's stop.
    void endStreams();
    int watcherCount();

private:
    struct Run;
    // The watchers here of a run another server follows, fed by what its server tells.
    struct Relay {
        long sent = 0;  // the lines they have
        std::vector<std::shared_ptr<Watcher>> watchers;
    };
    void housekeeping();
    void letGoOfTakenRuns();
    std::shared_ptr<Run> held(std::int64_t id);
    Reply follow(Run& run, const std::string& from, const std::string& authorization,
                 const std::string& body, bool& lost);
    Reply forward(const RunOwner& owner, std::int64_t id, const std::string& from,
                  const std::string& authorization, const std::string& body, bool forwarded);
    // Another server follows the run now: its watchers here are fed as any server's are.
    void disown(std::int64_t id, const std::shared_ptr<Run>& run);
    void heard(const std::string& payload);
    void relayCatchUp(std::int64_t id, Relay& relay);
    // Sends the text to each watcher; those that cannot take it are let go.
    void push(std::vector<std::shared_ptr<Watcher>>& watchers, const std::string& text);
    void tendRelays(bool comment);
    // A run under way that this server does not hold (it started on another server, or before
    // this one restarted): rebuilt from the lines the database has.
    std::shared_ptr<Run> adopt(std::int64_t id);
    // Takes the lines another server took for the run since; false when the database has none.
    bool catchUp(Run& run);
    // Begins the run's replay once `begin` says its header is in, and plays it on to the lines
    // taken, the game's clock no further than `clockLimit`; the games it ended are the run's.
    // How many games ended.
    std::size_t playOn(Run& run, bool begin, Nanoseconds clockLimit);
    void checkPace(Run& run, Nanoseconds server, bool stopAtEnd);
    void markUnranked(Run& run, const std::string& reason);
    void finishRun(Run& run);
    nlohmann::json runState(const Run& run) const;
    void release(const std::shared_ptr<Watcher>& watcher);

    RunStore& store_;
    LiveSettings settings_;
    RateLimiter starts_;
    std::string secret_;

    std::mutex mutex_;  // the map and the watcher counts
    std::map<std::int64_t, std::shared_ptr<Run>> runs_;
    int watchers_ = 0;
    std::map<std::string, int> watchersByAddress_;

    std::int64_t server_ = 1;
    bool shared_ = false;  // other servers share the database
    std::string address_;

    std::mutex relayMutex_;  // the relays and all in them
    std::map<std::int64_t, std::shared_ptr<Relay>> relays_;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    std::thread housekeeper_;
    std::unique_ptr<RunListener> listener_;  // last: it goes first
};

}  // namespace dunvik::scores
