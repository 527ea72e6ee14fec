// The score server over HTTP on 127.0.0.1: what a submission is answered, what the tables show,
// and every refusal with its status and reason.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "console/daily.h"
#include "server/rate_limit.h"
#include "server/score_server.h"
#include "server/sqlite_store.h"
#include "server/upload.h"
#include "tests/server/server_fixture.h"

namespace dunvik::scores {
namespace {

using nlohmann::json;
using testing::botDemo;
using testing::ScratchFolder;

const std::time_t kNoon21 = 1'797'854'400;  // 2026-12-21 12:00:00 UTC

std::string percentEncoded(const std::string& text) {
    std::string out;
    char hex[4];
    for (const unsigned char c : text) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// Settings for a test: no limit on submissions unless the test sets one.
ServerSettings unlimited() {
    ServerSettings settings;
    settings.submissionsPerMinute = 0;
    return settings;
}

// A server on a free port, with its own SQLite file and the replay in this process.
class Running {
public:
    explicit Running(ServerSettings settings = unlimited(), VerifyLimits limits = {},
                     int busyMilliseconds = kSqliteBusyMilliseconds, Verifier* verifier = nullptr)
        : verifier_(limits) {
        Result<std::unique_ptr<ScoreStore>> store =
            openSqliteStore(folder_.file("scores.db"), busyMilliseconds);
        EXPECT_TRUE(store) << store.reason();
        store_ = std::move(store.value());
        settings.now = [] { return kNoon21; };
        server_ = std::make_unique<ScoreServer>(
            *store_, verifier != nullptr ? *verifier : verifier_, settings);
        port_ = server_->bind("127.0.0.1", 0);
        thread_ = std::thread([this] { server_->listen(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // Wait until it answers.
        for (int i = 0; i < 200 && !client_->Get("/api/server"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Running() { stop(); }
    void stop() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    httplib::Result post(const std::string& name, const std::string& demo) {
        return client_->Post(("/api/games?name=" + percentEncoded(name)).c_str(), demo,
                             "text/plain");
    }
    httplib::Result get(const std::string& path) { return client_->Get(path.c_str()); }
    int port() const { return port_; }
    std::string dbPath() const { return folder_.file("scores.db"); }

private:
    ScratchFolder folder_;
    std::unique_ptr<ScoreStore> store_;
    LocalVerifier verifier_;
    std::unique_ptr<ScoreServer> server_;
    int port_ = 0;
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
};

json body(const httplib::Result& r) {
    return json::parse(r->body);
}

// A socket to the server, for what an HTTP client library would not send.
int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Sends a request and reads one answer, head and body; empty when the server hung up first.
std::string ask(int fd, const std::string& request) {
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string text;
    char buffer[4096];
    std::size_t head = std::string::npos;
    const auto more = [&] {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        return n > 0;
    };
    while ((head = text.find("\r\n\r\n")) == std::string::npos) {
        if (!more()) return "";
    }
    std::string lower = text.substr(0, head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t length = lower.find("content-length: ");
    const std::size_t size =
        length == std::string::npos ? 0 : std::stoul(lower.substr(length + 16));
    while (text.size() < head + 4 + size) {
        if (!more()) return "";
    }
    return text;
}

std::string ask(const Running& server, const std::string& request) {
    const int fd = connectTo(server.port());
    std::string answer = ask(fd, request);
    close(fd);
    return answer;
}

std::string getRequest(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// A demo of several finished games (the bot loses its lives within these ticks).
const std::string& finishedGames() {
    static const std::string demo = botDemo(11, 4000);
    return demo;
}

TEST(ScoreServerTest, ASubmissionRanksEveryFinishedGameAsItsReplayShows) {
    Running server;
    const Result<DemoRecording> recording = parseDemo(finishedGames(), "demo");
    ASSERT_TRUE(recording);
    const HeadlessRun replay = replayHeadless(recording.value());
    ASSERT_FALSE(replay.games.empty());

    const httplib::Result r = server.post("ann", finishedGames());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    const json answer = body(r);
    EXPECT_TRUE(answer["stored"].get<bool>());
    ASSERT_EQ(answer["games"].size(), replay.games.size());
    for (std::size_t i = 0; i < replay.games.size(); ++i) {
        const json& g = answer["games"][i];
        EXPECT_EQ(g["score"].get<double>(), replay.games[i].score);
        EXPECT_EQ(g["skill"].get<int>(), replay.games[i].skill);
        EXPECT_EQ(g["seed"].get<int>(), 11);
        EXPECT_EQ(g["name"], "ann");
        EXPECT_GE(g["rank"].get<int>(), 1);
        EXPECT_TRUE(g["daily"].is_null());

        // The game, its demo and its place on its table.
        const std::string id = std::to_string(g["id"].get<long>());
        const httplib::Result one = server.get("/api/games/" + id);
        ASSERT_TRUE(one);
        EXPECT_EQ(body(one)["score"], g["score"]);
        const httplib::Result demo = server.get("/api/games/" + id + "/demo");
        ASSERT_TRUE(demo);
        EXPECT_EQ(demo->body, finishedGames());
        const httplib::Result table =
            server.get("/api/scores?skill=" + std::to_string(g["skill"].get<int>()) + "&limit=100");
        ASSERT_TRUE(table);
        bool listed = false;
        const json rows = body(table)["games"];
        for (const json& row : rows) listed = listed || row["id"] == g["id"];
        EXPECT_TRUE(listed) << table->body;
    }

    // The same demo again is stored once, and answered with the same games.
    const httplib::Result again = server.post("bob", finishedGames());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_FALSE(body(again)["stored"].get<bool>());
    EXPECT_EQ(body(again)["games"][0]["name"], "ann");
}

TEST(ScoreServerTest, TodaysGameRanksOnTheDailyBoard) {
    Running server;
    const std::string date = utcDate(kNoon21);
    std::string demo = botDemo(dailySeed(date), 4000);
    demo.insert(demo.find('\n', demo.find("seed ")) + 1, "daily " + date + "\n");
    const httplib::Result r = server.post("ann", demo);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    const json g = body(r)["games"][0];
    EXPECT_EQ(g["daily"], date);
    EXPECT_GE(g["dailyRank"].get<int>(), 1);
    const std::string skill = std::to_string(g["skill"].get<int>());
    const httplib::Result today = server.get("/api/scores?board=daily&skill=" + skill);
    ASSERT_TRUE(today);
    EXPECT_EQ(body(today)["date"], date);
    EXPECT_FALSE(body(today)["games"].empty());
    const httplib::Result other =
        server.get("/api/scores?board=daily&date=2026-12-01&skill=" + skill);
    ASSERT_TRUE(other);
    EXPECT_TRUE(body(other)["games"].empty());
}

TEST(ScoreServerTest, BadRequestsAreRefusedWithTheirReason) {
    VerifyLimits limits;
    limits.tickCap = 500;  // less than the bot's games take
    Running server(unlimited(), limits);
    const std::string noGameOver = "DUNVIK-DEMO 1\nseed 5\nk 1 59\nk 2 31\nend 40 exit\n";
    struct Case {
        const char* what;
        std::string name;
        std::string demo;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"no name", "", noGameOver, 400, "name"},
        {"a long name", std::string(17, 'a'), noGameOver, 400, "16"},
        {"a control character", "a\tb", noGameOver, 400, "printable"},
        {"a damaged line", "ann", "DUNVIK-DEMO 1\nseed 5\nk 2 59\nk 1 59\n", 400, "demo:4:"},
        {"not a demo", "ann", "<html>", 400, "demo:1:"},
        {"too large", "ann", std::string(kMaxUploadBytes + 1, 'x'), 413, "larger"},
        // Exactly at the cap is read whole and judged as a demo.
        {"exactly at the cap", "ann", std::string(kMaxUploadBytes, 'x'), 400, "demo:1:"},
        {"no game over", "ann", noGameOver, 422, "game over"},
        {"past the tick cap", "ann", finishedGames(), 422, "tick"},
    };
    for (const Case& c : cases) {
        const httplib::Result r = server.post(c.name, c.demo);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_NE(body(r)["error"].get<std::string>().find(c.reason), std::string::npos)
            << c.what << ": " << r->body;
    }
    for (const char* query :
         {"/api/scores", "/api/scores?skill=4", "/api/scores?skill=1&board=week",
          "/api/scores?skill=1&board=daily&date=2026-13-01", "/api/scores?skill=1&limit=0",
          "/api/scores?skill=1&limit=x", "/api/scores?skill=1&limit=101",
          "/api/scores?skill=1&limit=1000"}) {
        const httplib::Result r = server.get(query);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << query;
    }
    for (const char* query : {"/api/scores?skill=1&limit=1", "/api/scores?skill=1&limit=100"}) {
        EXPECT_EQ(server.get(query)->status, 200) << query;
    }
    for (const char* path :
         {"/api/games/1", "/api/games/1/demo", "/api/games/99999999999999999999"}) {
        const httplib::Result r = server.get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
    // Nothing above was ranked.
    const httplib::Result table = server.get("/api/scores?skill=1");
    ASSERT_TRUE(table);
    EXPECT_TRUE(body(table)["games"].empty());
}

TEST(ScoreServerTest, AnAddressSubmittingTooOftenIsToldWhenToComeBack) {
    ServerSettings settings;
    settings.submissionsPerMinute = 2;
    Running server(settings);
    const std::string demo = "DUNVIK-DEMO 1\nseed 5\nend 4 exit\n";
    EXPECT_NE(server.post("ann", demo)->status, 429);
    EXPECT_NE(server.post("ann", demo)->status, 429);
    const httplib::Result third = server.post("ann", demo);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 429);
    const int wait = std::atoi(third->get_header_value("Retry-After").c_str());
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 30);
    // Reading the tables is not limited.
    EXPECT_EQ(server.get("/api/scores?skill=1")->status, 200);
}

TEST(ScoreServerTest, OnlyATrustedProxyNamesTheClient) {
    const std::vector<std::string> proxies = {"10.0.0.1"};
    struct Case {
        const char* peer;
        const char* forwarded;
        const char* counted;
    };
    const Case cases[] = {
        {"10.0.0.1", "203.0.113.7", "203.0.113.7"},
        {"10.0.0.1", "1.1.1.1, 203.0.113.7",
         "203.0.113.7"},  // the client's own claim, then the proxy's
        {"10.0.0.1", "", "10.0.0.1"},
        {"198.51.100.2", "203.0.113.7",
         "198.51.100.2"},  // not a proxy: its header is nobody's word
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clientAddress(c.peer, c.forwarded, proxies), c.counted)
            << c.peer << " " << c.forwarded;
    }
}

TEST(ScoreServerTest, ADatabaseThatCannotBeWrittenRefusesAndLosesNothing) {
    Running server(unlimited(), {}, 100);
    ASSERT_EQ(server.post("ann", finishedGames())->status, 201);
    const std::string before = server.get("/api/scores?skill=1&limit=100")->body;

    // Another connection holds the database's write lock.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(server.dbPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string second = botDemo(12, 4000);
    const httplib::Result refused = server.post("bob", second);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << refused->body;
    EXPECT_FALSE(refused->get_header_value("Retry-After").empty());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(server.get("/api/scores?skill=1&limit=100")->body, before);
    EXPECT_EQ(server.post("bob", second)->status, 201);
}

TEST(ScoreServerTest, OneConnectionCarriesRequestAfterRequest) {
    Running server;
    const int fd = connectTo(server.port());
    struct Step {
        std::string request;
        const char* status;
    };
    const Step steps[] = {
        {getRequest("/api/server"), "HTTP/1.1 200"},
        {"POST /api/games?name= HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nDUNVIK",
         "HTTP/1.1 400"},
        {getRequest("/api/scores?skill=1"), "HTTP/1.1 200"},
        {getRequest("/nothing"), "HTTP/1.1 404"},
        {getRequest("/api/server"), "HTTP/1.1 200"},
    };
    for (const Step& step : steps) {
        const std::string answer = ask(fd, step.request);
        EXPECT_EQ(answer.rfind(step.status, 0), 0u) << step.request << "\n" << answer;
    }
    close(fd);
}

TEST(ScoreServerTest, EachPathTakesOnlyItsOwnMethods) {
    Running server;
    struct Case {
        std::string request;
        const char* status;
        const char* allow;
    };
    const Case cases[] = {
        {"DELETE /api/games/1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405", "GET, HEAD"},
        {"POST /api/scores?skill=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 405", "GET, HEAD"},
        {getRequest("/api/games"), "HTTP/1.1 405", "POST"},
        {"HEAD /api/scores?skill=1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200", nullptr},
        // A header line the server cannot read: refused, and nothing of it kept.
        {"GET /api/server HTTP/1.1\r\nHost: x\r\nno colon\r\n\r\n", "HTTP/1.1 400", nullptr},
    };
    for (const Case& c : cases) {
        const int fd = connectTo(server.port());
        EXPECT_EQ(send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.request.size()));
        // The head is all there is of a HEAD answer, so it is read as it comes.
        std::string answer;
        char buffer[4096];
        ssize_t n = 0;
        while (answer.find("\r\n\r\n") == std::string::npos &&
               (n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request << "\n" << answer;
        if (c.allow != nullptr) {
            EXPECT_NE(answer.find(std::string("Allow: ") + c.allow + "\r\n"), std::string::npos)
                << c.request << "\n"
                << answer;
        }
    }
}

// Holds each demo until let go, then replays it here: a replay as long as the test wants.
class HeldVerifier : public Verifier {
public:
    Verification verify(const std::string& demoText) override {
        std::unique_lock lock(mutex_);
        ++holding_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        lock.unlock();
        return local_.verify(demoText);
    }
    bool waitUntilHolding(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    bool released_ = false;
    LocalVerifier local_;
};

TEST(ScoreServerTest, TheTablesAnswerWhileASubmissionWaitsForItsReplay) {
    ServerSettings settings = unlimited();
    settings.threads = 1;
    settings.submissionsAtOnce = 1;
    HeldVerifier held;
    Running server(settings, {}, kSqliteBusyMilliseconds, &held);
    int status = 0;
    std::thread submitter([&] {
        httplib::Client http("127.0.0.1", server.port());
        http.set_read_timeout(std::chrono::seconds(30));
        const httplib::Result r = http.Post("/api/games?name=ann", finishedGames(), "text/plain");
        status = r ? r->status : -1;
    });
    // However the test ends, the replay is let go and the submission ends.
    struct LetGo {
        HeldVerifier& held;
        std::thread& submitter;
        ~LetGo() {
            held.release();
            if (submitter.joinable()) submitter.join();
        }
    } letGo{held, submitter};
    ASSERT_TRUE(held.waitUntilHolding(1)) << "the submission never reached its replay";
    // The server's one thread answers the tables meanwhile.
    const httplib::Result table = server.get("/api/scores?skill=1");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->status, 200);
    // No room for a second submission.
    const httplib::Result busy = server.post("bob", finishedGames());
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503) << busy->body;
    EXPECT_FALSE(busy->get_header_value("Retry-After").empty());
    // Stopping waits for the submission under way: it is ranked and told so.
    std::thread stopper([&] { server.stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.release();
    submitter.join();
    stopper.join();
    EXPECT_EQ(status, 201);
}

TEST(ScoreServerTest, ThePageIsServedFromItsFolderAndNothingAroundIt) {
    ScratchFolder around;
    std::filesystem::create_directory(around.file("web"));
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(around.file(name)) << text;
    };
    write("web/index.html", "<p>the page</p>");
    write("web/dunvik.wasm", "wasm");
    write("web/.hidden", "hidden");
    write("secret.txt", "secret");
    ServerSettings settings = unlimited();
    settings.webRoot = around.file("web");
    Running server(settings);
    struct Case {
        const char* path;
        const char* status;
        const char* header;
    };
    const Case cases[] = {
        {"/play/", "HTTP/1.1 200", "Content-Type: text/html"},
        {"/play/index.html?seed=3", "HTTP/1.1 200", "script-src 'self' 'wasm-unsafe-eval'"},
        // No other site may frame the game and steer the player's clicks.
        {"/play/", "HTTP/1.1 200", "frame-ancestors 'none'"},
        {"/play/dunvik.wasm", "HTTP/1.1 200", "Content-Type: application/wasm"},
        {"/play?replay=/api/games/1/demo", "HTTP/1.1 301",
         "Location: /play/?replay=/api/games/1/demo"},
        {"/play/../secret.txt", "HTTP/1.1 404", nullptr},
        {"/play/%2e%2e/secret.txt", "HTTP/1.1 404", nullptr},
        {"/play/..%2fsecret.txt", "HTTP/1.1 404", nullptr},
        {"/play/.hidden", "HTTP/1.1 404", nullptr},
        {"/play//etc/passwd", "HTTP/1.1 404", nullptr},
        {"/play/missing.js", "HTTP/1.1 404", nullptr},
    };
    for (const Case& c : cases) {
        const std::string answer = ask(server, getRequest(c.path));
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.path << "\n" << answer;
        if (c.header != nullptr) {
            EXPECT_NE(answer.find(c.header), std::string::npos) << c.path;
        }
        EXPECT_EQ(answer.find("secret"), std::string::npos) << c.path;
        EXPECT_EQ(answer.find("hidden"), std::string::npos) << c.path;
    }
}

TEST(ScoreServerTest, AClientThatStopsSendingIsDropped) {
    ServerSettings settings = unlimited();
    settings.readTimeout = std::chrono::seconds(1);
    Running server(settings);
    const int fd = connectTo(server.port());
    const std::string start =
        "POST /api/games?name=slow HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nDUNVIK";
    ASSERT_EQ(send(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    // The server hangs up long before this socket's own limit.
    timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto began = std::chrono::steady_clock::now();
    char buffer[512];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
    close(fd);
}

TEST(ScoreServerTest, TheTablesPageEscapesNamesAndLinksEachGameToItsReplay) {
    ServerSettings settings = unlimited();
    settings.webRoot = "/nonexistent";
    Running server(settings);
    ASSERT_EQ(server.post("<b>&'x\"", finishedGames())->status, 201);
    const httplib::Result page = server.get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("&lt;b&gt;&amp;&#39;x&quot;"), std::string::npos);
    EXPECT_EQ(page->body.find("<b>&"), std::string::npos);
    EXPECT_NE(page->body.find("href=\"/play/?replay=/api/games/1/demo\">Watch</a>"),
              std::string::npos);
    EXPECT_NE(page->body.find("Today's board, 2026-12-21"), std::string::npos);
    for (const char* path : {"/", "/api/scores?skill=1", "/tables.css", "/nothing"}) {
        const httplib::Result r = server.get(path);
        ASSERT_TRUE(r);
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'none'"),
                  std::string::npos)
            << path;
    }
}

TEST(ScoreServerTest, ASecondServerOnATakenPortIsRefused) {
    Running first;
    ScratchFolder folder;
    Result<std::unique_ptr<ScoreStore>> store = openSqliteStore(folder.file("other.db"));
    ASSERT_TRUE(store);
    LocalVerifier verifier;
    ScoreServer second(*store.value(), verifier, unlimited());
    std::string why;
    EXPECT_EQ(second.bind("127.0.0.1", first.port(), &why), -1);
    EXPECT_EQ(why, "Address already in use");
}

TEST(ScoreServerTest, ListenAddressesDefaultToThisMachineOnly) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:9000", true, "127.0.0.1", 9000},
        {":9001", true, "127.0.0.1", 9001},
        {"0.0.0.0", true, "0.0.0.0", kDefaultPort},
        {"[::1]:80", true, "::1", 80},
        {"host:70000", false, "", 0},
        {"host:x", false, "", 0},
    };
    for (const Case& c : cases) {
        const Result<ListenAddress> a = parseListenAddress(c.text);
        ASSERT_EQ(a.ok(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(a.value().host, c.host);
        EXPECT_EQ(a.value().port, c.port);
    }
    EXPECT_EQ(ListenAddress{}.host, "127.0.0.1");
}

TEST(ScoreServerTest, TheTableShowsAGameOnceItIsRanked) {
    Running server;
    // The empty table is answered (and kept) first; a game ranked after it must show.
    ASSERT_TRUE(body(server.get("/api/scores?skill=1"))["games"].empty());
    ASSERT_TRUE(body(server.get("/api/scores?skill=1"))["games"].empty());
    ASSERT_EQ(server.post("ann", finishedGames())->status, 201);
    const json after = body(server.get("/api/scores?skill=1"));
    ASSERT_FALSE(after["games"].empty());
    EXPECT_EQ(after["games"][0]["name"], "ann");
}

TEST(ScoreServerTest, ARequestWhoseBodyEndsTwoWaysIsRefusedAndItsConnectionClosed) {
    Running server;
    const std::string demo = "DUNVIK-DEMO 1\nseed 5\nend 4 exit\n";
    struct Case {
        const char* what;
        std::string framing;
        std::string body;
        const char* reason;
    };
    const Case cases[] = {
        {"a length and chunks", "Content-Length: 6\r\nTransfer-Encoding: chunked\r\n",
         "6\r\nDUNVIK\r\n0\r\n\r\n", "not both"},
        {"chunks and a length", "Transfer-Encoding: chunked\r\nContent-Length: 6\r\n",
         "6\r\nDUNVIK\r\n0\r\n\r\n", "not both"},
        {"two lengths", "Content-Length: 6\r\nContent-Length: 7\r\n", "DUNVIK\n", "not two"},
    };
    for (const Case& c : cases) {
        const int fd = connectTo(server.port());
        const std::string answer = ask(
            fd, "POST /api/games?name=ann HTTP/1.1\r\nHost: x\r\n" + c.framing + "\r\n" + c.body);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << c.what << "\n" << answer;
        EXPECT_NE(answer.find(c.reason), std::string::npos) << c.what << "\n" << answer;
        // Nothing more is read from it: what follows would be read as another request.
        char rest[64];
        EXPECT_EQ(recv(fd, rest, sizeof rest, 0), 0) << c.what;
        close(fd);
    }
}

// Sends raw requests whose headers the test writes; the answer's status line.
std::string statusOf(const Running& server, const std::string& headers, const std::string& body) {
    const std::string answer =
        ask(server, "POST /api/games?name=ann HTTP/1.1\r\nHost: x\r\n" + headers +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return answer.substr(0, answer.find("\r\n"));
}

TEST(ScoreServerTest, BehindTheTrustedProxyTheAddressItAppendedIsLimited) {
    ServerSettings settings;
    settings.submissionsPerMinute = 2;
    settings.trustedProxies = {"127.0.0.1"};
    Running server(settings);
    const std::string demo = "DUNVIK-DEMO 1\nseed 5\nend 4 exit\n";
    // The client writes whatever it likes before the address the proxy saw; the proxy either
    // appends to the client's line or adds a line of its own after it.
    const std::function<std::string(int)> forms[] = {
        [](int i) {
            return "X-Forwarded-For: x, 198.51.100." + std::to_string(i) + ", 203.0.113.7\r\n";
        },
        [](int i) {
            return "X-Forwarded-For: x, 198.51.100." + std::to_string(i) +
                   "\r\nX-Forwarded-For: 203.0.113.8\r\n";
        },
    };
    for (const auto& form : forms) {
        EXPECT_NE(statusOf(server, form(1), demo), "HTTP/1.1 429 Too Many Requests");
        EXPECT_NE(statusOf(server, form(2), demo), "HTTP/1.1 429 Too Many Requests");
        EXPECT_EQ(statusOf(server, form(3), demo), "HTTP/1.1 429 Too Many Requests") << form(3);
    }
}

TEST(ScoreServerTest, ClientsBehindTheTrustedProxyAreHeldToARateOfRequestsEach) {
    ServerSettings settings = unlimited();
    settings.trustedProxies = {"127.0.0.1"};
    settings.proxiedRequestsPerMinute = 5;
    Running server(settings);
    const auto from = [&](const std::string& address) {
        return ask(server, "GET /api/scores?skill=1 HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " +
                               address + "\r\n\r\n");
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(from("203.0.113.9").rfind("HTTP/1.1 200", 0), 0u) << i;
    }
    const std::string refused = from("203.0.113.9");
    EXPECT_EQ(refused.rfind("HTTP/1.1 429", 0), 0u) << refused;
    EXPECT_NE(refused.find("too many requests from this address"), std::string::npos);
    EXPECT_EQ(from("203.0.113.10").rfind("HTTP/1.1 200", 0), 0u);
}

TEST(ScoreServerTest, ARateLimitRefillsOverAMinute) {
    RateLimiter limiter(6);
    const RateLimiter::Clock::time_point t0{};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(limiter.secondsToWait("a", t0), 0) << i;
    EXPECT_EQ(limiter.secondsToWait("a", t0), 10);
    EXPECT_GT(limiter.secondsToWait("a", t0 + std::chrono::seconds(1)), 0);
    EXPECT_EQ(limiter.secondsToWait("b", t0 + std::chrono::seconds(1)), 0);
    EXPECT_EQ(limiter.secondsToWait("a", t0 + std::chrono::seconds(11)), 0);
    EXPECT_GT(limiter.secondsToWait("a", t0 + std::chrono::seconds(12)), 0);
}

// SQLite's own file layer with every sync counted by the file's name, set as the default layer
// while it lives.
class CountedSyncs {
public:
    CountedSyncs() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "counted-syncs";
        vfs_.pAppData = this;
        vfs_.xOpen = [](sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                        int* outFlags) {
            auto& self = *static_cast<CountedSyncs*>(vfs->pAppData);
            const int opened = self.real_->xOpen(self.real_, name, file, flags, outFlags);
            if (opened != SQLITE_OK || file->pMethods == nullptr) return opened;
            std::lock_guard lock(self.mutex_);
            self.names_[file] = name == nullptr ? "" : name;
            auto& methods = self.methods_[file->pMethods];
            if (methods.realMethods == nullptr) {
                methods.realMethods = file->pMethods;
                methods.counted = *file->pMethods;
                methods.counted.xSync = [](sqlite3_file* f, int syncFlags) {
                    CountedSyncs& self = *current;
                    const sqlite3_io_methods* realMethods = nullptr;
                    {
                        std::lock_guard lock(self.mutex_);
                        ++self.syncs_[self.names_[f]];
                        realMethods = self.realOf_[f];
                    }
                    return realMethods->xSync(f, syncFlags);
                };
            }
            self.realOf_[file] = file->pMethods;
            file->pMethods = &methods.counted;
            return opened;
        };
        current = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~CountedSyncs() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
        current = nullptr;
    }
    // Syncs of files whose names end so, since the last call.
    int take(const std::string& ending) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (auto& [name, count] : syncs_) {
            if (name.ends_with(ending)) n += count;
        }
        syncs_.clear();
        return n;
    }

private:
    struct Methods {
        const sqlite3_io_methods* realMethods = nullptr;
        sqlite3_io_methods counted{};
    };
    static inline CountedSyncs* current = nullptr;
    sqlite3_vfs* real_;
    sqlite3_vfs vfs_;
    std::mutex mutex_;
    std::map<const sqlite3_io_methods*, Methods> methods_;
    std::map<sqlite3_file*, std::string> names_;
    std::map<sqlite3_file*, const sqlite3_io_methods*> realOf_;
    std::map<std::string, int> syncs_;
};

TEST(ScoreServerTest, EachRankedSubmissionIsSyncedToTheDiskBeforeItsAnswer) {
    CountedSyncs syncs;
    Running server;
    syncs.take("");
    ASSERT_EQ(server.post("ann", finishedGames())->status, 201);
    // In write-ahead mode the log is the commit: it is synced at every commit only with
    // synchronous=FULL, so that a power cut loses no game answered as ranked.
    EXPECT_GE(syncs.take("-wal"), 1);
}

TEST(ScoreServerTest, AnIPv6ClientIsCountedByItsSlash64) {
    const auto key = [](const char* text) {
        sockaddr_storage a{};
        if (std::string_view(text).find(':') != std::string_view::npos) {
            auto* six = reinterpret_cast<sockaddr_in6*>(&a);
            six->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &six->sin6_addr);
        } else {
            auto* four = reinterpret_cast<sockaddr_in*>(&a);
            four->sin_family = AF_INET;
            inet_pton(AF_INET, text, &four->sin_addr);
        }
        return connectionKey(reinterpret_cast<const sockaddr*>(&a));
    };
    EXPECT_EQ(key("2001:db8:1:2::1"), key("2001:db8:1:2:ffff:1234:5678:9abc"));
    EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
    EXPECT_EQ(key("2001:db8:1:2::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(key("192.0.2.1"), "192.0.2.1");
    EXPECT_NE(key("192.0.2.1"), key("192.0.2.2"));
    // An IPv4 client on an IPv6 socket is the IPv4 client.
    EXPECT_EQ(key("::ffff:192.0.2.1"), "192.0.2.1");
}

TEST(ScoreServerTest, AFloodOfWaitingConnectionsLeavesRoomForTheTable) {
    ServerSettings settings = unlimited();
    settings.threads = 1;
    settings.connectionLimit = 100;
    settings.connectionsPerAddress = 0;
    Running server(settings);
    // More idle connections than three quarters of the slots, well within their deadline.
    std::vector<int> idle;
    for (int i = 0; i < 95; ++i) idle.push_back(connectTo(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int closed = 0;
    for (const int fd : idle) {
        char c = 0;
        closed += recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    }
    // The oldest went first, down to three quarters.
    EXPECT_GE(closed, 95 - 75);
    EXPECT_LE(closed, 95 - 70);
    char c = 0;
    EXPECT_EQ(recv(idle.back(), &c, 1, MSG_DONTWAIT), -1) << "the newest is kept";
    const httplib::Result r = server.get("/api/scores?skill=1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    for (const int fd : idle) close(fd);
}

}  // namespace
}  // namespace dunvik::scores
