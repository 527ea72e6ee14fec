// The score server's routes: each parses, checks and answers, and every refusal says why. The
// HTTP side is libmicrohttpd's event loop: a few threads serve every connection, so a busy table
// costs no thread a client, and a submission waits for its replay off the loop.
#include "server/score_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "console/clock.h"
#include "console/daily.h"
#include "console/whole_number.h"
#include "server/live_runs.h"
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
constexpr const char* kJson = "application/json";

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
            {"speed", g.game.speed},
            {"daily", g.game.daily ? json(*g.game.daily) : json(nullptr)},
            {"submitted", isoTime(g.submittedAt)},
            {"rank", g.rank},
            {"dailyRank", g.dailyRank ? json(*g.dailyRank) : json(nullptr)},
            {"demo", demoPath(g.id)},
            {"watch", watchPath(g.id)}};
}

// What a request is answered: a body in memory, or an open file sent as it stands.
struct Answer {
    unsigned status = 200;
    std::string body;
    std::string type = kJson;
    std::vector<std::pair<std::string, std::string>> headers;
    int file = -1;
    std::uint64_t fileSize = 0;
    std::shared_ptr<Watcher> stream;  // an event stream, sent as its events come
};

Answer jsonAnswer(unsigned status, const json& body) {
    Answer a;
    a.status = status;
    a.body = body.dump() + "\n";
    return a;
}

Answer refusal(unsigned status, const std::string& reason) {
    return jsonAnswer(status, {{"error", reason}});
}

// Why the database failed, for the log: once a second at most, so that the requests of an outage
// do not fill it.
void logStoreFailure(const std::string& detail) {
    static std::atomic<std::int64_t> lastSecond{0};
    static std::atomic<long> unlogged{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = lastSecond.load();
    if (now == last || !lastSecond.compare_exchange_strong(last, now)) {
        ++unlogged;
        return;
    }
    const long more = unlogged.exchange(0);
    std::fprintf(stderr, "dunvik-scores: %s", detail.c_str());
    if (more > 0) std::fprintf(stderr, " (and %ld more failures before)", more);
    std::fputc('\n', stderr);
}

// The database could not be reached or refused: the client is told so in a line, the log is told
// why (a libpq message names the database's host or socket, which is no client's business).
Answer unreachable(const std::string& detail) {
    logStoreFailure(detail);
    Answer a = refusal(503, "the database cannot be reached now; nothing was changed");
    a.headers.emplace_back("Retry-After", std::to_string(kStoreRetrySeconds));
    return a;
}

// A submission's answer: 201 when it ranked something new, 200 when every game was ranked before.
Answer rankedAnswer(const std::string& demoHash, const StoredSubmission& stored) {
    json games = json::array();
    for (const RankedGame& g : stored.games) games.push_back(gameJson(g));
    const bool added = stored.newGames > 0;
    return jsonAnswer(added ? 201 : 200, {{"stored", added}, {"demo", demoHash}, {"games", games}});
}

Answer textAnswer(std::string body, std::string type) {
    Answer a;
    a.body = std::move(body);
    a.type = std::move(type);
    return a;
}

// The id in /api/games/ID, or nothing when it is no id a game could have.
std::optional<std::int64_t> idOf(std::string_view digits) {
    const std::optional<long> id = wholeNumber(digits, 1, std::numeric_limits<long>::max());
    if (!id) return std::nullopt;
    return *id;
}

// The page's files by their endings; anything else goes as bytes.
const char* fileType(std::string_view path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
    };
    for (const auto& [ending, type] : kTypes) {
        if (path.ends_with(ending)) return type;
    }
    return "application/octet-stream";
}

// A file of the page's folder by its path under /play/. No part of the path may climb out of
// the folder or name a hidden file.
Answer pageFile(const std::string& root, std::string_view rest) {
    std::string path(rest);
    if (path.empty() || path.back() == '/') path += "index.html";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (part.empty() || part.front() == '.' || part.find('\0') != std::string_view::npos) {
            return refusal(404, "nothing here");
        }
        start = end + 1;
    }
    const int fd = open((root + "/" + path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        return refusal(404, "nothing here");
    }
    Answer a;
    a.type = fileType(path);
    a.file = fd;
    a.fileSize = static_cast<std::uint64_t>(st.st_size);
    return a;
}

// The cores this process may run on: as many threads answer requests.
int coresToRunOn() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// What the HTTP library says while it starts: why it could not, if it could not. Once it
// runs, what it would say is of clients' bad requests, which are answered, not logged: a flood
// of them must not fill the log.
void logHttpError(void* starting, const char* format, va_list args) {
    if (!static_cast<std::atomic<bool>*>(starting)->load()) return;
    std::fputs("dunvik-scores: ", stderr);
    std::vfprintf(stderr, format, args);
}

// What a request is while it is read, waits for its replay and is answered.
struct Request {
    std::string uri;  // as sent, query and all
    bool started = false;
    std::string method;
    std::string path;
    std::string body;
    bool tooLarge = false;
    bool underWay = false;    // a submission whose head came before the stop: it is answered
    bool submitting = false;  // a thread of its own is replaying the demo
    std::optional<Answer> answer;
};

// One client connection, as the watch over slow clients sees it.
struct Link {
    enum Phase { Waiting, Body, Answering, Closing };
    MHD_socket fd = MHD_INVALID_SOCKET;
    std::string key;  // its count of connections by address; empty when not counted
    std::atomic<int> phase{Waiting};
    // Since when it waits for the phase to end, in steady-clock nanoseconds.
    std::atomic<std::int64_t> since{0};
};

std::int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The answer to a connection over its address's cap, written before any request of it is read,
// as there is no slot to read one in.
constexpr const char kTooManyConnections[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
    "Content-Length: 51\r\nRetry-After: 5\r\nConnection: close\r\n\r\n"
    "{\"error\":\"too many connections from this address\"}\n";

}  // namespace

struct ScoreServer::Impl {
    Impl(ScoreStore& store, Verifier& verifier, ServerSettings settings)
        : store(store),
          verifier(verifier),
          settings(std::move(settings)),
          limiter(this->settings.submissionsPerMinute),
          proxiedLimiter(this->settings.proxiedRequestsPerMinute) {}

    ~Impl() {
        if (listenSocket >= 0) close(listenSocket);
    }

    ScoreStore& store;
    Verifier& verifier;
    ServerSettings settings;
    RateLimiter limiter;
    RateLimiter proxiedLimiter;
    int listenSocket = -1;
    int connectionLimit = 0;

    // Every open connection, watched for requests that come too slowly, and their count by
    // client address.
    std::mutex linksMutex;
    std::unordered_set<Link*> links;
    std::unordered_map<std::string, int> perAddress;
    void opened(MHD_Connection* connection, void** context);
    void closed(Link* link);
    // Each daemon's wake for its loop, set before the loops start and only read after.
    std::unordered_map<MHD_Daemon*, int> wakes;
    void wake(MHD_Daemon* daemon) {
        if (const auto it = wakes.find(daemon); it != wakes.end()) eventfd_write(it->second, 1);
    }
    // Closes the connections past their deadlines; under a flood of connections, the oldest
    // waiting ones too, so that a share of the slots stays free for the table's readers.
    void closeLate();

    std::mutex stateMutex;
    std::condition_variable changed;
    bool stopping = false;
    int submissions = 0;  // submissions being read, replayed or answered
    int replaying = 0;    // those of them waiting for their replay

    // Answers of /api/scores kept while the store says nothing changed.
    struct Cached {
        std::int64_t version;
        std::string body;
    };
    std::shared_mutex cacheMutex;
    std::map<std::string, Cached> cache;
    // The store's version costs a few system calls a read: it is read again after any write of
    // this server's, and otherwise at most every kVersionAge, so that another process's change
    // (--remove, another server on the same file) shows within that.
    static constexpr std::chrono::milliseconds kVersionAge{50};
    std::atomic<std::int64_t> writes{0};
    std::mutex versionMutex;
    std::int64_t versionWrites = -1;
    std::int64_t versionReadAt = 0;
    std::optional<std::int64_t> lastVersion;
    std::optional<std::int64_t> tablesVersion() {
        const std::int64_t now = steadyNow();
        const std::int64_t written = writes;
        std::lock_guard lock(versionMutex);
        if (written != versionWrites ||
            now - versionReadAt > std::chrono::nanoseconds(kVersionAge).count()) {
            lastVersion = store.version();
            versionWrites = written;
            versionReadAt = now;
        }
        return lastVersion;
    }

    using Param = std::function<std::optional<std::string>(const char*)>;
    struct Submitter {
        std::string address;
        std::string forwardedFor;
        std::string name;
    };

    // Event streams open now; each is ended before the server stops.
    std::atomic<int> streams{0};

    MHD_Result access(MHD_Connection* connection, Request& request, const char* upload,
                      std::size_t* uploadSize);
    std::optional<Answer> refuseHead(MHD_Connection* connection);
    Answer liveRoute(MHD_Connection* connection, const Request& request);
    Answer route(MHD_Connection* connection, const Request& request);
    bool startSubmission(MHD_Connection* connection, Request& request);
    Answer submit(const Submitter& from, const std::string& body);
    long submissionWait(const std::string& address);
    Answer scores(const Param& param);
    Answer oneGame(std::int64_t id);
    Answer oneDemo(std::int64_t id);
    Answer tables();
};

namespace {

std::optional<std::string> argument(MHD_Connection* connection, const char* key) {
    const char* value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, key);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string header(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string peerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "";
    char host[NI_MAXHOST];
    const socklen_t size =
        info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (getnameinfo(info->client_addr, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return "";
    }
    return host;
}

// A watcher's stream as the HTTP library reads it: what waits is sent, and with nothing waiting
// the connection is suspended until the run has more.
struct Stream {
    std::shared_ptr<Watcher> watcher;
    MHD_Connection* connection;
    std::atomic<int>* open;
};

MHD_Response* streamResponse(MHD_Connection* connection, std::shared_ptr<Watcher> watcher,
                             std::atomic<int>* open, std::function<void(MHD_Daemon*)> wakeLoop) {
    auto* stream = new Stream{std::move(watcher), connection, open};
    // The loop waits in its poll: a resumed stream wakes it, or its lines would wait there.
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
    MHD_Daemon* daemon = info == nullptr ? nullptr : info->daemon;
    stream->watcher->setResume([connection, daemon, wakeLoop = std::move(wakeLoop)] {
        MHD_resume_connection(connection);
        if (wakeLoop) wakeLoop(daemon);
    });
    const MHD_ContentReaderCallback read = [](void* cls, std::uint64_t, char* buf,
                                              std::size_t max) -> ssize_t {
        auto* s = static_cast<Stream*>(cls);
        std::size_t n = 0;
        switch (s->watcher->next(buf, max, n, [s] { MHD_suspend_connection(s->connection); })) {
            case Watcher::Next::Data:
                return static_cast<ssize_t>(n);
            case Watcher::Next::Wait:
                return 0;
            case Watcher::Next::End:
                break;
        }
        return MHD_CONTENT_READER_END_OF_STREAM;
    };
    const MHD_ContentReaderFreeCallback done = [](void* cls) {
        auto* s = static_cast<Stream*>(cls);
        s->watcher->gone();
        --*s->open;
        delete s;
    };
    ++*open;
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, read, stream, done);
    if (response == nullptr) done(stream);
    return response;
}

MHD_Result send(MHD_Connection* connection, const std::string& path, Answer answer,
                std::atomic<int>* streams = nullptr,
                std::function<void(MHD_Daemon*)> wakeLoop = {}) {
    MHD_Response* response =
        answer.stream && streams != nullptr
            ? streamResponse(connection, std::move(answer.stream), streams, std::move(wakeLoop))
        : answer.file >= 0 ? MHD_create_response_from_fd(answer.fileSize, answer.file)
                           : MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                                             MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        if (answer.file >= 0) close(answer.file);
        return MHD_NO;
    }
    const bool play = path.starts_with("/play");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type.c_str());
    MHD_add_response_header(response, "Content-Security-Policy",
                            play ? kPlayPolicy : kTablesPolicy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "same-origin");
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return queued;
}

Link* linkOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<Link*>(info->socket_context);
}

// The request's X-Forwarded-For as one list, however many header lines it came in: a proxy that
// adds a line of its own puts it after the client's.
std::string forwardedFor(MHD_Connection* connection) {
    std::string all;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            if (strcasecmp(key, "X-Forwarded-For") == 0 && value != nullptr) {
                auto& list = *static_cast<std::string*>(cls);
                if (!list.empty()) list += ", ";
                list += value;
            }
            return MHD_YES;
        },
        &all);
    return all;
}

}  // namespace

std::optional<Answer> ScoreServer::Impl::refuseHead(MHD_Connection* connection) {
    // Two ways to tell where a body ends, or two lengths, are read one way here and maybe
    // another by a proxy in front: a request smuggled past it. The connection cannot be read on.
    struct Framing {
        int lengths = 0;
        bool differ = false;
        bool chunked = false;
        std::string length;
    } framing;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            auto& f = *static_cast<Framing*>(cls);
            const std::string v = value == nullptr ? "" : value;
            if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
                if (f.lengths++ > 0 && v != f.length) f.differ = true;
                f.length = v;
            } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
                f.chunked = true;
            }
            return MHD_YES;
        },
        &framing);
    if (framing.lengths > 0 && framing.chunked) {
        return refusal(400, "a request has Content-Length or Transfer-Encoding, not both");
    }
    if (framing.differ) return refusal(400, "a request has one Content-Length, not two");
    // A trusted proxy's connections are not capped; its clients are held to a rate each.
    const std::string peer = peerAddress(connection);
    if (settings.proxiedRequestsPerMinute > 0 &&
        std::find(settings.trustedProxies.begin(), settings.trustedProxies.end(), peer) !=
            settings.trustedProxies.end()) {
        const std::string client =
            clientAddress(peer, forwardedFor(connection), settings.trustedProxies);
        if (const long wait = proxiedLimiter.secondsToWait(client); wait > 0) {
            Answer a = refusal(429, "too many requests from this address; try again in " +
                                        std::to_string(wait) + " s");
            a.headers.emplace_back("Retry-After", std::to_string(wait));
            return a;
        }
    }
    return std::nullopt;
}

MHD_Result ScoreServer::Impl::access(MHD_Connection* connection, Request& request,
                                     const char* upload, std::size_t* uploadSize) {
    const bool submission = request.method == "POST" && request.path == "/api/games";
    const bool runLines = request.method == "POST" && request.path.starts_with("/api/runs/") &&
                          request.path.ends_with("/lines");
    if (*uploadSize > 0) {
        // The body of anything but a submission is read and dropped; a submission's is kept
        // up to the cap, past which it is only read to its end, to be refused whole.
        if ((submission || runLines) && !request.tooLarge) {
            if (request.body.size() + *uploadSize > kMaxUploadBytes) {
                request.tooLarge = true;
                std::string().swap(request.body);
            } else {
                request.body.append(upload, *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (Link* link = linkOf(connection)) link->phase = Link::Answering;
    if (request.answer) return send(connection, request.path, std::move(*request.answer));
    if (request.submitting) return MHD_YES;  // woken with no answer yet
    if (submission && !request.tooLarge && startSubmission(connection, request)) {
        return MHD_YES;
    }
    if (request.answer) return send(connection, request.path, std::move(*request.answer));
    Answer answer;
    try {
        answer = route(connection, request);
    } catch (const std::exception&) {
        answer = refusal(500, "the server failed to answer");
    }
    return send(connection, request.path, std::move(answer), &streams,
                [this](MHD_Daemon* daemon) { wake(daemon); });
}

Answer ScoreServer::Impl::liveRoute(MHD_Connection* connection, const Request& request) {
    LiveRuns& live = *settings.live;
    const std::string& path = request.path;
    const auto reply = [](LiveRuns::Reply r) {
        Answer a = jsonAnswer(r.status, r.body);
        a.headers = std::move(r.headers);
        return a;
    };
    const std::string address =
        clientAddress(peerAddress(connection), forwardedFor(connection), settings.trustedProxies);
    const bool reading = request.method == "GET" || request.method == "HEAD";
    if (path == "/api/runs") {
        if (request.method == "POST") {
            return reply(live.start(argument(connection, "name").value_or(""),
                                    argument(connection, "daily").value_or("") == "1", address));
        }
        if (!reading) {
            Answer a = refusal(405, "runs are listed with GET and started with POST");
            a.headers.emplace_back("Allow", "GET, HEAD, POST");
            return a;
        }
        return reply(live.list());
    }
    std::string_view rest = path;
    const bool watchPage = rest.starts_with("/watch/");
    rest.remove_prefix(watchPage ? std::strlen("/watch/") : std::strlen("/api/runs/"));
    const std::size_t slash = rest.find('/');
    const std::optional<std::int64_t> id = idOf(rest.substr(0, slash));
    const std::string_view what = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (!id || (watchPage && !what.empty())) return refusal(404, "no such run");
    if (what == "/lines") {
        if (request.method != "POST") {
            Answer a = refusal(405, "lines are sent with POST");
            a.headers.emplace_back("Allow", "POST");
            return a;
        }
        if (request.tooLarge) {
            return refusal(413, "a batch is at most " + std::to_string(kMaxUploadBytes) + " bytes");
        }
        return reply(live.takeLines(*id, argument(connection, "from").value_or(""),
                                    header(connection, "Authorization"), request.body,
                                    !header(connection, "X-Dunvik-Forwarded").empty()));
    }
    if (!reading) {
        Answer a = refusal(405, "this is read with GET");
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    if (watchPage) {
        if (!settings.webRoot.empty()) {
            Answer a = textAnswer("", "text/plain");
            a.status = 302;
            a.headers.emplace_back("Location", "/play/?live=" + std::to_string(*id));
            return a;
        }
        return textAnswer(
            "This run is watched with: dunvik --watch URL/" + std::to_string(*id) + "\n",
            "text/plain; charset=utf-8");
    }
    if (what == "/stream") {
        LiveRuns::Reply refused;
        std::shared_ptr<Watcher> watcher = live.watch(*id, address, refused);
        if (!watcher) return reply(std::move(refused));
        Answer a;
        a.type = "text/event-stream";
        a.stream = std::move(watcher);
        // Sent as it comes, through any proxy on the way.
        a.headers.emplace_back("Cache-Control", "no-cache");
        a.headers.emplace_back("X-Accel-Buffering", "no");
        return a;
    }
    return refusal(404, "nothing here");
}

Answer ScoreServer::Impl::route(MHD_Connection* connection, const Request& request) {
    const std::string& path = request.path;
    const bool reading = request.method == "GET" || request.method == "HEAD";
    if (settings.live != nullptr &&
        (path == "/api/runs" || path.starts_with("/api/runs/") || path.starts_with("/watch/"))) {
        return liveRoute(connection, request);
    }
    if (path == "/api/games") {
        if (request.method != "POST") {
            Answer a = refusal(405, "a game is submitted with POST");
            a.headers.emplace_back("Allow", "POST");
            return a;
        }
        if (request.tooLarge) {
            return refusal(413, "the demo is larger than " + std::to_string(kMaxUploadBytes) +
                                    " bytes, more than any game needs");
        }
        return refusal(503, "the server is stopping; try again soon");
    }
    if (!reading) {
        Answer a = refusal(405, "this is read with GET");
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    if (path == "/api/scores") {
        return scores([connection](const char* key) { return argument(connection, key); });
    }
    if (path.starts_with("/api/games/")) {
        std::string_view rest = std::string_view(path).substr(std::strlen("/api/games/"));
        const bool demo = rest.size() > std::strlen("/demo") && rest.ends_with("/demo");
        if (demo) rest.remove_suffix(std::strlen("/demo"));
        const std::optional<std::int64_t> id = idOf(rest);
        if (!id)
            return refusal(
                404, rest.find('/') == std::string_view::npos ? "no such game" : "nothing here");
        return demo ? oneDemo(*id) : oneGame(*id);
    }
    // The game's page asks this to learn that it may offer to submit its games here.
    if (path == "/api/server") {
        return jsonAnswer(200, {{"server", "dunvik-scores"}, {"submit", "/api/games"}});
    }
    if (path == "/") return tables();
    if (path == "/tables.css") return textAnswer(tablesStyle(), "text/css");
    if (!settings.webRoot.empty() && path == "/play") {
        // The page's own files are named from /play/.
        const std::size_t query = request.uri.find('?');
        Answer a = textAnswer("", "text/plain");
        a.status = 301;
        a.headers.emplace_back(
            "Location", "/play/" + (query == std::string::npos ? "" : request.uri.substr(query)));
        return a;
    }
    if (!settings.webRoot.empty() && path.starts_with("/play/")) {
        return pageFile(settings.webRoot, std::string_view(path).substr(std::strlen("/play/")));
    }
    return refusal(404, "nothing here");
}

bool ScoreServer::Impl::startSubmission(MHD_Connection* connection, Request& request) {
    Submitter from{peerAddress(connection), forwardedFor(connection),
                   argument(connection, "name").value_or("")};
    {
        std::lock_guard lock(stateMutex);
        if (!request.underWay) return false;
        if (replaying >= settings.submissionsAtOnce) {
            Answer busy = refusal(503, "too many submissions are waiting for their replay");
            busy.headers.emplace_back("Retry-After", std::to_string(kBusyRetrySeconds));
            request.answer = std::move(busy);
            return false;
        }
        ++replaying;
    }
    request.submitting = true;
    MHD_suspend_connection(connection);
    std::thread([this, connection, &request, from = std::move(from)] {
        Answer answer;
        try {
            answer = submit(from, request.body);
        } catch (const std::exception&) {
            answer = refusal(500, "the server failed to answer");
        }
        request.answer = std::move(answer);
        // The request is the loop's again from here on; it counts as under way until its
        // answer has gone.
        // The connection may be gone as soon as it is resumed: its daemon is taken first.
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
        MHD_Daemon* daemon = info == nullptr ? nullptr : info->daemon;
        MHD_resume_connection(connection);
        wake(daemon);
    }).detach();
    return true;
}

long ScoreServer::Impl::submissionWait(const std::string& address) {
    if (settings.submissionsPerMinute <= 0) return 0;
    // Servers sharing a database count in it, so that the limit is one limit for all of them;
    // if it cannot count now, this server counts alone.
    const std::int64_t now = settings.now();
    const std::optional<Result<long>> shared = store.countSubmission(address, now / 60);
    if (!shared || !*shared) return limiter.secondsToWait(address);
    if (shared->value() <= settings.submissionsPerMinute) return 0;
    return 60 - now % 60;
}

Answer ScoreServer::Impl::submit(const Submitter& from, const std::string& body) {
    const std::string address =
        clientAddress(from.address, from.forwardedFor, settings.trustedProxies);
    if (const long wait = submissionWait(address); wait > 0) {
        Answer a = refusal(429, "too many submissions from this address; try again in " +
                                    std::to_string(wait) + " s");
        a.headers.emplace_back("Retry-After", std::to_string(wait));
        return a;
    }
    Result<Upload> upload = parseUpload(from.name, body);
    if (!upload) return refusal(400, upload.reason());
    // A demo stored before is answered from the store, without a replay.
    const Result<std::optional<StoredSubmission>> known = store.storedDemo(upload.value().hash);
    if (!known) return unreachable(known.reason());
    if (known.value()) return rankedAnswer(upload.value().hash, *known.value());
    const Verification v = verifier.verify(body);
    switch (v.verdict) {
        case Verdict::Verified:
            break;
        case Verdict::Refused:
            return refusal(400, v.reason);
        case Verdict::OverLimit:
            return refusal(422, v.reason);
        case Verdict::Busy: {
            Answer a = refusal(503, v.reason);
            a.headers.emplace_back("Retry-After", std::to_string(kBusyRetrySeconds));
            return a;
        }
        case Verdict::Failed:
            return refusal(500, v.reason);
    }
    if (v.games.empty())
        return refusal(422, "no game in the demo reached game over; nothing to rank");
    Submission s;
    s.name = upload.value().name;
    s.demoHash = upload.value().hash;
    s.demo = body;
    s.submittedAt = settings.now();
    const std::optional<std::string> daily = dailyBoardOf(upload.value().demo, s.submittedAt);
    for (VerifiedGame g : v.games) {
        g.daily = daily;
        s.games.push_back(std::move(g));
    }
    const Result<StoredSubmission> stored = store.submit(s);
    ++writes;
    if (!stored) return unreachable(stored.reason());
    return rankedAnswer(s.demoHash, stored.value());
}

Answer ScoreServer::Impl::scores(const Param& param) {
    TableQuery q;
    const std::optional<long> skill = wholeNumber(param("skill").value_or(""), 1, 3);
    if (!skill) return refusal(400, "skill is 1, 2 or 3");
    q.skill = static_cast<int>(*skill);
    const std::string board = param("board").value_or("all");
    if (board == "live" && settings.live != nullptr) {
        const std::optional<std::string> date = param("date");
        if (date && !dayNumber(*date)) return refusal(400, "date is a day as YYYY-MM-DD");
        std::optional<long> limit = kDefaultLimit;
        if (const std::optional<std::string> text = param("limit")) {
            limit = wholeNumber(*text, 1, kMaxLimit);
            if (!limit) {
                return refusal(400,
                               "limit is a whole number from 1 to " + std::to_string(kMaxLimit));
            }
        }
        LiveRuns::Reply r = settings.live->table(q.skill, date, static_cast<int>(*limit));
        return jsonAnswer(r.status, r.body);
    }
    if (board != "all" && board != "daily") return refusal(400, "board is all, daily or live");
    q.board = board == "daily" ? Board::Daily : Board::AllTime;
    if (q.board == Board::Daily) {
        q.date = param("date").value_or(utcDate(settings.now()));
        if (!dayNumber(q.date)) return refusal(400, "date is a day as YYYY-MM-DD");
    }
    if (const std::optional<std::string> text = param("speed")) {
        const std::optional<long> speed = wholeNumber(*text, kMinSpeedPercent, kMaxSpeedPercent);
        if (!speed) {
            return refusal(400, "speed is a whole number from " + std::to_string(kMinSpeedPercent) +
                                    " to " + std::to_string(kMaxSpeedPercent));
        }
        q.speed = static_cast<int>(*speed);
    }
    q.limit = kDefaultLimit;
    if (const std::optional<std::string> text = param("limit")) {
        const std::optional<long> limit = wholeNumber(*text, 1, kMaxLimit);
        if (!limit) {
            return refusal(400, "limit is a whole number from 1 to " + std::to_string(kMaxLimit));
        }
        q.limit = static_cast<int>(*limit);
    }

    const std::string key = std::to_string(q.skill) + " " + board + " " + q.date + " " +
                            std::to_string(q.limit) + " " + std::to_string(q.speed);
    // The version is read before the table, so a table never passes for newer than it is.
    const std::optional<std::int64_t> version = tablesVersion();
    if (version) {
        std::shared_lock lock(cacheMutex);
        const auto it = cache.find(key);
        if (it != cache.end() && it->second.version == *version) {
            return textAnswer(it->second.body, kJson);
        }
    }
    const Result<std::vector<RankedGame>> games = store.table(q);
    if (!games) return unreachable(games.reason());
    json list = json::array();
    for (const RankedGame& g : games.value()) list.push_back(gameJson(g));
    json body = {{"skill", q.skill}, {"board", board}, {"speed", q.speed}, {"games", list}};
    if (q.board == Board::Daily) body["date"] = q.date;
    std::string text = body.dump() + "\n";
    if (version) {
        std::unique_lock lock(cacheMutex);
        // Only the newest answers are kept: the set of queries is small, and stale ones go.
        if (cache.size() > 1000) cache.clear();
        cache[key] = {*version, text};
    }
    return textAnswer(std::move(text), kJson);
}

Answer ScoreServer::Impl::oneGame(std::int64_t id) {
    const Result<std::optional<RankedGame>> g = store.game(id);
    if (!g) return unreachable(g.reason());
    if (!g.value()) return refusal(404, "no such game");
    return jsonAnswer(200, gameJson(*g.value()));
}

Answer ScoreServer::Impl::oneDemo(std::int64_t id) {
    const Result<std::optional<std::string>> demo = store.demo(id);
    if (!demo) return unreachable(demo.reason());
    if (!demo.value()) return refusal(404, "no such game");
    Answer a = textAnswer(*demo.value(), "text/plain; charset=utf-8");
    a.headers.emplace_back("Content-Disposition",
                           "attachment; filename=\"dunvik-" + std::to_string(id) + ".demo\"");
    return a;
}

Answer ScoreServer::Impl::tables() {
    const std::string today = utcDate(settings.now());
    std::vector<SkillTables> all;
    for (int skill = 1; skill <= 3; ++skill) {
        SkillTables t;
        t.skill = skill;
        const Result<std::vector<RankedGame>> allTime =
            store.table({skill, Board::AllTime, "", kDefaultLimit});
        const Result<std::vector<RankedGame>> day =
            store.table({skill, Board::Daily, today, kDefaultLimit});
        const Result<std::vector<RankedGame>> otherSpeeds =
            store.table({skill, Board::AllTime, "", kDefaultLimit, kOtherSpeeds});
        if (!allTime || !day || !otherSpeeds) {
            logStoreFailure((!allTime ? allTime : !day ? day : otherSpeeds).reason());
            Answer a =
                textAnswer("The database cannot be reached now.\n", "text/plain; charset=utf-8");
            a.status = 503;
            return a;
        }
        t.allTime = allTime.value();
        t.today = day.value();
        t.otherSpeeds = otherSpeeds.value();
        if (settings.live != nullptr) {
            const Result<std::vector<RankedGame>> live =
                settings.live->games(skill, std::nullopt, kDefaultLimit);
            if (live) t.live = live.value();
            const Result<std::vector<RankedGame>> liveToday =
                settings.live->games(skill, today, kDefaultLimit);
            if (liveToday) t.liveToday = liveToday.value();
        }
        all.push_back(std::move(t));
    }
    return textAnswer(tablesPage(all, today, !settings.webRoot.empty(),
                                 settings.live != nullptr ? settings.live->underWay()
                                                          : std::vector<RunUnderWay>{}),
                      "text/html; charset=utf-8");
}

ScoreServer::ScoreServer(ScoreStore& store, Verifier& verifier, ServerSettings settings)
    : impl_(std::make_unique<Impl>(store, verifier, std::move(settings))) {}

ScoreServer::~ScoreServer() = default;

int ScoreServer::bind(const std::string& host, int port, std::string* why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        error != 0) {
        if (why != nullptr) *why = gai_strerror(error);
        return -1;
    }
    int fd = -1;
    int error = 0;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // A port whose old connections are still closing may be taken again; one that a server
        // listens on may not (no SO_REUSEPORT: two servers would answer by turns).
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        if (why != nullptr) *why = std::strerror(error);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    if (impl_->listenSocket >= 0) close(impl_->listenSocket);
    impl_->listenSocket = fd;
    return bound.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

void ScoreServer::Impl::opened(MHD_Connection* connection, void** context) {
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* from =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (fd == nullptr) return;
    auto link = std::make_unique<Link>();
    link->fd = fd->connect_fd;
    link->since = steadyNow();
    const std::string peer = peerAddress(connection);
    const bool proxy = std::find(settings.trustedProxies.begin(), settings.trustedProxies.end(),
                                 peer) != settings.trustedProxies.end();
    std::lock_guard lock(linksMutex);
    if (!proxy && settings.connectionsPerAddress > 0) {
        link->key = connectionKey(from == nullptr ? nullptr : from->client_addr);
        int& count = perAddress[link->key];
        if (count >= settings.connectionsPerAddress) {
            // Said and closed at once: the library ends the connection at its next read.
            (void)!::send(link->fd, kTooManyConnections, sizeof kTooManyConnections - 1,
                          MSG_NOSIGNAL | MSG_DONTWAIT);
            shutdown(link->fd, SHUT_RDWR);
            return;
        }
        ++count;
    }
    *context = link.get();
    links.insert(link.release());
}

void ScoreServer::Impl::closed(Link* link) {
    if (link == nullptr) return;
    {
        // Under the lock, so that the watch never shuts a socket the library has closed.
        std::lock_guard lock(linksMutex);
        links.erase(link);
        if (!link->key.empty()) {
            const auto it = perAddress.find(link->key);
            if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
        }
    }
    delete link;
}

void ScoreServer::Impl::closeLate() {
    const std::int64_t now = steadyNow();
    const std::int64_t head = std::chrono::nanoseconds(settings.headDeadline).count();
    const std::int64_t body = std::chrono::nanoseconds(settings.bodyDeadline).count();
    std::lock_guard lock(linksMutex);
    std::vector<Link*> waiting;
    std::size_t open = 0;
    for (Link* link : links) {
        const int phase = link->phase;
        if (phase == Link::Closing) continue;
        const std::int64_t waited = now - link->since;
        if ((phase == Link::Waiting && waited > head) || (phase == Link::Body && waited > body)) {
            link->phase = Link::Closing;
            shutdown(link->fd, SHUT_RDWR);
            continue;
        }
        ++open;
        if (phase == Link::Waiting) waiting.push_back(link);
    }
    const std::size_t room = static_cast<std::size_t>(connectionLimit) * 3 / 4;
    if (open <= room) return;
    std::sort(waiting.begin(), waiting.end(),
              [](const Link* a, const Link* b) { return a->since < b->since; });
    for (Link* link : waiting) {
        if (open <= room) break;
        link->phase = Link::Closing;
        shutdown(link->fd, SHUT_RDWR);
        --open;
    }
}

namespace {

// As many connections as the file limit leaves room for beside the store's, the replays' and
// the page's own files.
int connectionsAllowed() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 1000;
    return static_cast<int>(std::clamp<rlim_t>(files.rlim_cur, 256, 1'000'000)) - 128;
}

}  // namespace

bool ScoreServer::listen() {
    Impl& impl = *impl_;
    if (impl.listenSocket < 0) return false;
    const unsigned threads =
        static_cast<unsigned>(impl.settings.threads > 0 ? impl.settings.threads : coresToRunOn());
    impl.connectionLimit =
        impl.settings.connectionLimit > 0 ? impl.settings.connectionLimit : connectionsAllowed();
    const MHD_AccessHandlerCallback handler =
        [](void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
           const char* upload, std::size_t* uploadSize, void** state) -> MHD_Result {
        auto& request = *static_cast<Request*>(*state);
        Impl& impl = *static_cast<Impl*>(cls);
        if (!request.started) {
            // The headers are in. The answer waits for the body, even an empty one: answered
            // before it, the connection would be closed after the answer.
            request.started = true;
            request.method = method;
            request.path = url;
            if (Link* link = linkOf(connection)) {
                link->since = steadyNow();
                link->phase = Link::Body;
            }
            // A submission is under way from its head on: a stop waits for its answer.
            if (request.method == "POST" && request.path == "/api/games") {
                std::lock_guard lock(impl.stateMutex);
                if (!impl.stopping) {
                    request.underWay = true;
                    ++impl.submissions;
                }
            }
            if (std::optional<Answer> refused = impl.refuseHead(connection)) {
                refused->headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
                return send(connection, request.path, std::move(*refused));
            }
            return MHD_YES;
        }
        return impl.access(connection, request, upload, uploadSize);
    };
    // Called with the request line, before anything else of the request.
    const auto requestLine = [](void*, const char* uri, MHD_Connection*) -> void* {
        auto* request = new Request;
        request->uri = uri;
        return request;
    };
    const MHD_RequestCompletedCallback completed = [](void* cls, MHD_Connection* connection,
                                                      void** state, MHD_RequestTerminationCode) {
        const auto* request = static_cast<Request*>(*state);
        Impl& impl = *static_cast<Impl*>(cls);
        if (request != nullptr && request->underWay) {
            std::lock_guard lock(impl.stateMutex);
            --impl.submissions;
            if (request->submitting) --impl.replaying;
            impl.changed.notify_all();
        }
        delete request;
        *state = nullptr;
        // The next request's head is waited for from now: an idle keep-alive connection has
        // as long as a new one.
        if (Link* link = linkOf(connection)) {
            link->since = steadyNow();
            if (link->phase != Link::Closing) link->phase = Link::Waiting;
        }
    };
    const MHD_NotifyConnectionCallback connectionNotice = [](void* cls, MHD_Connection* connection,
                                                             void** context,
                                                             MHD_ConnectionNotificationCode code) {
        Impl& impl = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            impl.opened(connection, context);
        } else {
            impl.closed(static_cast<Link*>(*context));
            *context = nullptr;
        }
    };
    // A daemon for each thread, each running its own loop over one shared listening socket.
    // The loop is this file's, not the library's: the library's own waits again with its full
    // timeout after a wait that filled its buffer of events, so a burst of exactly as many
    // ready connections as its buffer holds (128, 256, ...) stalls every one of them until that
    // timeout ends. Here every wait is a poll of the library's epoll set, and the library then
    // only takes what is ready.
    std::atomic<bool> starting{true};
    std::vector<MHD_Daemon*> daemons;
    const unsigned perThread =
        static_cast<unsigned>(std::max(1, impl.connectionLimit / static_cast<int>(threads)));
    for (unsigned i = 0; i < threads; ++i) {
        MHD_Daemon* daemon = MHD_start_daemon(
            MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
            handler, &impl, MHD_OPTION_EXTERNAL_LOGGER, logHttpError, &starting,
            MHD_OPTION_LISTEN_SOCKET, impl.listenSocket, MHD_OPTION_CONNECTION_LIMIT, perThread,
            MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(impl.settings.readTimeout.count()),
            MHD_OPTION_NOTIFY_COMPLETED, completed, &impl, MHD_OPTION_NOTIFY_CONNECTION,
            connectionNotice, &impl, MHD_OPTION_URI_LOG_CALLBACK,
            static_cast<void* (*)(void*, const char*, MHD_Connection*)>(requestLine), nullptr,
            MHD_OPTION_END);
        if (daemon == nullptr) break;
        daemons.push_back(daemon);
    }
    starting = false;
    if (daemons.size() != threads) {
        for (MHD_Daemon* d : daemons) MHD_stop_daemon(d);
        return false;
    }
    // The socket is the daemons' now.
    const int listening = impl.listenSocket;
    impl.listenSocket = -1;
    // The library run so has no way of its own to be woken: a resumed connection, or the end,
    // wakes its loop through an event of this file's.
    for (MHD_Daemon* daemon : daemons) impl.wakes[daemon] = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> loopsRun{true};
    std::vector<std::thread> loops;
    for (MHD_Daemon* daemon : daemons) {
        loops.emplace_back([daemon, &impl, &loopsRun] {
            const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
            pollfd ready[] = {{info->epoll_fd, POLLIN, 0}, {impl.wakes.at(daemon), POLLIN, 0}};
            while (loopsRun) {
                MHD_UNSIGNED_LONG_LONG wait = 1000;
                if (MHD_get_timeout(daemon, &wait) != MHD_YES || wait > 1000) wait = 1000;
                if (poll(ready, 2, static_cast<int>(wait)) > 0 && ready[1].revents != 0) {
                    eventfd_t ignored = 0;
                    eventfd_read(ready[1].fd, &ignored);
                }
                MHD_run(daemon);
            }
        });
    }
    std::thread watch([&impl, &loopsRun] {
        while (loopsRun) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            impl.closeLate();
        }
    });
    std::unique_lock lock(impl.stateMutex);
    impl.changed.wait(lock, [&] { return impl.stopping; });
    // No new connection; the submissions under way are answered before the connections close.
    for (MHD_Daemon* daemon : daemons) MHD_quiesce_daemon(daemon);
    impl.changed.wait(lock, [&] { return impl.submissions == 0; });
    lock.unlock();
    // The library may not stop with a connection suspended: every stream ends first, while the
    // loops still run to send their last lines.
    if (impl.settings.live != nullptr) impl.settings.live->endStreams();
    for (int i = 0; i < 200 && impl.streams > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loopsRun = false;
    for (const auto& [daemon, fd] : impl.wakes) eventfd_write(fd, 1);
    for (std::thread& loop : loops) loop.join();
    for (const auto& [daemon, fd] : impl.wakes) close(fd);
    watch.join();
    for (MHD_Daemon* daemon : daemons) MHD_stop_daemon(daemon);
    close(listening);
    return true;
}

void ScoreServer::stop() {
    std::lock_guard lock(impl_->stateMutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
}

std::string connectionKey(const sockaddr* address) {
    if (address == nullptr) return "";
    if (address->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(address);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
        in6_addr net = a->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&net)) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, net.s6_addr + 12, text, sizeof text);
            return text;
        }
        std::memset(net.s6_addr + 8, 0, 8);
        char text[INET6_ADDRSTRLEN] = "";
        inet_ntop(AF_INET6, &net, text, sizeof text);
        return std::string(text) + "/64";
    }
    return "";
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
