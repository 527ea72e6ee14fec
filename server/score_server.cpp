// The score server's routes: each parses, checks and answers, and every refusal says why.
#include "server/score_server.h"
#include "console/whole_number.h"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "console/daily.h"
#include "server/tables_page.h"
#include "server/upload.h"

namespace dunvik::scores {

namespace {

using nlohmann::json;

// The server's pages load nothing but their own style sheet; the API answers load nothing.
const char* const kTablesPolicy =
    "default-src 'none'; style-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// The game's page: its own script and WebAssembly, its inline style, and fetches (demos to
// watch, games to submit) from this server only.
const char* const kPlayPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
    "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// How long a client is asked to wait when the queue is full or the database cannot be written.
constexpr int kBusyRetrySeconds = 5;
constexpr int kStoreRetrySeconds = 30;
constexpr int kDefaultLimit = 10;
constexpr int kMaxLimit = 100;
constexpr std::size_t kKeepAliveRequests = 10000;

std::string isoTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

json number(double value) {
    if (std::floor(value) == value && std::fabs(value) < 1e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

json gameJson(const RankedGame& g) {
    return {{"id", g.id},
            {"name", g.name},
            {"skill", g.game.skill},
            {"score", number(g.game.score)},
            {"level", number(g.game.level)},
            {"ticks", g.game.ticks},
            {"playedMs", g.game.playedMs},
            {"display", displayName(g.game)},
            {"seed", g.game.seed},
            {"daily", g.game.daily ? json(*g.game.daily) : json(nullptr)},
            {"submitted", isoTime(g.submittedAt)},
            {"rank", g.rank},
            {"dailyRank", g.dailyRank ? json(*g.dailyRank) : json(nullptr)},
            {"demo", demoPath(g.id)},
            {"watch", watchPath(g.id)}};
}

void answerJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump() + "\n", "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& reason) {
    answerJson(res, status, {{"error", reason}});
}

std::optional<std::int64_t> idOf(const httplib::Request& req) {
    const std::optional<long> id =
        wholeNumber(req.matches[1].str(), 1, std::numeric_limits<long>::max());
    if (!id) return std::nullopt;
    return *id;
}

}  // namespace

struct ScoreServer::Impl {
    Impl(ScoreStore& store, Verifier& verifier, ServerSettings settings)
        : store(store),
          verifier(verifier),
          settings(std::move(settings)),
          limiter(this->settings.submissionsPerMinute) {}

    ScoreStore& store;
    Verifier& verifier;
    ServerSettings settings;
    RateLimiter limiter;
    httplib::Server http;

    // Answers of /api/scores kept while the store says nothing changed.
    struct Cached {
        std::int64_t version;
        std::string body;
    };
    std::shared_mutex cacheMutex;
    std::map<std::string, Cached> cache;

    void routes();
    void submit(const httplib::Request& req, httplib::Response& res);
    void scores(const httplib::Request& req, httplib::Response& res);
    void oneGame(const httplib::Request& req, httplib::Response& res);
    void oneDemo(const httplib::Request& req, httplib::Response& res);
    void tables(httplib::Response& res);
};

void ScoreServer::Impl::routes() {
    http.new_task_queue = [this] {
        return new httplib::ThreadPool(static_cast<std::size_t>(settings.threads));
    };
    http.set_payload_max_length(kMaxUploadBytes);
    http.set_read_timeout(settings.readTimeout);
    http.set_write_timeout(settings.readTimeout);
    http.set_keep_alive_timeout(settings.readTimeout.count());
    // A client keeps its connection for many requests: a new one each few costs more than the
    // answer.
    http.set_keep_alive_max_count(kKeepAliveRequests);
    // An answer goes out in more than one write; without this the second waits for the
    // client's delayed acknowledgement of the first, some 40 ms.
    http.set_tcp_nodelay(true);

    http.Post("/api/games", [this](const auto& req, auto& res) { submit(req, res); });
    http.Get("/api/scores", [this](const auto& req, auto& res) { scores(req, res); });
    http.Get(R"(/api/games/(\d+))", [this](const auto& req, auto& res) { oneGame(req, res); });
    http.Get(R"(/api/games/(\d+)/demo)", [this](const auto& req, auto& res) { oneDemo(req, res); });
    // The game's page asks this to learn that it may offer to submit its games here.
    http.Get("/api/server", [](const auto&, auto& res) {
        answerJson(res, 200, {{"server", "dunvik-scores"}, {"submit", "/api/games"}});
    });
    http.Get("/", [this](const auto&, auto& res) { tables(res); });
    http.Get("/tables.css",
             [](const auto&, auto& res) { res.set_content(tablesStyle(), "text/css"); });
    if (!settings.webRoot.empty()) {
        http.set_mount_point("/play/", settings.webRoot);
        http.set_file_extension_and_mimetype_mapping("wasm", "application/wasm");
    }

    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        if (res.status == 413) {
            // The HTTP library also takes a body sent as a form for one, and caps it far lower.
            refuse(res, 413,
                   "the demo is larger than " + std::to_string(kMaxUploadBytes) +
                       " bytes, more than any game needs, or was not sent as text/plain");
        } else if (res.status == 404) {
            refuse(res, 404, "nothing here");
        } else {
            refuse(res, res.status, "the request was refused (" + std::to_string(res.status) + ")");
        }
    });
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            refuse(res, 500, "the server failed to answer");
        });
    http.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        const bool play = req.path.rfind("/play", 0) == 0;
        res.set_header("Content-Security-Policy", play ? kPlayPolicy : kTablesPolicy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "same-origin");
    });
}

void ScoreServer::Impl::submit(const httplib::Request& req, httplib::Response& res) {
    const std::string address = clientAddress(
        req.remote_addr, req.get_header_value("X-Forwarded-For"), settings.trustedProxies);
    if (const long wait = limiter.secondsToWait(address); wait > 0) {
        res.set_header("Retry-After", std::to_string(wait));
        refuse(
            res, 429,
            "too many submissions from this address; try again in " + std::to_string(wait) + " s");
        return;
    }
    Result<Upload> upload = parseUpload(req.get_param_value("name"), req.body);
    if (!upload) {
        refuse(res, 400, upload.reason());
        return;
    }
    const Verification v = verifier.verify(req.body);
    switch (v.verdict) {
        case Verdict::Verified:
            break;
        case Verdict::Refused:
            refuse(res, 400, v.reason);
            return;
        case Verdict::OverLimit:
            refuse(res, 422, v.reason);
            return;
        case Verdict::Busy:
            res.set_header("Retry-After", std::to_string(kBusyRetrySeconds));
            refuse(res, 503, v.reason);
            return;
        case Verdict::Failed:
            refuse(res, 500, v.reason);
            return;
    }
    if (v.games.empty()) {
        refuse(res, 422, "no game in the demo reached game over; nothing to rank");
        return;
    }
    Submission s;
    s.name = upload.value().name;
    s.demoHash = upload.value().hash;
    s.demo = req.body;
    s.submittedAt = settings.now();
    const std::optional<std::string> daily = dailyBoardOf(upload.value().demo, s.submittedAt);
    for (VerifiedGame g : v.games) {
        g.seed = upload.value().demo.seed;
        g.daily = daily;
        g.fingerprint = gameFingerprint(upload.value().demo, s.games.size(), g);
        s.games.push_back(std::move(g));
    }
    const Result<StoredSubmission> stored = store.submit(s);
    if (!stored) {
        res.set_header("Retry-After", std::to_string(kStoreRetrySeconds));
        refuse(res, 503,
               "the scores cannot be written now, nothing was ranked (" + stored.reason() + ")");
        return;
    }
    json games = json::array();
    for (const RankedGame& g : stored.value().games) games.push_back(gameJson(g));
    // 201 when this submission ranked something new; 200 when every game was ranked before.
    const bool added = stored.value().newGames > 0;
    answerJson(res, added ? 201 : 200, {{"stored", added}, {"demo", s.demoHash}, {"games", games}});
}

void ScoreServer::Impl::scores(const httplib::Request& req, httplib::Response& res) {
    TableQuery q;
    const std::optional<long> skill = wholeNumber(req.get_param_value("skill"), 1, 3);
    if (!skill) {
        refuse(res, 400, "skill is 1, 2 or 3");
        return;
    }
    q.skill = static_cast<int>(*skill);
    const std::string board = req.has_param("board") ? req.get_param_value("board") : "all";
    if (board != "all" && board != "daily") {
        refuse(res, 400, "board is all or daily");
        return;
    }
    q.board = board == "daily" ? Board::Daily : Board::AllTime;
    if (q.board == Board::Daily) {
        q.date = req.has_param("date") ? req.get_param_value("date") : utcDate(settings.now());
        if (!dayNumber(q.date)) {
            refuse(res, 400, "date is a day as YYYY-MM-DD");
            return;
        }
    }
    if (req.has_param("limit")) {
        const std::optional<long> limit = wholeNumber(req.get_param_value("limit"), 1, kMaxLimit);
        if (!limit) {
            refuse(res, 400, "limit is a whole number from 1 to " + std::to_string(kMaxLimit));
            return;
        }
        q.limit = static_cast<int>(*limit);
    } else {
        q.limit = kDefaultLimit;
    }

    const std::string key =
        std::to_string(q.skill) + " " + board + " " + q.date + " " + std::to_string(q.limit);
    // The version is read before the table, so a table never passes for newer than it is.
    const std::optional<std::int64_t> version = store.version();
    if (version) {
        std::shared_lock lock(cacheMutex);
        const auto it = cache.find(key);
        if (it != cache.end() && it->second.version == *version) {
            res.set_content(it->second.body, "application/json");
            return;
        }
    }
    const Result<std::vector<RankedGame>> games = store.table(q);
    if (!games) {
        refuse(res, 503, "the scores cannot be read now (" + games.reason() + ")");
        return;
    }
    json list = json::array();
    for (const RankedGame& g : games.value()) list.push_back(gameJson(g));
    json body = {{"skill", q.skill}, {"board", board}, {"games", list}};
    if (q.board == Board::Daily) body["date"] = q.date;
    const std::string text = body.dump() + "\n";
    if (version) {
        std::unique_lock lock(cacheMutex);
        // Only the newest answers are kept: the set of queries is small, and stale ones go.
        if (cache.size() > 1000) cache.clear();
        cache[key] = {*version, text};
    }
    res.set_content(text, "application/json");
}

void ScoreServer::Impl::oneGame(const httplib::Request& req, httplib::Response& res) {
    const std::optional<std::int64_t> id = idOf(req);
    const Result<std::optional<RankedGame>> g = id ? store.game(*id) : std::optional<RankedGame>();
    if (!g) {
        refuse(res, 503, "the scores cannot be read now (" + g.reason() + ")");
    } else if (!g.value()) {
        refuse(res, 404, "no such game");
    } else {
        answerJson(res, 200, gameJson(*g.value()));
    }
}

void ScoreServer::Impl::oneDemo(const httplib::Request& req, httplib::Response& res) {
    const std::optional<std::int64_t> id = idOf(req);
    const Result<std::optional<std::string>> demo =
        id ? store.demo(*id) : std::optional<std::string>();
    if (!demo) {
        refuse(res, 503, "the scores cannot be read now (" + demo.reason() + ")");
    } else if (!demo.value()) {
        refuse(res, 404, "no such game");
    } else {
        res.set_header("Content-Disposition",
                       "attachment; filename=\"dunvik-" + std::to_string(*id) + ".demo\"");
        res.set_content(*demo.value(), "text/plain; charset=utf-8");
    }
}

void ScoreServer::Impl::tables(httplib::Response& res) {
    const std::string today = utcDate(settings.now());
    std::vector<SkillTables> all;
    for (int skill = 1; skill <= 3; ++skill) {
        SkillTables t;
        t.skill = skill;
        const Result<std::vector<RankedGame>> allTime =
            store.table({skill, Board::AllTime, "", kDefaultLimit});
        const Result<std::vector<RankedGame>> day =
            store.table({skill, Board::Daily, today, kDefaultLimit});
        if (!allTime || !day) {
            res.status = 503;
            res.set_content("The scores cannot be read now.\n", "text/plain");
            return;
        }
        t.allTime = allTime.value();
        t.today = day.value();
        all.push_back(std::move(t));
    }
    res.set_content(tablesPage(all, today, !settings.webRoot.empty()), "text/html; charset=utf-8");
}

ScoreServer::ScoreServer(ScoreStore& store, Verifier& verifier, ServerSettings settings)
    : impl_(std::make_unique<Impl>(store, verifier, std::move(settings))) {
    impl_->routes();
}

ScoreServer::~ScoreServer() = default;

// The HTTP library shares a port with any other server on it (SO_REUSEPORT): two score servers
// on one port would answer by turns from two databases. A server that answers a connection on
// the port holds it already. (A plain bind would also refuse a port whose old connections are
// still closing.)
bool portIsFree(const std::string& host, int port) {
    const std::string target = host == "0.0.0.0" ? "127.0.0.1" : host == "::" ? "::1" : host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(target.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return true;
    }
    bool free = true;
    const int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd >= 0) {
        free = ::connect(fd, found->ai_addr, found->ai_addrlen) != 0;
        close(fd);
    }
    freeaddrinfo(found);
    return free;
}

int ScoreServer::bind(const std::string& host, int port) {
    if (port == 0) return impl_->http.bind_to_any_port(host);
    if (!portIsFree(host, port)) return -1;
    return impl_->http.bind_to_port(host, port) ? port : -1;
}

bool ScoreServer::listen() {
    return impl_->http.listen_after_bind();
}

void ScoreServer::stop() {
    impl_->http.stop();
}

std::string clientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
    if (forwardedFor.empty() ||
        std::find(trustedProxies.begin(), trustedProxies.end(), peer) == trustedProxies.end()) {
        return peer;
    }
    // The proxy appends the address it saw; what comes before may be anyone's claim.
    const std::size_t comma = forwardedFor.rfind(',');
    std::string last = comma == std::string::npos ? forwardedFor : forwardedFor.substr(comma + 1);
    const std::size_t start = last.find_first_not_of(' ');
    const std::size_t end = last.find_last_not_of(' ');
    return start == std::string::npos ? peer : last.substr(start, end - start + 1);
}

Result<ListenAddress> parseListenAddress(const std::string& text) {
    ListenAddress a;
    const std::size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (!host.empty()) a.host = host;
    if (colon != std::string::npos) {
        const std::optional<long> port = wholeNumber(text.substr(colon + 1), 0, 65535);
        if (!port)
            return Failure{"--listen takes HOST:PORT with a port from 0 (any free one) to 65535"};
        a.port = static_cast<int>(*port);
    }
    if (a.host.empty()) return Failure{"--listen takes HOST:PORT"};
    return a;
}

}  // namespace dunvik::scores
