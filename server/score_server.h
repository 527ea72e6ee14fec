// The HTTP side of the score server: parse, check, answer. The store keeps the tables and the
// verifier replays demos; this layer only joins them.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/rate_limit.h"
#include "server/score_store.h"
#include "server/verify.h"

namespace dunvik::scores {

class LiveRuns;

inline constexpr const char* kDefaultHost = "127.0.0.1";
inline constexpr int kDefaultPort = 8090;

struct ServerSettings {
    // A client that stops sending for this long is dropped, so slow clients cannot hold the
    // server's connections open.
    std::chrono::seconds readTimeout{5};
    // A request's head (its request line and headers) must be in this long after the connection
    // opened or its last answer went, however steadily it trickles in; a keep-alive connection
    // idle for as long is closed.
    std::chrono::milliseconds headDeadline{5000};
    // A request's body must be in this long after its head.
    std::chrono::milliseconds bodyDeadline{60000};
    // Connections open at once, for the whole server; 0 for what its file limit allows.
    int connectionLimit = 0;
    // Connections one client may hold at once (an IPv6 client by its /64); a trusted proxy is
    // not limited so.
    int connectionsPerAddress = 32;
    // Requests a minute a client behind a trusted proxy may make, counted by its forwarded
    // address, as a proxy's connections are not capped; 0 for no limit.
    int proxiedRequestsPerMinute = 600;
    // Submissions an address may make a minute: enough for a player, not for a flood.
    int submissionsPerMinute = 6;
    // Threads reading and answering requests, each serving many connections at once; 0 for one
    // a core this process may run on. A submission waits for its replay on a thread of its own.
    int threads = 0;
    // Submissions waiting for their replay at once; past this the answer is 503.
    int submissionsAtOnce = 256;
    // The folder of the game's page, served under /play/; empty for none.
    std::string webRoot;
    // Proxies in front of the server: a request from one of these addresses counts against the
    // address its X-Forwarded-For header ends with (the one the proxy saw). Anyone else's header
    // is ignored, so no client picks its own address.
    std::vector<std::string> trustedProxies;
    // The runs followed as they are played (/api/runs, /watch/); none when null.
    LiveRuns* live = nullptr;
    // The time of day, for the daily board (UTC).
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

class ScoreServer {
public:
    ScoreServer(ScoreStore& store, Verifier& verifier, ServerSettings settings);
    ~ScoreServer();
    ScoreServer(const ScoreServer&) = delete;
    ScoreServer& operator=(const ScoreServer&) = delete;

    // Binds to the address; port 0 picks a free one. Returns the port, or -1 and why in `why`.
    int bind(const std::string& host, int port, std::string* why = nullptr);
    // Answers until stop(); false when it could not.
    bool listen();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The address a request counts against: the peer's, or behind a trusted proxy the last address
// of its X-Forwarded-For header.
std::string clientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// What a client's connections are counted by: an IPv4 address, an IPv6 one by its /64 (a host is
// given a whole /64 and may pick any address in it).
std::string connectionKey(const sockaddr* address);

// The --listen value "HOST:PORT", "HOST" or ":PORT".
struct ListenAddress {
    std::string host = kDefaultHost;
    int port = kDefaultPort;
};
Result<ListenAddress> parseListenAddress(const std::string& text);

}  // namespace dunvik::scores
