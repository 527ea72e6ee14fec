// Live runs: taking their lines, holding their pace to the server's clock, telling watchers.
#include "server/live_runs.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <sstream>

#include "console/daily.h"
#include "console/whole_number.h"
#include "server/game_identity.h"
#include "server/tables_page.h"
#include "server/upload.h"

namespace dunvik::scores {

namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Runs that ended stay in memory this long, so that a client resending its last batch after a
// lost answer hears the same answer.
constexpr std::chrono::seconds kEndedKept{60};
// A game's clock may run this far ahead of the server's before its replay stops: far beyond any
// honest run, and it bounds what a made-up batch can cost.
constexpr std::chrono::seconds kAheadCap{60};
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kSecretBytes = 32;
constexpr int kListLimit = 100;
// A server's news of a batch carries its lines when they fit PostgreSQL's 8000 bytes.
constexpr std::size_t kNoteText = 7000;
// How often a server with watchers of another's run looks whether that server is gone.
constexpr std::chrono::seconds kOwnerCheck{3};
// A server's lease lapses three seconds after its last renewal; one that went this long without
// renewing it (paused, or cut off from the database) may have lost runs to another server.
constexpr std::chrono::seconds kLeaseAtRisk{2};

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::optional<std::string> randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1) {
        return std::nullopt;
    }
    return bytes;
}

// The stops' limit in words: in minutes when it is whole minutes.
std::string limitText(std::chrono::seconds limit) {
    if (limit.count() % 60 == 0) return std::to_string(limit.count() / 60) + " minutes";
    return std::to_string(limit.count()) + " s";
}

std::string secondsText(Nanoseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(t.count()) / 1e9);
    return text;
}

json numberJson(double value) {
    if (std::floor(value) == value && std::fabs(value) < 1e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

std::int64_t nowMs() {
    return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string isoTime(std::int64_t ms) {
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// An event of the stream: each line of `text` a data line.
std::string event(const std::string& name, const std::string& text) {
    std::string out = "event: " + name + "\n";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.append("data: ").append(text, at, end - at).append("\n");
        at = end + 1;
    }
    if (text.empty()) out += "data:\n";
    return out + "\n";
}

}  // namespace

std::uint16_t liveDailySeed(const std::string& secret, const std::string& date) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(date.data()), date.size(), digest, &size);
    return static_cast<std::uint16_t>((digest[0] << 8) | digest[1]);
}

// --- Watcher ---

Watcher::Next Watcher::next(char* buf, std::size_t max, std::size_t& n,
                            const std::function<void()>& suspend) {
    std::lock_guard lock(mutex_);
    n = 0;
    if (!pending_.empty()) {
        n = std::min(max, pending_.size());
        pending_.copy(buf, n);
        pending_.erase(0, n);
        return Next::Data;
    }
    if (ended_) return Next::End;
    suspended_ = true;
    suspend();
    return Next::Wait;
}

bool Watcher::push(const std::string& text) {
    std::lock_guard lock(mutex_);
    // One whose connection has gone is let go too, or it would hold its place to the run's end.
    if (ended_) return !dropped_ && !gone_;
    if (pending_.size() + text.size() > buffer_) {
        // Too far behind: it is let go, so that it holds up nobody.
        dropped_ = true;
        ended_ = true;
        pending_.clear();
    } else {
        pending_ += text;
    }
    if (suspended_ && !gone_ && resume_) {
        suspended_ = false;
        resume_();
    }
    return !dropped_;
}

void Watcher::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (suspended_ && !gone_ && resume_) {
        suspended_ = false;
        resume_();
    }
}

void Watcher::setResume(std::function<void()> resume) {
    std::lock_guard lock(mutex_);
    resume_ = std::move(resume);
}

void Watcher::gone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
    ended_ = true;
    resume_ = nullptr;
}

bool Watcher::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_ || gone_;
}

// --- Runs ---

namespace {
struct PaceSample {
    Nanoseconds server, low, high;
};

double inSeconds(Nanoseconds t) {
    return std::chrono::duration<double>(t).count();
}

// The narrowest band that holds one game's offsets (the server's clock less the game's), each
// known only as a range: its slope is how fast the game's clock falls behind the server's, or
// runs ahead of it, while the network's delay only widens it. So the drift a game shows does not
// take in the delays of its first and last lines, and the drifts of many games add up without
// their jitter adding up too.
class PaceBand {
public:
    // The band's two edges need at most this many points each; an honest game needs a handful.
    static constexpr std::size_t kPoints = 64;

    void clear() {
        top_.clear();
        bottom_.clear();
    }
    // The offset at `at` (seconds of the game's clock) lay between low and high. False when the
    // band is full: the game goes on in a new one.
    bool add(double at, double low, double high) {
        if (top_.size() >= kPoints || bottom_.size() >= kPoints) return false;
        keep(top_, {at, low}, 1);
        keep(bottom_, {at, high}, -1);
        return true;
    }
    // The slope of the narrowest band: seconds of drift per second of the game's clock. Where
    // the samples allow a range of slopes, the middle one.
    double slope() const {
        if (top_.empty()) return 0;
        // The band's width falls with the slope below the narrowest one and rises above it.
        double a = -kSteepest, b = kSteepest;
        for (int i = 0; i < 50; ++i) {
            const double m = (a + b) / 2;
            (widening(m) > 0 ? b : a) = m;
        }
        const double above = b;
        a = -kSteepest;
        b = kSteepest;
        for (int i = 0; i < 50; ++i) {
            const double m = (a + b) / 2;
            (widening(m) < 0 ? a : b) = m;
        }
        return (a + above) / 2;
    }

private:
    struct Point {
        double at, offset;
    };
    // Far steeper than any run that ranks: half a second of drift a second.
    static constexpr double kSteepest = 0.5;

    // How the band's width changes with its slope, at slope s: the game's time of its lowest
    // high less that of its highest low.
    double widening(double s) const {
        double highest = -std::numeric_limits<double>::infinity(), at = 0;
        for (const Point& p : top_) {
            if (p.offset - s * p.at > highest) {
                highest = p.offset - s * p.at;
                at = p.at;
            }
        }
        double lowest = std::numeric_limits<double>::infinity(), lowAt = 0;
        for (const Point& p : bottom_) {
            if (p.offset - s * p.at < lowest) {
                lowest = p.offset - s * p.at;
                lowAt = p.at;
            }
        }
        return lowAt - at;
    }
    // The lows' upper hull (side 1) or the highs' lower hull (side -1), the points in the order
    // of the game's clock.
    static void keep(std::vector<Point>& hull, Point p, int side) {
        if (!hull.empty() && hull.back().at == p.at) {
            if ((p.offset - hull.back().offset) * side <= 0) return;
            hull.pop_back();
        }
        while (hull.size() >= 2) {
            const Point& o = hull[hull.size() - 2];
            const Point& q = hull.back();
            const double turn =
                (q.at - o.at) * (p.offset - o.offset) - (q.offset - o.offset) * (p.at - o.at);
            if (turn * side < 0) break;
            hull.pop_back();
        }
        hull.push_back(p);
    }

    std::vector<Point> top_, bottom_;
};

// The pace of the games played so far: each game's drift, carried into the next. At a prompt the
// game waits for a key, not for its clock, so only the drift within each game's play counts.
struct RunPace {
    PaceBand band;                  // this game's offsets
    bool open = false;              // a game's play is being compared
    Nanoseconds first{0}, last{0};  // the game's clock at its first and last sample compared
    std::size_t gamesBefore = 0;    // games over when it began
    double drifted = 0;             // seconds the earlier games' clocks fell behind, signed
    Nanoseconds compared{0};        // the game's clock compared in the earlier games

    // The game's play so far, added to the run's; what follows goes in a new band.
    void split() {
        drifted += band.slope() * inSeconds(last - first);
        compared += last - first;
        band.clear();
    }
    void close() {
        if (!open) return;
        split();
        open = false;
    }
    double drift() const { return drifted + (open ? band.slope() * inSeconds(last - first) : 0); }
    Nanoseconds time() const { return compared + (open ? last - first : Nanoseconds{0}); }
};
}  // namespace

struct LiveRuns::Run {
    std::mutex mutex;
    RunRecord rec;
    std::vector<std::string> lines;
    DemoLineReader reader{"line"};
    std::size_t keysFed = 0;
    std::unique_ptr<LiveReplay> replay;
    Steady::time_point started;
    Steady::time_point lastBatch;
    Steady::time_point endedAt;
    bool ranking = true;
    bool ended = false;
    bool disowned = false;  // another server follows it now
    std::vector<LiveGame> games;
    LiveProgress progress;
    json result = json::array();
    std::string lastAnswer;
    std::vector<std::shared_ptr<Watcher>> watchers;

    // The pace: the server's clock less the game's (less the stops taken out), as a range.
    Nanoseconds lowMax{0}, highMin{0};
    std::deque<PaceSample> window;
    RunPace pace;
    Nanoseconds correction{0};
    Nanoseconds lastNext{0};
    bool stopped = false;
    Nanoseconds stopServer{0}, stopClock{0};
    Nanoseconds stoppedThisGame{0};
};

LiveRuns::LiveRuns(RunStore& store, LiveSettings settings)
    : store_(store), settings_(std::move(settings)), starts_(settings_.runsPerMinute) {
    const std::optional<std::string> made = randomBytes(kSecretBytes);
    if (made) {
        const Result<std::string> secret = store_.secret(*made);
        if (secret) secret_ = secret.value();
    }
    listener_ = store_.listen([this](const std::string& payload) { heard(payload); });
    shared_ = listener_ != nullptr;
    housekeeper_ = std::thread([this] { housekeeping(); });
}

LiveRuns::~LiveRuns() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    housekeeper_.join();
    listener_.reset();
    endStreams();
}

Status LiveRuns::joinServers(const std::string& address) {
    const Result<std::int64_t> id = store_.joinServers(address);
    if (!id) return Failure{id.reason()};
    server_ = id.value();
    address_ = address;
    return {};
}

LiveRuns::Reply LiveRuns::start(const std::string& name, bool daily, const std::string& address) {
    const auto refuse = [](unsigned status, const std::string& why) {
        return Reply{status, {{"error", why}}, {}};
    };
    if (const std::optional<std::string> problem = nameProblem(name)) return refuse(400, *problem);
    if (settings_.runsPerMinute > 0) {
        if (const long wait = starts_.secondsToWait(address); wait > 0) {
            Reply r = refuse(429, "too many runs started from this address; try again in " +
                                      std::to_string(wait) + " s");
            r.headers.emplace_back("Retry-After", std::to_string(wait));
            return r;
        }
    }
    const std::optional<std::string> tokenBytes = randomBytes(kTokenBytes);
    if (!tokenBytes || (daily && secret_.empty())) {
        return refuse(503, "the server cannot start a run now");
    }
    const std::string token =
        hex(reinterpret_cast<const unsigned char*>(tokenBytes->data()), tokenBytes->size());
    auto run = std::make_shared<Run>();
    run->rec.name = name;
    run->rec.tokenHash = sha256Hex(token);
    run->rec.startedMs = nowMs();
    run->rec.owner = server_;
    if (daily) {
        const std::string today = utcDate(settings_.now());
        run->rec.daily = today;
        run->rec.seed = liveDailySeed(secret_, today);
    } else {
        const std::optional<std::string> seedBytes = randomBytes(2);
        if (!seedBytes) return refuse(503, "the server cannot start a run now");
        run->rec.seed =
            static_cast<std::uint16_t>((static_cast<unsigned char>((*seedBytes)[0]) << 8) |
                                       static_cast<unsigned char>((*seedBytes)[1]));
    }
    const Result<std::optional<std::int64_t>> id = store_.createRun(run->rec);
    if (!id) return refuse(503, "the runs cannot be written now, no run was started");
    if (!id.value()) {
        return refuse(409, "the name " + name + " has played today's live daily board already");
    }
    run->rec.id = *id.value();
    run->started = Steady::now();
    run->lastBatch = run->started;
    {
        std::lock_guard lock(mutex_);
        runs_[run->rec.id] = run;
    }
    const std::string watch = "/watch/" + std::to_string(run->rec.id);
    return Reply{201,
                 {{"run", run->rec.id},
                  {"token", token},
                  {"seed", run->rec.seed},
                  {"daily", run->rec.daily ? json(*run->rec.daily) : json(nullptr)},
                  {"watch", watch}},
                 {{"Location", "/api/runs/" + std::to_string(run->rec.id)}}};
}

json LiveRuns::runState(const Run& run) const {
    json j = {{"run", run.rec.id},
              {"lines", run.lines.size()},
              {"polls", run.progress.polls},
              {"ranking", run.ranking},
              {"ended", run.ended},
              {"skill", run.rec.skill},
              {"score", numberJson(run.rec.score)},
              {"level", numberJson(run.rec.level)}};
    if (!run.ranking) j["reason"] = run.rec.reason;
    if (run.ended) j["games"] = run.result;
    return j;
}

void LiveRuns::markUnranked(Run& run, const std::string& reason) {
    if (!run.ranking) return;
    run.ranking = false;
    run.rec.reason = "not played in real time: " + reason;
    run.rec.state = RunState::Unranked;
    (void)store_.updateRun(run.rec);
}

void LiveRuns::push(std::vector<std::shared_ptr<Watcher>>& watchers, const std::string& text) {
    std::vector<std::shared_ptr<Watcher>> kept;
    for (const std::shared_ptr<Watcher>& w : watchers) {
        if (w->push(text)) {
            kept.push_back(w);
        } else {
            release(w);
        }
    }
    watchers = std::move(kept);
}

void LiveRuns::release(const std::shared_ptr<Watcher>& watcher) {
    std::lock_guard lock(mutex_);
    --watchers_;
    if (--watchersByAddress_[watcher->address] <= 0) watchersByAddress_.erase(watcher->address);
}

void LiveRuns::finishRun(Run& run) {
    run.ended = true;
    run.rec.over = true;
    run.endedAt = Steady::now();
    if (run.ranking) {
        std::vector<VerifiedGame> games;
        for (const LiveGame& g : run.games) {
            VerifiedGame v;
            v.skill = g.summary.skill;
            v.score = g.summary.score;
            v.level = g.summary.level;
            v.ticks = g.summary.ticks;
            v.playedMs = duration_cast<milliseconds>(g.summary.played).count();
            v.colOffset = g.summary.colOffset;
            v.colour = g.summary.colour;
            v.seed = run.rec.seed;
            v.daily = run.rec.daily;
            v.identity = gameIdentity(g.play);
            games.push_back(std::move(v));
        }
        const Result<std::vector<std::optional<RankedGame>>> ranked =
            store_.rankLive(run.rec.id, run.rec.name, settings_.now(), games);
        if (!ranked) {
            run.rec.reason = "the scores cannot be written now";
            run.result = json::array();
        } else {
            for (std::size_t i = 0; i < games.size(); ++i) {
                const std::optional<RankedGame>& g = ranked.value()[i];
                json entry = {{"skill", games[i].skill},
                              {"score", numberJson(games[i].score)},
                              {"level", numberJson(games[i].level)}};
                if (g) {
                    entry["rank"] = g->rank;
                    entry["dailyRank"] = g->dailyRank ? json(*g->dailyRank) : json(nullptr);
                } else {
                    entry["rank"] = nullptr;
                    entry["reason"] = "this game has ranked before";
                }
                run.result.push_back(entry);
            }
        }
        run.rec.state = RunState::Ended;
    } else {
        run.rec.state = RunState::Unranked;
    }
    (void)store_.updateRun(run.rec);
    json end = runState(run);
    push(run.watchers, event("end", end.dump()));
    (void)store_.notify("end " + std::to_string(run.rec.id) + "\n" + end.dump());
    for (const std::shared_ptr<Watcher>& w : run.watchers) {
        w->end();
        release(w);
    }
    run.watchers.clear();
    run.replay.reset();
}

std::shared_ptr<LiveRuns::Run> LiveRuns::held(std::int64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = runs_.find(id);
    return it == runs_.end() ? nullptr : it->second;
}

LiveRuns::Reply LiveRuns::takeLines(std::int64_t id, const std::string& from,
                                    const std::string& authorization, const std::string& body,
                                    bool forwarded) {
    const auto refuse = [](unsigned status, const std::string& why) {
        return Reply{status, {{"error", why}}, {}};
    };
    for (int tries = 0; tries < 2; ++tries) {
        std::shared_ptr<Run> found = held(id);
        if (!found) {
            const Result<std::optional<RunRecord>> stored = store_.run(id);
            if (!stored) return refuse(503, "the runs cannot be read now");
            if (!stored.value()) return refuse(404, "no such run under way");
            if (stored.value()->state == RunState::Ended || stored.value()->over) {
                return refuse(409, "the run has ended");
            }
            const Result<RunOwner> owner = store_.claim(id, server_, address_);
            if (!owner) return refuse(503, "the runs cannot be read now");
            if (!owner.value().mine) {
                return forward(owner.value(), id, from, authorization, body, forwarded);
            }
            found = adopt(id);
            if (!found) return refuse(503, "the run cannot be followed now");
        }
        bool lost = false;
        Reply answer = follow(*found, from, authorization, body, lost);
        if (!lost) return answer;
        disown(id, found);
    }
    Reply r = refuse(503, "the run's server is changing; send the lines again");
    r.headers.emplace_back("Retry-After", "1");
    return r;
}

LiveRuns::Reply LiveRuns::forward(const RunOwner& owner, std::int64_t id, const std::string& from,
                                  const std::string& authorization, const std::string& body,
                                  bool forwarded) {
    const auto retry = [](const std::string& why) {
        return Reply{503, {{"error", why}}, {{"Retry-After", "1"}}};
    };
    // Once is enough: a server that was sent a batch as its owner and is not is mid-change.
    if (forwarded || owner.address.empty() || owner.address == address_) {
        return retry("the run's server is changing; send the lines again");
    }
    const std::size_t colon = owner.address.rfind(':');
    std::string host = owner.address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const std::optional<long> port = colon == std::string::npos
                                         ? std::nullopt
                                         : wholeNumber(owner.address.substr(colon + 1), 1, 65535);
    if (!port) return retry("the run's server cannot be reached now; send the lines again");
    httplib::Client c(host, static_cast<int>(*port));
    c.set_connection_timeout(1);
    c.set_read_timeout(5);
    c.set_write_timeout(5);
    httplib::Headers headers = {{"X-Dunvik-Forwarded", "1"}};
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    const std::string path = "/api/runs/" + std::to_string(id) +
                             "/lines?from=" + httplib::detail::encode_query_param(from);
    const httplib::Result r = c.Post(path, headers, body, "text/plain");
    if (!r) return retry("the run's server cannot be reached now; send the lines again");
    Reply out;
    out.status = static_cast<unsigned>(r->status);
    out.body = json::parse(r->body, nullptr, false);
    if (out.body.is_discarded()) out.body = {{"error", "the run's server answered badly"}};
    if (r->has_header("Retry-After")) {
        out.headers.emplace_back("Retry-After", r->get_header_value("Retry-After"));
    }
    return out;
}

void LiveRuns::disown(std::int64_t id, const std::shared_ptr<Run>& run) {
    {
        std::lock_guard lock(mutex_);
        const auto it = runs_.find(id);
        if (it != runs_.end() && it->second == run) runs_.erase(it);
    }
    std::lock_guard runLock(run->mutex);
    std::lock_guard lock(relayMutex_);
    std::shared_ptr<Relay>& relay = relays_[id];
    if (!relay) {
        relay = std::make_shared<Relay>();
        relay->sent = static_cast<long>(run->lines.size());
    }
    for (std::shared_ptr<Watcher>& w : run->watchers) relay->watchers.push_back(std::move(w));
    run->watchers.clear();
    run->ended = true;
    run->disowned = true;
    run->endedAt = Steady::now();
    run->replay.reset();
}

LiveRuns::Reply LiveRuns::follow(Run& run, const std::string& from,
                                 const std::string& authorization, const std::string& body,
                                 bool& lost) {
    const auto refuse = [](unsigned status, const std::string& why) {
        return Reply{status, {{"error", why}}, {}};
    };
    std::lock_guard lock(run.mutex);
    // Taken over by another server while this one had it: let it go, untouched.
    if (run.disowned) {
        lost = true;
        return {};
    }
    constexpr std::string_view kBearer = "Bearer ";
    const std::string token =
        authorization.starts_with(kBearer) ? authorization.substr(kBearer.size()) : std::string();
    const std::string hash = sha256Hex(token);
    if (token.empty() || hash.size() != run.rec.tokenHash.size() ||
        CRYPTO_memcmp(hash.data(), run.rec.tokenHash.data(), hash.size()) != 0) {
        return refuse(403, "this is not the run's token");
    }
    const std::optional<long> first = wholeNumber(from, 1, std::numeric_limits<long>::max());
    if (!first) return refuse(400, "from is the number of the first line sent, from 1");
    if (!body.empty() && body.back() != '\n') return refuse(400, "a batch is whole lines");
    std::vector<std::string> batch;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t end = body.find('\n', at);
        batch.emplace_back(body, at, end - at);
        at = end + 1;
    }
    // Lines beyond those held here may have gone to another server of the database.
    if (*first > static_cast<long>(run.lines.size()) + 1) catchUp(run);
    const long taken = static_cast<long>(run.lines.size());
    if (*first > taken + 1) {
        return refuse(409, "lines are missing: the server has lines 1 to " + std::to_string(taken) +
                               "; send from " + std::to_string(taken + 1));
    }
    // Another server of the database may have taken the run over while this one was away:
    // then this copy is stale, and the run is that server's to judge.
    const auto takenOver = [&] {
        if (!shared_) return false;
        const Result<std::optional<RunRecord>> stored = store_.run(run.rec.id);
        return stored && stored.value() && stored.value()->owner != server_;
    };
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const long number = *first + static_cast<long>(i);
        if (number > taken) break;
        if (run.lines[static_cast<std::size_t>(number - 1)] != batch[i]) {
            if (takenOver()) {
                lost = true;
                return {};
            }
            markUnranked(run, "it sent other lines for lines already taken");
            return refuse(409, "line " + std::to_string(number) +
                                   " differs from the one taken; a run cannot be rewound");
        }
        fresh = i + 1;
    }
    const std::vector<std::string> added(batch.begin() + static_cast<std::ptrdiff_t>(fresh),
                                         batch.end());
    if (added.empty()) {
        return Reply{200, run.lastAnswer.empty() ? runState(run) : json::parse(run.lastAnswer), {}};
    }
    if (run.ended) return refuse(409, "the run has ended; it takes no more lines");

    // The lines must make the run the server started: its seed, at the normal pace.
    DemoLineReader reader = run.reader;
    std::vector<DemoLine> kinds;
    for (const std::string& line : added) {
        const Result<DemoLine> kind = reader.take(line);
        if (!kind) return refuse(400, kind.reason());
        const std::string_view text = line;
        if (text.starts_with("seed ") && reader.recording().seed != run.rec.seed) {
            return refuse(400, "the run's seed is " + std::to_string(run.rec.seed));
        }
        if (text.starts_with("speed ") && reader.recording().speedPercent != 100) {
            return refuse(400, "a live run plays at speed 100");
        }
        if (text.starts_with("daily ")) {
            return refuse(400, "a live run's board is the server's to say; no daily line");
        }
        kinds.push_back(kind.value());
    }
    std::string text;
    for (const std::string& line : added) text.append(line).append("\n");
    const Steady::time_point arrived = Steady::now();
    // Watchers on the other servers hear of the lines as they are kept: the lines themselves
    // when they fit.
    std::string note = "lines " + std::to_string(run.rec.id) + " " + std::to_string(taken + 1) +
                       " " + std::to_string(added.size());
    if (text.size() <= kNoteText) note += "\n" + text;
    if (const Status kept = store_.addLines(run.rec.id, taken + 1, static_cast<long>(added.size()),
                                            text, nowMs(), shared_ ? server_ : 0, note);
        !kept) {
        if (takenOver()) {
            lost = true;
            return {};
        }
        // Another server took these lines first: what it took is followed here, and the
        // client hears where the run stands.
        if (catchUp(run)) {
            return refuse(409, "the server has lines 1 to " + std::to_string(run.lines.size()) +
                                   " now; send from " + std::to_string(run.lines.size() + 1));
        }
        Reply r = refuse(503, "the lines cannot be written now; send them again");
        r.headers.emplace_back("Retry-After", "1");
        return r;
    }
    run.reader = reader;
    run.lines.insert(run.lines.end(), added.begin(), added.end());
    run.lastBatch = arrived;
    const Nanoseconds server = arrived - run.started;

    const DemoRecording& demo = reader.recording();
    const bool headerDone =
        std::any_of(kinds.begin(), kinds.end(), [](DemoLine k) { return k != DemoLine::Header; }) ||
        run.replay;
    if (playOn(run, headerDone, server + kAheadCap) > 0) run.stoppedThisGame = Nanoseconds{0};
    if (run.replay && run.progress.finished && !run.progress.failure.empty()) {
        markUnranked(run, run.progress.failure);
        run.rec.reason = "the replay stopped: " + run.progress.failure;
    }

    // The pace, in play only: at the prompts the game waits for keys, not for the clock.
    // Whether the game stood still after the batch's last poll.
    bool stopAtEnd = false;
    for (const DemoLine k : kinds) {
        if (k == DemoLine::Key || k == DemoLine::Progress || k == DemoLine::End) stopAtEnd = false;
        if (k == DemoLine::Stop) stopAtEnd = true;
    }
    const LiveProgress& p = run.progress;
    if (run.ranking && run.replay) checkPace(run, server, stopAtEnd);
    run.lastNext = p.next;

    push(run.watchers, event("lines", text));
    if (demo.totalPolls || (p.finished && !p.failure.empty())) finishRun(run);
    json answer = runState(run);
    run.lastAnswer = answer.dump();
    return Reply{200, answer, {}};
}

// The game's clock stood at p.clock when the run said how far it was, or anywhere up to p.next
// if the game was waiting then; the server's clock less either is the run's offset plus the
// network's delay. Honest, the offsets stay within the delay's spread.
void LiveRuns::checkPace(Run& run, Nanoseconds server, bool stopAtEnd) {
    const LiveProgress& p = run.progress;
    // A stop that fell in a wait ends where the game polls past it: until then, its clock since
    // the stop is not known.
    if (run.stopped && !stopAtEnd && p.clock >= run.stopClock) {
        // The stop is over: what the server's clock ran beyond the game's is taken out.
        const Nanoseconds length = (server - run.stopServer) - (p.clock - run.stopClock);
        if (length > Nanoseconds{0}) {
            run.correction += length;
            run.stoppedThisGame += length;
        }
        run.stopped = false;
        if (run.stoppedThisGame > settings_.stopsPerGame) {
            markUnranked(run,
                         "the game stood still for more than " + limitText(settings_.stopsPerGame));
            return;
        }
    }
    // The play this batch brought that the one before could not have: lines go as they are made.
    const Nanoseconds burst = p.clock - run.lastNext;
    if (burst > settings_.burst) {
        markUnranked(run, "a batch brought " + secondsText(burst) +
                              " of the game at once; lines go as the game makes them");
        return;
    }
    if (stopAtEnd || run.stopped) {
        if (!run.stopped) {
            run.stopped = true;
            run.stopServer = server;
            // In a wait (an animation) the game's clock runs on past its last poll, so where it
            // stopped is told by the offset held so far, within the wait.
            run.stopClock = run.pace.open
                                ? std::clamp(server - run.correction - run.lowMax, p.clock, p.next)
                                : p.clock;
        }
        return;
    }
    // A game that ended in this batch is compared no further: what follows is a prompt or the
    // next game, whose offset the prompt's wait has shifted.
    if (run.pace.open && run.games.size() != run.pace.gamesBefore) run.pace.close();
    if (!p.inPlay) {
        // At a prompt the game waits for a key, not for its clock.
        run.pace.close();
        return;
    }
    const Nanoseconds low = server - p.next - run.correction;
    const Nanoseconds high = server - p.clock - run.correction;
    if (!run.pace.open) {
        run.pace.open = true;
        run.pace.first = p.clock;
        run.pace.gamesBefore = run.games.size();
        run.lowMax = low;
        run.highMin = high;
        run.window.clear();
    }
    // A band grown full goes on as a new one: its drift so far is kept.
    if (!run.pace.band.add(inSeconds(p.clock - run.pace.first), inSeconds(low), inSeconds(high))) {
        run.pace.split();
        run.pace.first = p.clock;
        (void)run.pace.band.add(0, inSeconds(low), inSeconds(high));
    }
    run.pace.last = p.clock;
    run.lowMax = std::max(run.lowMax, low);
    run.highMin = std::min(run.highMin, high);
    run.window.push_back({server, low, high});
    while (run.window.front().server < server - settings_.driftWindow) run.window.pop_front();
    Nanoseconds windowLow = low, windowHigh = high;
    for (const PaceSample& s : run.window) {
        windowLow = std::max(windowLow, s.low);
        windowHigh = std::min(windowHigh, s.high);
    }
    // The time compared is the games' play on their own clock: the prompts and the stops are
    // not compared, and a slowed game's clock shows less of it than the server's.
    const Nanoseconds played = run.pace.time();
    const Nanoseconds allowed = std::max<Nanoseconds>(
        settings_.driftFloor, Nanoseconds(static_cast<std::int64_t>(
                                  static_cast<double>(played.count()) * settings_.driftShare)));
    const Nanoseconds drift =
        duration_cast<Nanoseconds>(std::chrono::duration<double>(std::fabs(run.pace.drift())));
    if (drift > allowed) {
        markUnranked(run, "the game's clock and the server's parted by " + secondsText(drift) +
                              " in " + secondsText(played) + " of play");
    } else if (run.lowMax - run.highMin > allowed) {
        markUnranked(run, "the game's clock and the server's parted by " +
                              secondsText(run.lowMax - run.highMin));
    } else if (windowLow - windowHigh > settings_.driftFloor) {
        markUnranked(run, "the game's clock and the server's parted by " +
                              secondsText(windowLow - windowHigh) + " within " +
                              std::to_string(settings_.driftWindow.count()) + " s");
    }
}

std::shared_ptr<LiveRuns::Run> LiveRuns::adopt(std::int64_t id) {
    const Result<std::optional<RunRecord>> stored = store_.run(id);
    if (!stored || !stored.value()) return nullptr;
    auto run = std::make_shared<Run>();
    run->rec = *stored.value();
    run->ranking = run->rec.state == RunState::Playing;
    // Its server clock goes on from its start as the database has it.
    const Steady::time_point now = Steady::now();
    run->started = now - milliseconds(std::max<std::int64_t>(0, nowMs() - run->rec.startedMs));
    run->lastBatch = now;
    {
        std::lock_guard lock(run->mutex);
        if (!catchUp(*run) && run->rec.lines > 0) return nullptr;
        // Its server went between its end line and its ranks: it ends here.
        if (run->reader.recording().totalPolls) finishRun(*run);
    }
    std::lock_guard lock(mutex_);
    const auto [it, added] = runs_.emplace(id, run);
    return it->second;
}

bool LiveRuns::catchUp(Run& run) {
    const Result<std::string> text = store_.lines(run.rec.id);
    if (!text) return false;
    std::vector<std::string> all;
    for (std::size_t at = 0; at < text.value().size();) {
        const std::size_t end = text.value().find('\n', at);
        all.emplace_back(text.value(), at, end - at);
        at = end + 1;
    }
    if (all.size() <= run.lines.size()) return false;
    for (std::size_t i = run.lines.size(); i < all.size(); ++i) {
        if (!run.reader.take(all[i])) return false;
        run.lines.push_back(all[i]);
    }
    const DemoRecording& demo = run.reader.recording();
    playOn(run, !demo.keys.empty() || demo.reached > 0 || demo.totalPolls,
           (Steady::now() - run.started) + kAheadCap);
    if (run.replay) {
        // The other server held these lines to the pace; here they are only followed.
        run.lastNext = run.progress.next;
        run.pace.close();
    }
    run.lastBatch = Steady::now();
    return true;
}

std::size_t LiveRuns::playOn(Run& run, bool begin, Nanoseconds clockLimit) {
    const DemoRecording& demo = run.reader.recording();
    if (!run.replay && begin) {
        ReplayLimits limits;
        limits.maxTicks = settings_.tickCap;
        limits.maxPolls = settings_.pollCap;
        run.replay = std::make_unique<LiveReplay>(demo, limits);
    }
    if (!run.replay) return 0;
    const std::vector<DemoKey> keys(demo.keys.begin() + static_cast<std::ptrdiff_t>(run.keysFed),
                                    demo.keys.end());
    run.keysFed = demo.keys.size();
    LiveProgress p = run.replay->feed(keys, demo.reached, demo.totalPolls, clockLimit);
    const std::size_t ended = p.games.size();
    for (LiveGame& g : p.games) run.games.push_back(std::move(g));
    p.games.clear();
    run.progress = p;
    run.rec.skill = p.state.skill;
    run.rec.score = p.state.score;
    run.rec.level = p.state.level;
    return ended;
}

LiveRuns::Reply LiveRuns::list() {
    std::vector<std::shared_ptr<Run>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, run] : runs_) all.push_back(run);
    }
    json runs = json::array();
    const std::string today = utcDate(settings_.now());
    for (const std::shared_ptr<Run>& run : all) {
        std::lock_guard lock(run->mutex);
        if (run->ended) continue;
        runs.push_back({{"id", run->rec.id},
                        {"name", run->rec.name},
                        {"skill", run->rec.skill},
                        {"score", numberJson(run->rec.score)},
                        {"level", numberJson(run->rec.level)},
                        {"started", isoTime(run->rec.startedMs)},
                        {"daily", run->rec.daily ? json(*run->rec.daily) : json(nullptr)},
                        {"ranking", run->ranking},
                        {"watch", "/watch/" + std::to_string(run->rec.id)}});
        if (runs.size() >= static_cast<std::size_t>(kListLimit)) break;
    }
    return Reply{200, {{"runs", runs}}, {}};
}

LiveRuns::Reply LiveRuns::table(int skill, const std::optional<std::string>& date, int limit) {
    const Result<std::vector<RankedGame>> games = store_.liveTable(skill, date, limit);
    if (!games) return Reply{503, {{"error", "the scores cannot be read now"}}, {}};
    // Today's live board is played on one seed for every name: it is told once the day is over.
    const std::string today = utcDate(settings_.now());
    json list = json::array();
    for (const RankedGame& g : games.value()) {
        const bool secret = g.game.daily && *g.game.daily >= today;
        list.push_back({{"id", g.id},
                        {"name", g.name},
                        {"skill", g.game.skill},
                        {"score", numberJson(g.game.score)},
                        {"level", numberJson(g.game.level)},
                        {"ticks", g.game.ticks},
                        {"playedMs", g.game.playedMs},
                        {"display", displayName(g.game)},
                        {"seed", secret ? json(nullptr) : json(g.game.seed)},
                        {"daily", g.game.daily ? json(*g.game.daily) : json(nullptr)},
                        {"submitted", isoTime(g.submittedAt * 1000)},
                        {"rank", g.rank}});
    }
    json body = {{"skill", skill}, {"board", "live"}, {"games", list}};
    if (date) body["date"] = *date;
    return Reply{200, body, {}};
}

Result<std::vector<RankedGame>> LiveRuns::games(int skill, const std::optional<std::string>& date,
                                                int limit) {
    return store_.liveTable(skill, date, limit);
}

std::vector<RunUnderWay> LiveRuns::underWay() {
    std::vector<std::shared_ptr<Run>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, run] : runs_) all.push_back(run);
    }
    std::vector<RunUnderWay> out;
    for (const std::shared_ptr<Run>& run : all) {
        std::lock_guard lock(run->mutex);
        if (run->ended) continue;
        out.push_back({run->rec.id, run->rec.name, run->rec.skill, run->rec.score, run->rec.level,
                       !run->rec.daily});
        if (out.size() >= static_cast<std::size_t>(kListLimit)) break;
    }
    return out;
}

std::shared_ptr<Watcher> LiveRuns::watch(std::int64_t id, const std::string& address,
                                         Reply& refused) {
    const auto refuse = [&](unsigned status, const std::string& why) {
        refused = Reply{status, {{"error", why}}, {}};
        return nullptr;
    };
    std::shared_ptr<Run> found;
    {
        std::lock_guard lock(mutex_);
        const auto it = runs_.find(id);
        if (it != runs_.end()) found = it->second;
    }
    std::optional<RunRecord> rec;
    if (found) {
        std::lock_guard lock(found->mutex);
        rec = found->rec;
    } else {
        const Result<std::optional<RunRecord>> stored = store_.run(id);
        if (!stored) return refuse(503, "the runs cannot be read now");
        rec = stored.value();
    }
    if (!rec) return refuse(404, "no such run");
    if (rec->daily && *rec->daily >= utcDate(settings_.now())) {
        return refuse(403, "a run of the live daily board can be watched once its day is over");
    }
    {
        std::lock_guard lock(mutex_);
        if (watchers_ >= settings_.watchers) {
            refused = Reply{503,
                            {{"error", "too many watchers now; try again later"}},
                            {{"Retry-After", "30"}}};
            return nullptr;
        }
        if (watchersByAddress_[address] >= settings_.watchersPerAddress) {
            refused = Reply{
                429, {{"error", "too many watchers from this address"}}, {{"Retry-After", "30"}}};
            return nullptr;
        }
        ++watchers_;
        ++watchersByAddress_[address];
    }
    auto watcher = std::make_shared<Watcher>(settings_.watcherBuffer);
    watcher->address = address;
    bool live = false;
    if (found) {
        std::lock_guard lock(found->mutex);
        if (!found->ended) {
            std::string text;
            for (const std::string& line : found->lines) text.append(line).append("\n");
            watcher->push(event("start", json({{"run", id}, {"name", found->rec.name}}).dump()));
            if (!text.empty()) watcher->push(event("lines", text));
            found->watchers.push_back(watcher);
            live = true;
        }
    }
    if (!live && shared_ && rec->state != RunState::Ended && !rec->over) {
        // Followed by another server: the lines so far, then what that server tells. The lines
        // are read under the relays' lock, so news of a batch comes before or after, not amid.
        std::lock_guard lock(relayMutex_);
        const Result<std::string> text = store_.lines(id);
        DemoLineReader reader{"line"};
        long count = 0;
        if (text) {
            for (std::size_t at = 0; at < text.value().size(); ++count) {
                const std::size_t end = text.value().find('\n', at);
                (void)reader.take(text.value().substr(at, end - at));
                at = end + 1;
            }
        }
        if (text && !reader.recording().totalPolls) {
            std::shared_ptr<Relay>& relay = relays_[id];
            if (!relay) {
                relay = std::make_shared<Relay>();
                relay->sent = count;
            }
            watcher->push(event("start", json({{"run", id}, {"name", rec->name}}).dump()));
            const Result<std::string>& upTo = text;
            std::string sent;
            {
                // Exactly the lines the relay's watchers have, so the news goes on from there.
                std::size_t at = 0;
                for (long n = 0; n < relay->sent && at < upTo.value().size(); ++n) {
                    at = upTo.value().find('\n', at) + 1;
                }
                sent = upTo.value().substr(0, at);
            }
            if (!sent.empty()) watcher->push(event("lines", sent));
            relay->watchers.push_back(watcher);
            return watcher;
        }
    }
    if (!live) {
        // Over: the lines the database has, then the end.
        const Result<std::string> text = store_.lines(id);
        watcher->push(event("start", json({{"run", id}, {"name", rec->name}}).dump()));
        if (text && !text.value().empty()) watcher->push(event("lines", text.value()));
        const Result<std::optional<RunRecord>> now = store_.run(id);
        json end = {{"run", id}, {"ended", true}};
        if (now && now.value()) {
            end["ranking"] = now.value()->state == RunState::Ended;
            if (!now.value()->reason.empty()) end["reason"] = now.value()->reason;
        }
        watcher->push(event("end", end.dump()));
        watcher->end();
        release(watcher);
    }
    return watcher;
}

void LiveRuns::endStreams() {
    std::vector<std::shared_ptr<Run>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, run] : runs_) all.push_back(run);
    }
    for (const std::shared_ptr<Run>& run : all) {
        std::lock_guard lock(run->mutex);
        for (const std::shared_ptr<Watcher>& w : run->watchers) {
            w->end();
            release(w);
        }
        run->watchers.clear();
    }
    // And those of runs another server follows.
    std::lock_guard lock(relayMutex_);
    for (auto& [id, relay] : relays_) {
        for (const std::shared_ptr<Watcher>& w : relay->watchers) {
            w->end();
            release(w);
        }
    }
    relays_.clear();
}

int LiveRuns::watcherCount() {
    std::lock_guard lock(mutex_);
    return watchers_;
}

void LiveRuns::relayCatchUp(std::int64_t id, Relay& relay) {
    const Result<std::string> text = store_.linesFrom(id, relay.sent + 1);
    if (!text || text.value().empty()) return;
    relay.sent += static_cast<long>(std::count(text.value().begin(), text.value().end(), '\n'));
    push(relay.watchers, event("lines", text.value()));
}

// News from the servers of the database: "lines ID FIRST COUNT", with the lines after a newline
// when they fit, or "end ID" and the run's last state; "" when news may have been missed.
void LiveRuns::heard(const std::string& payload) {
    std::lock_guard lock(relayMutex_);
    if (payload.empty()) {
        for (auto& [id, relay] : relays_) relayCatchUp(id, *relay);
        return;
    }
    const std::size_t newline = payload.find('\n');
    std::istringstream head(payload.substr(0, newline));
    const std::string rest = newline == std::string::npos ? "" : payload.substr(newline + 1);
    std::string kind;
    std::int64_t id = 0;
    head >> kind >> id;
    const auto it = relays_.find(id);
    if (it == relays_.end()) return;
    Relay& relay = *it->second;
    if (kind == "lines") {
        long first = 0, count = 0;
        head >> first >> count;
        if (first > relay.sent + 1 || rest.empty()) {
            // Some news was missed, or the lines did not fit: the database has them.
            relayCatchUp(id, relay);
        } else if (first + count - 1 > relay.sent) {
            std::size_t at = 0;
            for (long n = first; n <= relay.sent && at < rest.size(); ++n) {
                at = rest.find('\n', at) + 1;
            }
            relay.sent = first + count - 1;
            push(relay.watchers, event("lines", rest.substr(at)));
        }
    } else if (kind == "end") {
        relayCatchUp(id, relay);
        push(relay.watchers, event("end", rest));
        for (const std::shared_ptr<Watcher>& w : relay.watchers) {
            w->end();
            release(w);
        }
        relays_.erase(it);
    }
}

// The relays' keep-alive, their watchers that went, and runs whose server is gone: taken over
// here, so that they end by the silence rule if nobody sends their lines.
void LiveRuns::tendRelays(bool comment) {
    std::vector<std::int64_t> ids;
    {
        std::lock_guard lock(relayMutex_);
        for (auto it = relays_.begin(); it != relays_.end();) {
            Relay& relay = *it->second;
            std::vector<std::shared_ptr<Watcher>> kept;
            for (const std::shared_ptr<Watcher>& w : relay.watchers) {
                if (w->dropped()) {
                    release(w);
                } else {
                    kept.push_back(w);
                }
            }
            relay.watchers = std::move(kept);
            if (comment) push(relay.watchers, ": still here\n\n");
            if (relay.watchers.empty()) {
                it = relays_.erase(it);
            } else {
                ids.push_back(it->first);
                ++it;
            }
        }
    }
    for (const std::int64_t id : ids) {
        if (held(id)) continue;
        // Over without a word heard (the news was missed): its watchers here are told.
        if (const Result<std::optional<RunRecord>> stored = store_.run(id);
            stored && stored.value() && stored.value()->over) {
            json end = {{"run", id},
                        {"ended", true},
                        {"ranking", stored.value()->state == RunState::Ended}};
            if (!stored.value()->reason.empty()) end["reason"] = stored.value()->reason;
            heard("end " + std::to_string(id) + "\n" + end.dump());
            continue;
        }
        const Result<RunOwner> owner = store_.claim(id, server_, address_);
        if (owner && owner.value().mine) (void)adopt(id);
    }
}

// A server whose lease lapsed may find, once it renews it, that another server took some of its
// runs over: it lets those go (their watchers here fed by that server's news from then on), so
// that it neither follows nor judges a run it no longer owns.
void LiveRuns::letGoOfTakenRuns() {
    std::vector<std::pair<std::int64_t, std::shared_ptr<Run>>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, run] : runs_) all.emplace_back(id, run);
    }
    for (const auto& [id, run] : all) {
        {
            std::lock_guard lock(run->mutex);
            if (run->ended) continue;
        }
        const Result<std::optional<RunRecord>> stored = store_.run(id);
        if (!stored || !stored.value() || stored.value()->owner == server_) continue;
        disown(id, run);
        std::lock_guard lock(relayMutex_);
        if (const auto it = relays_.find(id); it != relays_.end()) relayCatchUp(id, *it->second);
    }
}

void LiveRuns::housekeeping() {
    Steady::time_point lastComment = Steady::now();
    Steady::time_point lastOwnerCheck = Steady::now();
    Steady::time_point lastRenewed = Steady::now();
    std::unique_lock stop(stopMutex_);
    while (!stopSignal_.wait_for(stop, std::chrono::seconds(1), [&] { return stopping_; })) {
        stop.unlock();
        if (shared_) {
            const Steady::time_point asked = Steady::now();
            if (store_.renewLease(server_)) {
                if (Steady::now() - lastRenewed > kLeaseAtRisk) letGoOfTakenRuns();
                lastRenewed = asked;
            }
        }
        const Steady::time_point now = Steady::now();
        const bool comment = now - lastComment >= settings_.keepAlive;
        if (comment) lastComment = now;
        if (shared_ && (comment || now - lastOwnerCheck >= kOwnerCheck)) {
            lastOwnerCheck = now;
            tendRelays(comment);
        }
        std::vector<std::shared_ptr<Run>> all;
        {
            std::lock_guard lock(mutex_);
            for (auto it = runs_.begin(); it != runs_.end();) {
                std::shared_ptr<Run> run = it->second;
                bool drop = false;
                {
                    std::lock_guard runLock(run->mutex);
                    drop = run->ended && now - run->endedAt > kEndedKept;
                }
                if (drop) {
                    it = runs_.erase(it);
                } else {
                    all.push_back(run);
                    ++it;
                }
            }
        }
        for (const std::shared_ptr<Run>& run : all) {
            std::lock_guard lock(run->mutex);
            if (run->ended) continue;
            const Nanoseconds quiet = now - run->lastBatch;
            if (run->stopped) {
                if (run->stoppedThisGame + quiet > settings_.stopsPerGame) {
                    markUnranked(*run, "the game stood still for more than " +
                                           limitText(settings_.stopsPerGame));
                    finishRun(*run);
                }
            } else if (quiet > settings_.silence) {
                // Silent here, but another server of the database may have the run's lines.
                const Result<std::optional<RunRecord>> stored = store_.run(run->rec.id);
                if (stored && stored.value() && stored.value()->state != RunState::Playing) {
                    // Ended there: this copy goes, its watchers told.
                    run->ended = true;
                    run->endedAt = now;
                    json end = {{"run", run->rec.id},
                                {"ended", true},
                                {"ranking", stored.value()->state == RunState::Ended}};
                    if (!stored.value()->reason.empty()) end["reason"] = stored.value()->reason;
                    push(run->watchers, event("end", end.dump()));
                    for (const std::shared_ptr<Watcher>& w : run->watchers) {
                        w->end();
                        release(w);
                    }
                    run->watchers.clear();
                    run->replay.reset();
                } else if (!(stored && stored.value() &&
                             stored.value()->lines > static_cast<long>(run->lines.size()) &&
                             catchUp(*run))) {
                    markUnranked(*run, "no line came for " +
                                           std::to_string(settings_.silence.count()) + " s");
                    finishRun(*run);
                }
            }
            if (!run->ended && comment) push(run->watchers, ": still here\n\n");
        }
        stop.lock();
    }
}

}  // namespace dunvik::scores
