// Live runs over HTTP on 127.0.0.1: a run played at the game's pace ranks, a slowed or withheld
// one does not, and every refusal says why.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <random>
#include <thread>

#include "app/headless_replay.h"
#include "app/live_replay.h"
#include "console/console.h"
#include "console/demo.h"
#include "console/virtual_platform.h"
#include "game/game.h"
#include "game/high_score_file.h"
#include "server/live_runs.h"
#include "tests/server/server_fixture.h"
#include "tests/soak/soak_bot.h"

namespace dunvik::scores {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::ScratchFolder;
using testing::ServerProcess;
using Steady = std::chrono::steady_clock;

// A run's lines, each with the game's clock when the game made it, as the terminal sends them:
// the keys as they are pressed and an "at" line every half second.
struct TimedLine {
    std::string text;
    Nanoseconds at{0};
};

// Games at `skill` from `seed`: the display questions answered, the face standing still or
// turning now and then, until a game over comes after `minPlay` of the clock; then X leaves.
std::vector<TimedLine> playedRun(std::uint16_t seed, int skill = 3, long turnEvery = 0,
                                 Nanoseconds minPlay = Nanoseconds{0}) {
    TextScreen screen;
    VirtualPlatform platform;
    platform.setIdlePollLimit(0);
    DemoRecorder recorder(platform);
    recorder.writeHeader(seed, {});
    std::vector<TimedLine> lines;
    std::size_t written = 0;
    Nanoseconds lastAt{0};
    const auto take = [&] {
        const std::string& text = recorder.text();
        while (written < text.size()) {
            const std::size_t end = text.find('\n', written);
            lines.push_back({text.substr(written, end - written), platform.now()});
            written = end + 1;
        }
        if (platform.now() - lastAt >= milliseconds(500)) {
            lastAt = platform.now();
            lines.push_back({"at " + std::to_string(recorder.polls()), platform.now()});
        }
    };
    // Through a long wait (an animation) the terminal still says where the game is.
    platform.setWaitObserver([&](Nanoseconds when) {
        take();
        for (Nanoseconds t = platform.now() + milliseconds(500); t < when; t += milliseconds(500)) {
            lines.push_back({"at " + std::to_string(recorder.polls()), t});
            lastAt = t;
        }
    });
    Console console(screen, recorder, platform);
    HighScoreFile scores;
    Game game(console, scores);
    game.setSeed(seed);
    bool over = false;
    long polls = 0;
    platform.setKeySource([&]() -> std::string {
        take();
        ++polls;
        switch (soak::whatIsAsked(screen, game.s.colOffset)) {
            case soak::Asked::ColourQuestion:
                return "y";
            case soak::Asked::MonitorQuestion:
                return "n";
            case soak::Asked::SkillPrompt:
                if (over) return "x";
                return std::string(1, static_cast<char>('0' + skill));
            case soak::Asked::GameOver:
                if (platform.now() < minPlay) return std::string(1, kEnter);
                over = true;
                return "x";
            case soak::Asked::Play:
                break;
        }
        if (turnEvery > 0 && polls % turnEvery == 0) {
            static const char kTurns[] = {'H', 'M', 'P', 'K'};
            return extendedKey(kTurns[(polls / turnEvery) % 4]);
        }
        return "";
    });
    try {
        game.run();
    } catch (const InputExhausted&) {
    }
    take();
    recorder.finish("exit");
    take();
    return lines;
}

std::string joined(const std::vector<TimedLine>& lines, std::size_t from = 0,
                   std::size_t to = std::string::npos) {
    std::string text;
    for (std::size_t i = from; i < std::min(to, lines.size()); ++i) text += lines[i].text + "\n";
    return text;
}

class LiveServer {
public:
    explicit LiveServer(std::vector<std::string> extra = {}, std::string db = "") {
        args_ = {"--db", db.empty() ? folder_.file("scores.db") : db, "--runs-per-minute", "0"};
        args_.insert(args_.end(), extra.begin(), extra.end());
        server_ = std::make_unique<ServerProcess>(args_);
    }
    // Killed with SIGKILL and started again on the same database (on another port); clients
    // that ask meanwhile reach the old port, which answers nothing.
    void restart() {
        std::unique_lock lock(mutex_);
        server_->kill(SIGKILL);
        lock.unlock();
        auto next = std::make_unique<ServerProcess>(args_);
        lock.lock();
        server_ = std::move(next);
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(30, 0);
        return c;
    }
    void kill() {
        std::lock_guard lock(mutex_);
        server_->kill(SIGKILL);
    }
    int port() const {
        std::lock_guard lock(mutex_);
        return server_->port();
    }
    pid_t pid() const {
        std::lock_guard lock(mutex_);
        return server_->pid();
    }
    const ScratchFolder& folder() const { return folder_; }

    struct Started {
        std::int64_t id = 0;
        std::string token;
        std::uint16_t seed = 0;
    };
    Started start(const std::string& name, bool daily = false) const {
        httplib::Client c = client();
        const auto r =
            c.Post("/api/runs?name=" + name + (daily ? "&daily=1" : ""), "", "text/plain");
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 201) << r->body;
        const json j = json::parse(r->body);
        return {j["run"].get<std::int64_t>(), j["token"].get<std::string>(),
                j["seed"].get<std::uint16_t>()};
    }
    httplib::Result send(const Started& run, long from, const std::string& body,
                         const std::string& token = "") const {
        httplib::Client c = client();
        const httplib::Headers headers = {
            {"Authorization", "Bearer " + (token.empty() ? run.token : token)}};
        return c.Post("/api/runs/" + std::to_string(run.id) + "/lines?from=" + std::to_string(from),
                      headers, body, "text/plain");
    }

private:
    ScratchFolder folder_;
    std::vector<std::string> args_;
    mutable std::mutex mutex_;
    std::unique_ptr<ServerProcess> server_;
};

// Sends a run's lines in batches of about half a second of its clock, each when the game's clock
// (run at `pace` of real time) made its last line, plus up to `jitter` of network delay. With
// `atEnd`, everything goes in one batch once the game is over. The last answer.
// `pick`, when given, names the server each batch goes to, told how many lines were taken before.
json playLive(LiveServer& server, const LiveServer::Started& run,
              const std::vector<TimedLine>& lines, double pace, milliseconds jitter,
              bool atEnd = false, std::uint32_t seed = 1,
              const std::function<LiveServer&(std::size_t batch, std::size_t taken)>& pick = {}) {
    std::size_t batch = 0;
    std::mt19937 random(seed);
    const Steady::time_point start = Steady::now();
    const auto realTime = [&](Nanoseconds gameTime) {
        return start + std::chrono::duration_cast<Steady::duration>(gameTime / pace);
    };
    json last;
    std::size_t from = 0;
    while (from < lines.size()) {
        std::size_t to = from + 1;
        if (atEnd) {
            to = lines.size();
        } else {
            while (to < lines.size() && lines[to].at - lines[from].at < milliseconds(500)) ++to;
        }
        // Withheld lines go at the game's end, or (a game longer than the silence the server
        // allows is abandoned anyway) after ten seconds.
        std::this_thread::sleep_until(
            atEnd ? std::min(realTime(lines[to - 1].at), start + std::chrono::seconds(10))
                  : realTime(lines[to - 1].at));
        if (jitter.count() > 0) {
            std::this_thread::sleep_for(milliseconds(random() % jitter.count()));
        }
        LiveServer& to_server = pick ? pick(batch, from) : server;
        ++batch;
        auto r = to_server.send(run, static_cast<long>(from) + 1, joined(lines, from, to));
        // Lost with a server that went down: sent again, as the terminal's sender does.
        for (int tries = 0; tries < 20 && !r; ++tries) {
            std::this_thread::sleep_for(milliseconds(50));
            r = to_server.send(run, static_cast<long>(from) + 1, joined(lines, from, to));
        }
        if (!r || r->status != 200) {
            ADD_FAILURE() << "batch from " << from + 1 << ": "
                          << (r ? std::to_string(r->status) + " " + r->body : "no answer");
            return last;
        }
        last = json::parse(r->body);
        from = to;
        // A run that ranks nowhere any more need not be played out.
        if (!last["ranking"].get<bool>() && !atEnd) break;
    }
    return last;
}

TEST(LiveReplay, GoesOnFromWhereItStoodAndEndsAsTheWholeReplay) {
    const std::string text = testing::botDemo(77, 2500);
    const Result<DemoRecording> demo = parseDemo(text, "bot");
    ASSERT_TRUE(demo) << demo.reason();
    const HeadlessRun whole = replayHeadless(demo.value());
    ASSERT_GE(whole.games.size(), 1u);

    // The same lines fed a few at a time.
    LiveReplay live(demo.value());
    std::vector<GameSummary> games;
    const std::vector<DemoKey>& keys = demo.value().keys;
    LiveProgress p;
    long fedPolls = 0;
    for (std::size_t i = 0; i < keys.size(); i += 7) {
        const std::vector<DemoKey> batch(
            keys.begin() + static_cast<std::ptrdiff_t>(i),
            keys.begin() + static_cast<std::ptrdiff_t>(std::min(i + 7, keys.size())));
        // As far as the run has gone: short of the next key.
        fedPolls = batch.back().poll + 3;
        if (i + 7 < keys.size()) fedPolls = std::min(fedPolls, keys[i + 7].poll - 1);
        fedPolls = std::min(fedPolls, *demo.value().totalPolls);
        p = live.feed(batch, fedPolls, std::nullopt, std::chrono::hours(100));
        ASSERT_FALSE(p.finished) << p.failure;
        // It stands where it was told, never further.
        ASSERT_EQ(p.polls, fedPolls);
        for (const LiveGame& g : p.games) games.push_back(g.summary);
    }
    p = live.feed({}, *demo.value().totalPolls, demo.value().totalPolls, std::chrono::hours(100));
    for (const LiveGame& g : p.games) games.push_back(g.summary);
    EXPECT_TRUE(p.finished);
    EXPECT_EQ(p.failure, "");
    EXPECT_EQ(p.polls, whole.polls);
    ASSERT_EQ(games.size(), whole.games.size());
    for (std::size_t i = 0; i < games.size(); ++i) {
        EXPECT_EQ(games[i].score, whole.games[i].score) << "game " << i;
        EXPECT_EQ(games[i].ticks, whole.games[i].ticks) << "game " << i;
    }
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(live.screen().rowText(row), whole.screen.rowText(row)) << "row " << row;
    }
}

TEST(LiveReplay, AGameThatLeftWaitsForItsEndLine) {
    std::string text;
    for (const TimedLine& line : playedRun(99)) {
        if (!line.text.starts_with("at ")) text += line.text + "\n";
    }
    const Result<DemoRecording> demo = parseDemo(text, "run");
    ASSERT_TRUE(demo) << demo.reason();
    const long total = *demo.value().totalPolls;
    const auto run = [&](long later) {
        LiveReplay live(demo.value());
        // Every poll, X at the game-over prompt among them, before the end line says so.
        LiveProgress p = live.feed(demo.value().keys, total, std::nullopt, std::chrono::hours(1));
        EXPECT_EQ(p.failure, "");
        EXPECT_EQ(p.games.size(), 1u);
        return live.feed({}, total + later, total + later, std::chrono::hours(1));
    };
    const LiveProgress ended = run(0);
    EXPECT_TRUE(ended.finished);
    EXPECT_EQ(ended.failure, "");
    // An end line with polls the game never made.
    const LiveProgress more = run(5);
    EXPECT_TRUE(more.finished);
    EXPECT_EQ(more.failure, "the run goes on after the game ended");
}

TEST(LiveWatcher, OneTooFarBehindIsLetGoAndItsStreamEnds) {
    Watcher w(100);
    int suspended = 0;
    int resumed = 0;
    w.setResume([&] { ++resumed; });
    char buf[256];
    std::size_t n = 0;
    // Nothing yet: the HTTP side is suspended until there is.
    EXPECT_EQ(w.next(buf, sizeof buf, n, [&] { ++suspended; }), Watcher::Next::Wait);
    EXPECT_EQ(suspended, 1);
    EXPECT_TRUE(w.push(std::string(60, 'a')));
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(w.next(buf, 10, n, [] {}), Watcher::Next::Data);
    EXPECT_EQ(n, 10u);
    // 50 bytes wait; 60 more would pass the 100 it may fall behind.
    EXPECT_FALSE(w.push(std::string(60, 'b')));
    EXPECT_TRUE(w.dropped());
    EXPECT_EQ(w.next(buf, sizeof buf, n, [] {}), Watcher::Next::End);
}

TEST(LiveReplay, StopsWhereTheGameClockRunsAheadOfTheLimit) {
    const std::string text = testing::botDemo(5, 2000);
    const Result<DemoRecording> demo = parseDemo(text, "bot");
    ASSERT_TRUE(demo);
    LiveReplay live(demo.value());
    // Polls for hours of play, with the server's clock at ten seconds.
    const LiveProgress p =
        live.feed(demo.value().keys, 50'000'000, std::nullopt, std::chrono::seconds(10));
    EXPECT_TRUE(p.finished);
    EXPECT_EQ(p.failure, "the game's clock ran ahead of the server's");
    EXPECT_LE(p.clock, std::chrono::seconds(11));
}

TEST(LiveDemoLines, ProgressAndStopLinesChangeNothingOfThePlay) {
    const std::vector<TimedLine> lines = playedRun(321);
    std::string plain;
    for (const TimedLine& l : lines) {
        if (!l.text.starts_with("at ")) plain += l.text + "\n";
    }
    const std::string withProgress = joined(lines);
    ASSERT_NE(plain, withProgress);
    const Result<DemoRecording> a = parseDemo(plain, "plain");
    const Result<DemoRecording> b = parseDemo(withProgress, "live");
    ASSERT_TRUE(a) << a.reason();
    ASSERT_TRUE(b) << b.reason();
    const HeadlessRun ra = replayHeadless(a.value());
    const HeadlessRun rb = replayHeadless(b.value());
    ASSERT_EQ(ra.games.size(), 1u);
    ASSERT_EQ(rb.games.size(), 1u);
    EXPECT_EQ(ra.games[0].score, rb.games[0].score);
    EXPECT_EQ(ra.polls, rb.polls);

    // What the reader refuses of them.
    const std::string head = "DUNVIK-DEMO 1\nseed 1\n";
    struct Case {
        const char* lines;
        const char* reason;
    } cases[] = {
        {"k 5 41\nat 4\n", "demo:4: poll 4 was passed already (the run is at poll 5)"},
        {"at 9\nk 9 41\n", "demo:4: poll 9 was passed already (the run is at poll 9)"},
        {"stop 9 pause\nend 8 exit\n", "demo:4: the run ends before a poll it said it had made"},
        {"at\n", "demo:3: an at line is \"at POLL\""},
        {"stop\n", "demo:3: a stop line is \"stop POLL [WHY]\""},
    };
    for (const Case& c : cases) {
        const Result<DemoRecording> r = parseDemo(head + c.lines, "demo");
        ASSERT_FALSE(r) << c.lines;
        EXPECT_EQ(r.reason(), c.reason);
    }
    const Result<DemoRecording> stops = parseDemo(head + "at 3\nstop 3 pause\nk 4 41\n", "demo");
    ASSERT_TRUE(stops) << stops.reason();
    EXPECT_EQ(stops.value().stops, std::vector<long>{3});
}

// Reads a run's event stream until it ends or `stop` is set; what came.
// Its headers go to `headers`, when given; `commented` is set once a comment came.
std::string watchStream(httplib::Client& c, std::int64_t id, std::atomic<bool>& stop, int* status,
                        httplib::Headers* headers = nullptr,
                        std::atomic<bool>* commented = nullptr) {
    c.set_read_timeout(60, 0);
    std::string got;
    const auto r = c.Get(
        "/api/runs/" + std::to_string(id) + "/stream",
        [&](const httplib::Response& response) {
            *status = response.status;
            if (headers != nullptr) *headers = response.headers;
            return true;
        },
        [&](const char* data, std::size_t size) {
            got.append(data, size);
            if (commented != nullptr && got.find("\n: ") != std::string::npos) *commented = true;
            return !stop.load();
        });
    if (r && *status == 0) *status = r->status;
    if (r && r->status != 200) got = r->body;
    return got;
}

// A watcher on a connection of its own from `from` (an address of 127.0.0.0/8), with a small
// receive buffer: its request is sent, and it reads nothing until told. -1 when it cannot connect.
int rawWatcher(int port, std::int64_t id, const std::string& from = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET /api/runs/" + std::to_string(id) +
                                "/stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// What a connection reads until the server closes it (`closed`) or `wait` passes.
std::string readUntilClosed(int fd, milliseconds wait, bool* closed = nullptr) {
    std::string got;
    const Steady::time_point deadline = Steady::now() + wait;
    if (closed != nullptr) *closed = false;
    while (Steady::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed != nullptr) *closed = true;
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(LiveRuns, PlayedAtItsPaceRanksAndSlowedCopiedOrWithheldDoesNot) {
    LiveServer server;
    const LiveServer::Started honest = server.start("alpha", true);
    const LiveServer::Started copy = server.start("beta", true);
    const LiveServer::Started slowed = server.start("gamma");
    const LiveServer::Started withheld = server.start("delta");
    // Today's live board: one seed for every name, drawn by the server.
    ASSERT_EQ(honest.seed, copy.seed);
    const std::vector<TimedLine> daily = playedRun(honest.seed);
    std::printf("a game of %.1f s of play\n",
                std::chrono::duration<double>(daily.back().at).count());

    json results[4];
    std::atomic<bool> stopWatching{false};
    int watchStatus = 0;
    std::string watched;
    httplib::Client watching("127.0.0.1", server.port());
    httplib::Headers streamHeaders;
    std::atomic<bool> commented{false};
    std::thread watcher([&] {
        watched = watchStream(watching, slowed.id, stopWatching, &watchStatus, &streamHeaders,
                              &commented);
    });
    std::thread threads[] = {
        std::thread([&] { results[0] = playLive(server, honest, daily, 1.0, milliseconds(200)); }),
        std::thread([&] {
            // The same keys, a little later: a copy of a game that ranks by then.
            std::this_thread::sleep_for(milliseconds(1500));
            results[1] = playLive(server, copy, daily, 1.0, milliseconds(200), false, 2);
        }),
        std::thread([&] {
            // Long enough for a tenth of its time to pass the bound.
            results[2] =
                playLive(server, slowed, playedRun(slowed.seed, 3, 0, std::chrono::seconds(20)),
                         0.9, milliseconds(200));
        }),
        std::thread([&] {
            results[3] =
                playLive(server, withheld, playedRun(withheld.seed), 1.0, milliseconds(0), true);
        }),
    };
    for (std::thread& t : threads) t.join();
    // A quiet stream gets a comment every 15 s.
    for (int i = 0; i < 200 && !commented; ++i) std::this_thread::sleep_for(milliseconds(100));
    stopWatching = true;
    watching.stop();
    watcher.join();
    EXPECT_TRUE(commented.load());
    const auto headerOf = [&](const char* name) {
        const auto it = streamHeaders.find(name);
        return it == streamHeaders.end() ? std::string() : it->second;
    };
    EXPECT_EQ(headerOf("Content-Type"), "text/event-stream");
    EXPECT_EQ(headerOf("X-Accel-Buffering"), "no");

    ASSERT_TRUE(results[0]["ranking"].get<bool>()) << results[0].dump();
    ASSERT_TRUE(results[0]["ended"].get<bool>()) << results[0].dump();
    ASSERT_EQ(results[0]["games"].size(), 1u);
    EXPECT_EQ(results[0]["games"][0]["rank"], 1);
    EXPECT_EQ(results[0]["games"][0]["dailyRank"], 1);

    ASSERT_TRUE(results[1]["ended"].get<bool>()) << results[1].dump();
    ASSERT_EQ(results[1]["games"].size(), 1u);
    EXPECT_TRUE(results[1]["games"][0]["rank"].is_null()) << results[1].dump();
    EXPECT_EQ(results[1]["games"][0]["reason"], "this game has ranked before");

    ASSERT_FALSE(results[2]["ranking"].get<bool>()) << results[2].dump();
    EXPECT_TRUE(results[2]["reason"].get<std::string>().starts_with(
        "not played in real time: the game's clock and the server's parted by"))
        << results[2].dump();

    ASSERT_FALSE(results[3]["ranking"].get<bool>()) << results[3].dump();
    EXPECT_TRUE(results[3]["ended"].get<bool>());
    EXPECT_NE(results[3]["reason"].get<std::string>().find("of the game at once"),
              std::string::npos)
        << results[3].dump();

    // Only the honest game is on the live table; the tables of uploads know nothing of it.
    httplib::Client c = server.client();
    const auto table = c.Get("/api/scores?skill=3&board=live");
    ASSERT_TRUE(table);
    const json t = json::parse(table->body);
    ASSERT_EQ(t["games"].size(), 1u) << table->body;
    EXPECT_EQ(t["games"][0]["name"], "alpha");
    // Today's live board is one seed for every name: no table tells it before the day is over.
    EXPECT_TRUE(t["games"][0]["seed"].is_null()) << table->body;
    const std::string today = t["games"][0]["daily"].get<std::string>();
    const auto day = c.Get("/api/scores?skill=3&board=live&date=" + today);
    ASSERT_TRUE(day);
    const json d = json::parse(day->body);
    ASSERT_EQ(d["games"].size(), 1u) << day->body;
    EXPECT_EQ(d["games"][0]["rank"], 1);
    EXPECT_TRUE(d["games"][0]["seed"].is_null()) << day->body;
    EXPECT_EQ(day->body.find(std::to_string(honest.seed)), std::string::npos) << day->body;
    const auto uploads = c.Get("/api/scores?skill=3");
    ASSERT_TRUE(uploads);
    EXPECT_EQ(json::parse(uploads->body)["games"].size(), 0u);

    // The tables page: the live table above the replayed ones.
    const auto page = c.Get("/");
    ASSERT_TRUE(page);
    const std::size_t live = page->body.find("<h3>Played live</h3>");
    ASSERT_NE(live, std::string::npos) << page->body;
    const std::size_t liveToday = page->body.find("<h3>Played live, today's board, " + today);
    ASSERT_NE(liveToday, std::string::npos) << page->body;
    EXPECT_LT(liveToday, page->body.find("<h3>All time</h3>"));
    EXPECT_LT(live, page->body.find("<h3>All time</h3>"));
    EXPECT_NE(page->body.find("<td>alpha</td>", liveToday), std::string::npos);
    EXPECT_NE(page->body.find("<td>alpha</td>", live), std::string::npos);

    // The watcher saw the slowed run's lines as they came.
    EXPECT_EQ(watchStatus, 200);
    EXPECT_NE(watched.find("event: lines\ndata: DUNVIK-DEMO 1\ndata: seed " +
                           std::to_string(slowed.seed) + "\n"),
              std::string::npos)
        << watched.substr(0, 300);

    // No token in the stream, the list, or the database's files.
    std::string database;
    for (const auto& entry : std::filesystem::directory_iterator(server.folder().path())) {
        std::ifstream in(entry.path(), std::ios::binary);
        database += std::string(std::istreambuf_iterator<char>(in), {});
    }
    const auto list = c.Get("/api/runs");
    ASSERT_TRUE(list);
    for (const LiveServer::Started* run : {&honest, &copy, &slowed, &withheld}) {
        EXPECT_EQ(watched.find(run->token), std::string::npos);
        EXPECT_EQ(database.find(run->token), std::string::npos);
        EXPECT_EQ(list->body.find(run->token), std::string::npos);
    }
}

// One play has one identity, live or uploaded: played live and then uploaded, or uploaded and
// then played live with the same keys on the same seed, it ranks once, where it ranked first.
TEST(LiveRuns, AGameRanksOnceWhetherPlayedLiveOrUploadedFirst) {
    LiveServer server;
    const LiveServer::Started liveFirst = server.start("first");
    const LiveServer::Started uploadFirst = server.start("second");
    const std::vector<TimedLine> liveLines = playedRun(liveFirst.seed);
    const std::vector<TimedLine> uploadLines = playedRun(uploadFirst.seed);
    httplib::Client c = server.client();
    const auto upload = [&](const std::vector<TimedLine>& lines) {
        const auto r = c.Post("/api/games?name=uploader", joined(lines), "text/plain");
        EXPECT_TRUE(r);
        return r ? json::parse(r->body) : json();
    };
    const json uploadedBefore = upload(uploadLines);
    ASSERT_EQ(uploadedBefore["games"].size(), 1u) << uploadedBefore.dump();

    json results[2];
    std::thread threads[] = {
        std::thread(
            [&] { results[0] = playLive(server, liveFirst, liveLines, 1.0, milliseconds(100)); }),
        std::thread([&] {
            results[1] = playLive(server, uploadFirst, uploadLines, 1.0, milliseconds(100));
        }),
    };
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(results[0]["games"].size(), 1u) << results[0].dump();
    EXPECT_EQ(results[0]["games"][0]["rank"], 1) << results[0].dump();
    ASSERT_EQ(results[1]["games"].size(), 1u) << results[1].dump();
    EXPECT_TRUE(results[1]["games"][0]["rank"].is_null()) << results[1].dump();
    EXPECT_EQ(results[1]["games"][0]["reason"], "this game has ranked before");

    // The game played live, uploaded afterwards, stays off the replayed tables.
    const json uploadedAfter = upload(liveLines);
    EXPECT_EQ(uploadedAfter["games"].size(), 0u) << uploadedAfter.dump();
    const auto live = c.Get("/api/scores?skill=3&board=live");
    const auto replayed = c.Get("/api/scores?skill=3");
    ASSERT_TRUE(live && replayed);
    const json liveTable = json::parse(live->body);
    const json replayedTable = json::parse(replayed->body);
    ASSERT_EQ(liveTable["games"].size(), 1u) << live->body;
    EXPECT_EQ(liveTable["games"][0]["name"], "first");
    ASSERT_EQ(replayedTable["games"].size(), 1u) << replayed->body;
    EXPECT_EQ(replayedTable["games"][0]["name"], "uploader");
    EXPECT_EQ(replayedTable["games"][0]["seed"], uploadFirst.seed);
}

// A watcher that reads nothing is let go once its buffer is full (the read timeout, which would
// cut a stalled connection too, is long here); meanwhile the run goes on at its pace and ranks,
// and another watcher gets every event to the end.
TEST(LiveWatchers, OneThatReadsNothingIsLetGoAndHoldsUpNeitherTheRunNorAnother) {
    LiveServer server({"--watcher-buffer", "1048576", "--read-timeout", "600"});
    const LiveServer::Started run = server.start("busy");
    // Each "at" line said many times over (the same poll again is taken): a stream of some
    // megabytes from a short game, more than the socket's buffers on the way hold besides.
    std::vector<TimedLine> lines;
    for (const TimedLine& line : playedRun(run.seed)) {
        lines.push_back(line);
        if (line.text.starts_with("at ")) lines.insert(lines.end(), 32000, line);
    }
    const int idle = rawWatcher(server.port(), run.id);
    ASSERT_GE(idle, 0);
    std::atomic<bool> stop{false};
    int status = 0;
    std::string watched;
    httplib::Client watching("127.0.0.1", server.port());
    std::thread reader([&] { watched = watchStream(watching, run.id, stop, &status); });
    std::this_thread::sleep_for(milliseconds(300));
    const json last = playLive(server, run, lines, 1.0, milliseconds(100));
    reader.join();
    ASSERT_TRUE(last["ended"].get<bool>()) << last.dump();
    EXPECT_TRUE(last["ranking"].get<bool>()) << last.dump();
    ASSERT_EQ(last["games"].size(), 1u) << last.dump();
    EXPECT_EQ(last["games"][0]["rank"], 1);

    EXPECT_EQ(status, 200);
    std::size_t atLines = 0;
    for (const TimedLine& line : lines) atLines += line.text.starts_with("at ");
    EXPECT_EQ(count(watched, "data: at "), atLines);
    EXPECT_NE(watched.find("event: end"), std::string::npos);

    // The one that read nothing finds its stream cut short, and closed.
    bool closed = false;
    const std::string cut = readUntilClosed(idle, milliseconds(10'000), &closed);
    close(idle);
    EXPECT_TRUE(closed);
    EXPECT_EQ(cut.find("event: end"), std::string::npos);
    EXPECT_LT(count(cut, "data: at "), atLines / 2);
}

// The head of what a raw watcher got: the status line and headers, read until their end.
std::string headOf(int fd) {
    std::string got;
    const Steady::time_point deadline = Steady::now() + std::chrono::seconds(10);
    while (got.find("\r\n\r\n") == std::string::npos && Steady::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find("\r\n\r\n"));
}

// Past an address's cap a watcher is told to slow down (429, with a Retry-After); a stream
// waiting for the run's next lines learns that its watcher went at the next event (or comment),
// and the place it let go is taken again.
TEST(LiveWatchers, OneAddressIsHeldToItsCapAndAPlaceLetGoIsTakenAgain) {
    LiveServer server({"--watchers", "40", "--watchers-per-address", "3"});
    const LiveServer::Started run = server.start("crowd");
    // The server's cap filled, each watcher from an address of its own.
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        const std::string from = "127.2.0." + std::to_string(1 + i);
        const int fd = rawWatcher(server.port(), run.id, from);
        ASSERT_GE(fd, 0) << from;
        fds.push_back(fd);
        ASSERT_TRUE(headOf(fd).starts_with("HTTP/1.1 200")) << i;
    }
    const int past = rawWatcher(server.port(), run.id, "127.3.0.1");
    ASSERT_TRUE(headOf(past).starts_with("HTTP/1.1 503"));
    close(past);
    // The run goes on for the forty.
    const std::vector<TimedLine> lines = playedRun(run.seed);
    const auto r = server.send(run, 1, joined(lines, 0, 5));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    for (int i = 0; i < 40; ++i) {
        bool closed = true;
        const std::string more =
            readUntilClosed(fds[static_cast<std::size_t>(i)], milliseconds(100), &closed);
        EXPECT_FALSE(closed) << i;
    }
    for (const int fd : fds) close(fd);
    // A stream waiting for the run's next lines learns that its watcher went at the next event
    // (or the next comment), and the one after lets its place go.
    std::vector<int> same;
    bool taken = false;
    for (std::size_t line = 5; line < 60 && !taken; ++line) {
        const auto r = server.send(run, static_cast<long>(line) + 1, joined(lines, line, line + 1));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        std::this_thread::sleep_for(milliseconds(50));
        const int fd = rawWatcher(server.port(), run.id, "127.3.0.1");
        taken = headOf(fd).starts_with("HTTP/1.1 200");
        if (taken) {
            same.push_back(fd);
        } else {
            close(fd);
        }
    }
    ASSERT_TRUE(taken);
    for (int i = 0; i < 2; ++i) {
        same.push_back(rawWatcher(server.port(), run.id, "127.3.0.1"));
        EXPECT_TRUE(headOf(same.back()).starts_with("HTTP/1.1 200"));
    }
    const int fourth = rawWatcher(server.port(), run.id, "127.3.0.1");
    const std::string head = headOf(fourth);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 429")) << head;
    EXPECT_NE(head.find("Retry-After: 30"), std::string::npos) << head;
    close(fourth);
    for (const int fd : same) close(fd);
}

// The run's lines with a stop of `length` at the first "at" line of each time in `at`, as the
// terminal sends them: "stop POLL pause" as the game stands still, the lines after it later.
std::vector<TimedLine> withStops(const std::vector<TimedLine>& lines,
                                 const std::vector<Nanoseconds>& at, Nanoseconds length) {
    std::vector<TimedLine> out;
    Nanoseconds shift{0};
    std::size_t next = 0;
    for (const TimedLine& line : lines) {
        out.push_back({line.text, line.at + shift});
        if (next < at.size() && line.at >= at[next] && line.text.starts_with("at ")) {
            out.push_back({"stop " + line.text.substr(3) + " pause", line.at + shift});
            shift += length;
            ++next;
        }
    }
    return out;
}

// Stops put where the game is in a long wait (an animation), each at least `into` into it: the
// game's clock has run on past its last poll there, so the stop does not begin where that poll was.
std::vector<TimedLine> withStopsInWaits(const std::vector<TimedLine>& lines, std::size_t count,
                                        Nanoseconds into, Nanoseconds length) {
    std::vector<TimedLine> out;
    Nanoseconds shift{0};
    std::string lastAt;
    Nanoseconds waitBegan{-1};
    int keys = 0;
    for (const TimedLine& line : lines) {
        out.push_back({line.text, line.at + shift});
        // The first two keys answer the colour question and choose the skill.
        if (line.text.starts_with("k ")) ++keys;
        const bool playing = keys >= 2;
        if (!line.text.starts_with("at ")) continue;
        if (line.text != lastAt) {
            lastAt = line.text;
            waitBegan = line.at;
            continue;
        }
        if (count > 0 && playing && line.at - waitBegan >= into) {
            out.push_back({"stop " + line.text.substr(3) + " pause", line.at + shift});
            shift += length;
            --count;
            waitBegan = Nanoseconds::max();
        }
    }
    return out;
}

// A stop is a line of the run: its length is taken out of the pace and the run ranks; a stop
// past the limit of one game's stops ends its ranking, and the run with it.
TEST(LiveRuns, StopsAreTakenOutOfThePaceUpToTheirLimit) {
    LiveServer server({"--stop-limit", "5"});
    const LiveServer::Started paused = server.start("paused");
    const LiveServer::Started overlong = server.start("overlong");
    using std::chrono::seconds;
    json results[2];
    std::vector<TimedLine> tooLong = withStops(playedRun(overlong.seed), {seconds(4)}, seconds(7));
    std::size_t stop = 0;
    while (!tooLong[stop].text.starts_with("stop ")) ++stop;
    std::thread threads[] = {
        std::thread([&] {
            results[0] = playLive(
                server, paused,
                withStops(playedRun(paused.seed), {seconds(3), seconds(6)}, milliseconds(1500)),
                1.0, milliseconds(100));
        }),
        std::thread([&] {
            // Up to the stop; the game stands still beyond the limit.
            tooLong.resize(stop + 1);
            results[1] = playLive(server, overlong, tooLong, 1.0, milliseconds(100));
            std::this_thread::sleep_for(seconds(7));
        }),
    };
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(results[0]["ended"].get<bool>()) << results[0].dump();
    EXPECT_TRUE(results[0]["ranking"].get<bool>()) << results[0].dump();
    ASSERT_EQ(results[0]["games"].size(), 1u) << results[0].dump();
    EXPECT_EQ(results[0]["games"][0]["rank"], 1);

    EXPECT_TRUE(results[1]["ranking"].get<bool>()) << results[1].dump();
    const auto after = server.send(overlong, static_cast<long>(stop) + 2, "at 1000000\n");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 409) << after->body;
    httplib::Client c = server.client();
    std::atomic<bool> done{false};
    int status = 0;
    const std::string stream = watchStream(c, overlong.id, done, &status);
    EXPECT_NE(stream.find("not played in real time: the game stood still for more than 5 s"),
              std::string::npos)
        << stream.substr(stream.size() - std::min<std::size_t>(stream.size(), 300));
}

// The games of a run are held to the pace together: a clock slowed 2.5 % is caught over several
// short games, none of which parts the clocks by a second on its own, while an honest run's
// jitter stays what it is however many games it plays.
TEST(LiveRuns, TheDriftOfEveryGameAddsUpAndTheJitterDoesNot) {
    LiveServer server;
    struct Case {
        const char* name;
        double pace;
        bool ranks;
    } cases[] = {{"honest", 1.0, true}, {"slower", 0.975, false}, {"slowest", 0.97, false}};
    std::vector<LiveServer::Started> runs;
    std::vector<std::vector<TimedLine>> lines;
    std::vector<std::size_t> games;
    for (const Case& c : cases) {
        runs.push_back(server.start(c.name));
        // Games of 10 to 30 s of play one after another, for a minute and a half.
        lines.push_back(playedRun(runs.back().seed, 3, 0, std::chrono::seconds(90)));
        const Result<DemoRecording> demo = parseDemo(joined(lines.back()), c.name);
        ASSERT_TRUE(demo) << demo.reason();
        games.push_back(replayHeadless(demo.value()).games.size());
    }
    std::vector<json> results(std::size(cases));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        threads.emplace_back([&, i] {
            results[i] = playLive(server, runs[i], lines[i], cases[i].pace, milliseconds(200),
                                  false, static_cast<std::uint32_t>(i + 7));
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_GE(games[i], 4u);
        ASSERT_EQ(results[i]["ranking"].get<bool>(), cases[i].ranks) << results[i].dump();
        if (cases[i].ranks) {
            ASSERT_TRUE(results[i]["ended"].get<bool>()) << results[i].dump();
            EXPECT_EQ(results[i]["games"].size(), games[i]) << results[i].dump();
            for (const json& g : results[i]["games"]) EXPECT_FALSE(g["rank"].is_null()) << g;
        } else {
            EXPECT_TRUE(results[i]["reason"].get<std::string>().starts_with(
                "not played in real time: the game's clock and the server's parted by"))
                << results[i].dump();
        }
    }
}

// A stop may come at any moment of the game, in an animation as well (a Ctrl-Z, the terminal
// made too small): its length is taken out wherever it falls.
TEST(LiveRuns, AStopInAnAnimationIsTakenOutOfThePace) {
    LiveServer server;
    const LiveServer::Started run = server.start("animated");
    const std::vector<TimedLine> lines =
        withStopsInWaits(playedRun(run.seed), 2, milliseconds(900), milliseconds(1500));
    std::string all;
    for (const TimedLine& l : lines) all += l.text + "\n";
    ASSERT_EQ(count(all, "\nstop "), 2u) << all;
    const json result = playLive(server, run, lines, 1.0, milliseconds(100));
    ASSERT_TRUE(result["ended"].get<bool>()) << result.dump();
    EXPECT_TRUE(result["ranking"].get<bool>()) << result.dump();
}

TEST(LiveRuns, EveryRefusalSaysWhy) {
    LiveServer server({"--watchers", "1"});
    httplib::Client c = server.client();
    const LiveServer::Started run = server.start("refused");
    const std::vector<TimedLine> lines = playedRun(run.seed);
    const std::string header = joined(lines, 0, 4);
    const auto expect = [](const httplib::Result& r, int status, const std::string& reason) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << r->body;
        const json j = json::parse(r->body);
        ASSERT_TRUE(j.contains("error")) << r->body;
        EXPECT_EQ(j["error"].get<std::string>().substr(0, reason.size()), reason) << r->body;
    };

    expect(c.Post("/api/runs?name=", "", "text/plain"), 400, "a name is needed");
    expect(server.send(run, 1, header, "0123"), 403, "this is not the run's token");
    expect(server.send(run, 0, header), 400, "from is the number of the first line sent");
    expect(server.send(run, 3, header), 409, "lines are missing: the server has lines 1 to 0");
    expect(server.send(run, 1, "DUNVIK-DEMO 1\nseed"), 400, "a batch is whole lines");
    LiveServer::Started unknown = run;
    unknown.id = 999;
    expect(server.send(unknown, 1, header), 404, "no such run under way");

    // The server's run, at the normal pace, on the server's board.
    const std::string wrongSeed =
        "DUNVIK-DEMO 1\nseed " + std::to_string((run.seed + 1) % 65536) + "\n";
    expect(server.send(run, 1, wrongSeed), 400, "the run's seed is");
    const std::string seedLine = "DUNVIK-DEMO 1\nseed " + std::to_string(run.seed) + "\n";
    expect(server.send(run, 1, seedLine + "speed 25\n"), 400, "a live run plays at speed 100");
    expect(server.send(run, 1, seedLine + "daily 2026-12-21\n"), 400,
           "a live run's board is the server's to say");

    // Taken, and the same lines again answered the same.
    const auto first = server.send(run, 1, header);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    const auto again = server.send(run, 1, header);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, first->body);
    EXPECT_EQ(json::parse(first->body)["lines"], 4);

    // The page lists the run under way with its Watch link.
    const auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<a href=\"/watch/" + std::to_string(run.id) + "\">Watch</a>"),
              std::string::npos)
        << page->body;

    // A watcher past the cap.
    std::atomic<bool> stop{false};
    int status = 0;
    httplib::Client watching("127.0.0.1", server.port());
    std::thread watcher([&] { watchStream(watching, run.id, stop, &status); });
    for (int i = 0; i < 100 && status == 0; ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(status, 200);
    expect(c.Get("/api/runs/" + std::to_string(run.id) + "/stream"), 503, "too many watchers now");
    stop = true;

    // Rewound: other lines for lines taken are refused, and the run ranks nowhere.
    std::string rewound = header;
    rewound.replace(rewound.find("hiscore"), 7, "hiscore");
    rewound = seedLine + "speed 100\nhiscore 00000000 00000000 00000001\n";
    expect(server.send(run, 2, rewound.substr(rewound.find('\n') + 1)), 409,
           "line 4 differs from the one taken; a run cannot be rewound");

    // To the end at once: taken, ranks nowhere, and takes nothing after it.
    const auto rest = server.send(run, 5, joined(lines, 4));
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->status, 200) << rest->body;
    const json ended = json::parse(rest->body);
    EXPECT_TRUE(ended["ended"].get<bool>());
    EXPECT_FALSE(ended["ranking"].get<bool>());
    EXPECT_EQ(ended["reason"],
              "not played in real time: it sent other lines for lines already taken");
    const auto resent = server.send(run, 5, joined(lines, 4));
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->status, 200);
    EXPECT_EQ(resent->body, rest->body);
    expect(server.send(run, static_cast<long>(lines.size()) + 1, "at 1\n"), 409,
           "the run has ended");
    watcher.join();

    // Today's live daily runs are watched once the day is over.
    const LiveServer::Started daily = server.start("daily", true);
    expect(c.Get("/api/runs/" + std::to_string(daily.id) + "/stream"), 403,
           "a run of the live daily board can be watched once its day is over");
    expect(c.Post("/api/runs?name=daily&daily=1", "", "text/plain"), 409,
           "the name daily has played today's live daily board already");
}

TEST(LiveRuns, ARunGoesOnAfterItsServerIsKilledAndStartedAgain) {
    LiveServer server;
    const LiveServer::Started run = server.start("phoenix");
    const json last = playLive(server, run, playedRun(run.seed), 1.0, milliseconds(100), false, 3,
                               [&](std::size_t batch, std::size_t) -> LiveServer& {
                                   if (batch == 6) server.restart();
                                   return server;
                               });
    ASSERT_TRUE(last["ended"].get<bool>()) << last.dump();
    EXPECT_TRUE(last["ranking"].get<bool>()) << last.dump();
    ASSERT_EQ(last["games"].size(), 1u);
    EXPECT_EQ(last["games"][0]["rank"], 1);
}

// A stream's events, each its name and its data lines joined.
std::vector<std::pair<std::string, std::string>> streamEvents(const std::string& stream) {
    std::vector<std::pair<std::string, std::string>> events;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t end = stream.find("\n\n", at);
        if (end == std::string::npos) end = stream.size();
        std::string name, data;
        for (std::size_t line = at; line < end;) {
            std::size_t stop = stream.find('\n', line);
            if (stop == std::string::npos || stop > end) stop = end;
            const std::string text = stream.substr(line, stop - line);
            if (text.starts_with("event: ")) name = text.substr(7);
            if (text.starts_with("data: ")) data += text.substr(6) + "\n";
            line = stop + 1;
        }
        if (!name.empty()) events.emplace_back(name, data);
        at = end + 2;
    }
    return events;
}

// The lines the stream's "lines" events brought, in order, and whether it ended.
std::string streamedLines(const std::string& stream, bool* ended) {
    std::string lines;
    *ended = false;
    for (const auto& [name, data] : streamEvents(stream)) {
        if (name == "lines") lines += data;
        if (name == "end") *ended = true;
    }
    return lines;
}

// A watcher's connection from the crowd: what it read, the answer's head among it.
struct Arrival {
    int fd = -1;
    std::string got;
    std::string head() const { return got.substr(0, got.find("\r\n\r\n")); }
    bool answered() const { return got.find("\r\n\r\n") != std::string::npos; }
};

// `count` watchers of the run, each from an address of its own in 127.4.0.0/16, coming all at
// once: up to `inFlight` of them connect and wait for their answers together. Every connection is
// kept open; those not answered within `wait` have no head.
std::vector<Arrival> crowd(int port, std::int64_t id, int count, std::size_t inFlight,
                           std::chrono::seconds wait) {
    std::vector<Arrival> out(static_cast<std::size_t>(count));
    const std::string request = "GET /api/runs/" + std::to_string(id) +
                                "/stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Pending {
        std::size_t index;
        bool sent;
    };
    std::vector<Pending> pending;
    std::size_t next = 0;
    const Steady::time_point deadline = Steady::now() + wait;
    while ((next < out.size() || !pending.empty()) && Steady::now() < deadline) {
        while (pending.size() < inFlight && next < out.size()) {
            const std::size_t i = next++;
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            out[i].fd = fd;
            if (fd < 0) continue;
            const int small = 4096;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(0x7f040000u + static_cast<std::uint32_t>(i / 250) * 256 +
                                           1 + static_cast<std::uint32_t>(i % 250));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) continue;
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
                errno != EINPROGRESS) {
                continue;
            }
            pending.push_back({i, false});
        }
        std::vector<pollfd> polled;
        for (const Pending& p : pending) {
            polled.push_back(
                {out[p.index].fd, static_cast<short>(p.sent ? POLLIN : POLLOUT), short{0}});
        }
        if (poll(polled.data(), polled.size(), 50) <= 0) continue;
        std::vector<Pending> still;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            Pending p = pending[k];
            Arrival& a = out[p.index];
            bool done = false;
            if (polled[k].revents == 0) {
            } else if (!p.sent) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                done = error != 0 || send(a.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                                         static_cast<ssize_t>(request.size());
                p.sent = true;
            } else {
                char buf[4096];
                const ssize_t n = recv(a.fd, buf, sizeof buf, 0);
                if (n > 0) a.got.append(buf, static_cast<std::size_t>(n));
                done = n == 0 || (n < 0 && errno != EAGAIN) || a.answered();
            }
            if (!done) still.push_back(p);
        }
        pending = std::move(still);
    }
    return out;
}

// An HTTP/1.1 chunked body, its chunks joined.
std::string unchunked(const std::string& body) {
    std::string out;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t end = body.find("\r\n", at);
        if (end == std::string::npos) break;
        const std::size_t size = std::strtoul(body.substr(at, end - at).c_str(), nullptr, 16);
        if (size == 0) break;
        out.append(body, end + 2, size);
        at = end + 2 + size + 2;
    }
    return out;
}

// What /proc says of a process: its resident memory and its threads.
struct Usage {
    long residentKiB = 0;
    long threads = 0;
};
Usage usageOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    Usage u;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) u.residentKiB = std::atol(line.c_str() + 6);
        if (line.starts_with("Threads:")) u.threads = std::atol(line.c_str() + 8);
    }
    return u;
}

// Ten thousand watchers at once, from as many addresses: each is answered, the cap's worth let in
// and every other told to come back later (503 with a Retry-After); the server's threads and
// memory do not grow with the crowd, and the run goes on for those let in, to its end and a rank.
TEST(LiveWatchers, TenThousandAtOnceAreAllAnsweredAndThoseLetInFollowTheRunToItsRank) {
    constexpr int kCrowd = 10'000;
    constexpr int kCap = 1'000;
    constexpr int kInFlight = 512;
    // The crowd's connections, and as many more in the server: the test's own files raised to the
    // system's limit, as the server raises its own.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(kCrowd + 1000)) << "too few files allowed";

    LiveServer server({"--watchers", std::to_string(kCap), "--watchers-per-address", "3"});
    const LiveServer::Started run = server.start("crowd");
    const std::vector<TimedLine> lines = playedRun(run.seed);
    // The run's first lines, so that each watcher let in has something waiting.
    const auto first = server.send(run, 1, joined(lines, 0, 4));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    const Usage before = usageOf(server.pid());
    const Steady::time_point came = Steady::now();
    std::vector<Arrival> arrivals =
        crowd(server.port(), run.id, kCrowd, kInFlight, std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(Steady::now() - came).count();
    const Usage during = usageOf(server.pid());
    int admitted = 0;
    int refused = 0;
    int unanswered = 0;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        if (!a.answered()) {
            ++unanswered;
            continue;
        }
        const std::string head = a.head();
        if (head.starts_with("HTTP/1.1 200")) {
            ++admitted;
        } else {
            ++refused;
            EXPECT_TRUE(head.starts_with("HTTP/1.1 503")) << i << ": " << head;
            EXPECT_NE(head.find("Retry-After: 30"), std::string::npos) << i << ": " << head;
        }
    }
    std::printf(
        "%d watchers answered in %.1f s; the server's threads %ld -> %ld, resident %ld -> "
        "%ld KiB\n",
        kCrowd - unanswered, seconds, before.threads, during.threads, before.residentKiB,
        during.residentKiB);
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(admitted, kCap);
    EXPECT_EQ(refused, kCrowd - kCap);
    // Connections are served by the threads there were; each one let in costs a little (its
    // buffers), those refused next to nothing. AddressSanitizer keeps what is freed a while, so
    // its figure says nothing of the server's.
    EXPECT_LE(during.threads, before.threads + 2);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(during.residentKiB - before.residentKiB, (kCap + kInFlight) * 64L);
#endif
    for (Arrival& a : arrivals) {
        if (!a.got.starts_with("HTTP/1.1 200")) close(a.fd);
    }

    // Those let in read nothing yet; the run goes on at its pace, ends and ranks.
    const json last = playLive(server, run, lines, 1.0, milliseconds(100));
    ASSERT_TRUE(last["ended"].get<bool>()) << last.dump();
    EXPECT_TRUE(last["ranking"].get<bool>()) << last.dump();
    ASSERT_EQ(last["games"].size(), 1u) << last.dump();
    EXPECT_EQ(last["games"][0]["rank"], 1);
    // Then each of them reads its stream, all at once: every line and the end, and closed.
    std::vector<Arrival*> reading;
    for (Arrival& a : arrivals) {
        if (a.got.starts_with("HTTP/1.1 200")) reading.push_back(&a);
    }
    const Steady::time_point deadline = Steady::now() + std::chrono::seconds(20);
    int whole = 0;
    bool told = false;
    while (!reading.empty() && Steady::now() < deadline) {
        std::vector<pollfd> polled;
        for (const Arrival* a : reading) polled.push_back({a->fd, POLLIN, short{0}});
        if (poll(polled.data(), polled.size(), 50) <= 0) continue;
        std::vector<Arrival*> still;
        for (std::size_t k = 0; k < reading.size(); ++k) {
            Arrival& a = *reading[k];
            char buf[8192];
            const ssize_t n = polled[k].revents == 0 ? 1 : recv(a.fd, buf, sizeof buf, 0);
            if (polled[k].revents != 0 && n > 0) a.got.append(buf, static_cast<std::size_t>(n));
            if (n > 0 || (n < 0 && errno == EAGAIN)) {
                still.push_back(&a);
                continue;
            }
            close(a.fd);
            a.fd = -1;
            std::string body = a.got.substr(a.got.find("\r\n\r\n") + 4);
            if (a.head().find("Transfer-Encoding: chunked") != std::string::npos) {
                body = unchunked(body);
            }
            bool ended = false;
            if (streamedLines(body, &ended) == joined(lines) && ended) {
                ++whole;
            } else if (!told) {
                told = true;
                ADD_FAILURE() << "a watcher let in got " << a.got.substr(0, 300);
            }
        }
        reading = std::move(still);
    }
    for (const Arrival* a : reading) close(a->fd);
    EXPECT_EQ(whole, kCap);
}

// kill -9 of the server while a hundred runs are under way, some ended and ranked before it: no
// ranked game is lost, and each run either goes on once its client resends to the restarted
// server, or ends not played in real time with the reason.
TEST(LiveRuns, AHundredRunsOutliveAKillOrSayWhyTheyRankNowhere) {
    LiveServer server;
    constexpr int kRuns = 100;
    std::vector<LiveServer::Started> runs;
    std::vector<std::vector<TimedLine>> lines;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(server.start("run" + std::to_string(i)));
        // Games of different lengths: some end before the kill.
        lines.push_back(playedRun(runs.back().seed, 3, i % 2 == 0 ? 0 : 7));
    }
    std::atomic<int> ended{0};
    std::vector<json> results(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            std::this_thread::sleep_for(milliseconds(25 * i));
            results[static_cast<std::size_t>(i)] = playLive(
                server, runs[static_cast<std::size_t>(i)], lines[static_cast<std::size_t>(i)], 1.0,
                milliseconds(100), false, static_cast<std::uint32_t>(10 + i));
            ++ended;
        });
    }
    // Once a few have ended and ranked, the server is killed and started again.
    const Steady::time_point deadline = Steady::now() + std::chrono::seconds(40);
    while (ended < 3 && Steady::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    const int endedBefore = ended;
    server.restart();
    for (std::thread& t : threads) t.join();
    EXPECT_GE(endedBefore, 3);
    EXPECT_LT(endedBefore, kRuns);

    std::map<int, std::vector<std::string>> rankedBySkill;
    int wentOn = 0;
    for (int i = 0; i < kRuns; ++i) {
        const json& r = results[static_cast<std::size_t>(i)];
        ASSERT_TRUE(r.is_object()) << i;
        if (r["ranking"].get<bool>()) {
            ++wentOn;
            ASSERT_TRUE(r["ended"].get<bool>()) << r.dump();
            for (const json& g : r["games"]) {
                ASSERT_TRUE(g["rank"].is_number()) << r.dump();
                rankedBySkill[g["skill"].get<int>()].push_back("run" + std::to_string(i));
            }
        } else {
            EXPECT_TRUE(r["reason"].get<std::string>().starts_with("not played in real time: "))
                << r.dump();
        }
    }
    std::printf("%d of %d runs went on and ranked; %d had ended before the kill\n", wentOn, kRuns,
                endedBefore);
    EXPECT_GT(wentOn, kRuns / 2);
    // Every game answered as ranked is on its live table, once.
    httplib::Client c = server.client();
    for (auto& [skill, names] : rankedBySkill) {
        const auto table =
            c.Get("/api/scores?skill=" + std::to_string(skill) + "&board=live&limit=100");
        ASSERT_TRUE(table);
        ASSERT_EQ(table->status, 200) << table->body;
        std::vector<std::string> listed;
        const json t = json::parse(table->body);
        for (const json& g : t["games"]) listed.push_back(g["name"]);
        std::sort(listed.begin(), listed.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listed, names) << "skill " << skill;
    }
}

TEST(LiveRuns, ThreeServersOnOnePostgreSqlFollowOneRunAndRankItOnce) {
    testing::PostgresServer postgres;
    ASSERT_TRUE(postgres.started()) << postgres.log();
    std::vector<std::unique_ptr<LiveServer>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<LiveServer>(std::vector<std::string>{}, postgres.url()));
    }
    const LiveServer::Started run = servers[0]->start("shared");
    const std::vector<TimedLine> lines = playedRun(run.seed);
    // Watched from another server than the one the run began on, from before its first line.
    std::atomic<bool> stop{false};
    int status = 0;
    std::string watched;
    std::thread watcher([&] {
        httplib::Client c = servers[1]->client();
        watched = watchStream(c, run.id, stop, &status);
    });
    std::this_thread::sleep_for(milliseconds(300));
    // One server follows it from its first line to its last: the one it began on.
    pqxx::connection db(postgres.url());
    const std::string first = "127.0.0.1:" + std::to_string(servers[0]->port());
    const auto owner = [&] {
        pqxx::read_transaction t(db);
        return t
            .exec_params1(
                "SELECT s.address FROM runs r JOIN live_servers s ON s.id = r.owner WHERE r.id = "
                "$1",
                run.id)[0]
            .as<std::string>();
    };
    // Each batch to the next server, as a proxy sending each request anywhere would.
    const json last = playLive(*servers[0], run, lines, 1.0, milliseconds(100), false, 4,
                               [&](std::size_t batch, std::size_t) -> LiveServer& {
                                   EXPECT_EQ(owner(), first) << "before batch " << batch;
                                   return *servers[batch % servers.size()];
                               });
    ASSERT_TRUE(last["ended"].get<bool>()) << last.dump();
    EXPECT_TRUE(last["ranking"].get<bool>()) << last.dump();
    ASSERT_EQ(last["games"].size(), 1u);
    EXPECT_EQ(last["games"][0]["rank"], 1);
    for (const auto& server : servers) {
        httplib::Client c = server->client();
        const auto table = c.Get("/api/scores?skill=3&board=live");
        ASSERT_TRUE(table);
        EXPECT_EQ(json::parse(table->body)["games"].size(), 1u) << table->body;
    }
    watcher.join();
    EXPECT_EQ(status, 200);
    // Every line once, in order, as it came, and the end.
    bool ended = false;
    EXPECT_EQ(streamedLines(watched, &ended), joined(lines));
    EXPECT_TRUE(ended) << watched.substr(watched.size() > 300 ? watched.size() - 300 : 0);
    EXPECT_EQ(owner(), first);
}

TEST(LiveRuns, ARunWhoseServerIsGoneIsTakenOverAndItsWatchersFollowOn) {
    testing::PostgresServer postgres;
    ASSERT_TRUE(postgres.started()) << postgres.log();
    std::vector<std::unique_ptr<LiveServer>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<LiveServer>(std::vector<std::string>{}, postgres.url()));
    }
    const LiveServer::Started run = servers[0]->start("orphan");
    const std::vector<TimedLine> lines = playedRun(run.seed);
    ASSERT_GT(lines.size(), 25u);
    std::atomic<bool> stop{false};
    int status = 0;
    std::string watched;
    std::thread watcher([&] {
        httplib::Client c = servers[2]->client();
        watched = watchStream(c, run.id, stop, &status);
    });
    std::this_thread::sleep_for(milliseconds(300));
    const auto send = [&](LiveServer& server, std::size_t from, std::size_t to) {
        return server.send(run, static_cast<long>(from) + 1, joined(lines, from, to));
    };
    auto r = send(*servers[1], 0, 10);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body)["lines"], 10);
    // Its server goes; while its lease holds, a batch is to be sent again.
    servers[0]->kill();
    r = send(*servers[1], 10, 20);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503) << r->body;
    EXPECT_EQ(r->get_header_value("Retry-After"), "1");
    // Once it has lapsed, another server follows the run from its stored lines.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    r = send(*servers[1], 10, 20);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body)["lines"], 20);
    // The rest, by the third server, handed to the new owner; the run ends there.
    r = send(*servers[2], 20, lines.size());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(json::parse(r->body)["ended"].get<bool>()) << r->body;
    watcher.join();
    EXPECT_EQ(status, 200);
    bool ended = false;
    EXPECT_EQ(streamedLines(watched, &ended), joined(lines));
    EXPECT_TRUE(ended);
}

// A server told to stop ends the streams of the runs other servers follow as it ends those of
// its own, and stops cleanly.
TEST(LiveRuns, AServerStopsCleanlyWhileItRelaysAnotherServersRun) {
    testing::PostgresServer postgres;
    ASSERT_TRUE(postgres.started()) << postgres.log();
    LiveServer owner({}, postgres.url());
    ServerProcess relaying({"--db", postgres.url(), "--runs-per-minute", "0"});
    const LiveServer::Started run = owner.start("relayed");
    const std::vector<TimedLine> lines = playedRun(run.seed);
    auto r = owner.send(run, 1, joined(lines, 0, 10));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    std::atomic<bool> had{false};
    std::string watched;
    std::thread watcher([&] {
        httplib::Client c("127.0.0.1", relaying.port());
        c.set_read_timeout(30, 0);
        c.Get("/api/runs/" + std::to_string(run.id) + "/stream",
              [&](const char* data, std::size_t size) {
                  watched.append(data, size);
                  if (watched.find("event: lines\n") != std::string::npos) had = true;
                  return true;
              });
    });
    for (int i = 0; i < 100 && !had; ++i) std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(had);
    EXPECT_EQ(relaying.kill(SIGTERM), 0);
    watcher.join();
    bool ended = false;
    EXPECT_EQ(streamedLines(watched, &ended), joined(lines, 0, 10));
}

// A run's event stream read on a thread of its own; what came so far can be looked at meanwhile.
class StreamReader {
public:
    StreamReader(const LiveServer& server, std::int64_t id)
        : client_("127.0.0.1", server.port()), thread_([this, id] {
              client_.set_read_timeout(60, 0);
              client_.Get(
                  "/api/runs/" + std::to_string(id) + "/stream",
                  [&](const httplib::Response& r) {
                      status_ = r.status;
                      return true;
                  },
                  [&](const char* data, std::size_t size) {
                      std::lock_guard lock(mutex_);
                      got_.append(data, size);
                      return true;
                  });
          }) {}
    ~StreamReader() {
        client_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the stream's end.
    void join() { thread_.join(); }
    int status() const { return status_; }
    std::string got() const {
        std::lock_guard lock(mutex_);
        return got_;
    }
    // Whether the lines so far are `lines`, waiting up to `wait` for them.
    bool has(const std::string& lines, milliseconds wait) const {
        const Steady::time_point deadline = Steady::now() + wait;
        bool ended = false;
        while (streamedLines(got(), &ended) != lines && Steady::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        return streamedLines(got(), &ended) == lines;
    }

private:
    httplib::Client client_;
    mutable std::mutex mutex_;
    std::string got_;
    std::atomic<int> status_{0};
    std::thread thread_;
};

// A server paused past its lease (as SIGSTOP pauses it) whose runs another server took over
// meanwhile, and woken while their clients still send to it: it writes nothing of them any more.
// It hands each batch to the server that follows the run now, its watchers follow the run through
// that server's news, a rewind sent to it is judged there, and the run's stored lines are the
// client's, each once: the run ranks once, and the rewound one nowhere.
TEST(LiveRuns, AServerWokenPastItsLeaseGivesItsRunsUpToTheOneThatTookThemOver) {
    testing::PostgresServer postgres;
    ASSERT_TRUE(postgres.started()) << postgres.log();
    LiveServer stale({}, postgres.url());
    LiveServer other({}, postgres.url());
    const LiveServer::Started run = stale.start("sleeper");
    const LiveServer::Started rewinder = stale.start("rewinder");
    const std::vector<TimedLine> lines = playedRun(run.seed);
    const std::vector<TimedLine> rewinderLines = playedRun(rewinder.seed);
    // The lines before the first key: the game is not in play yet, so a pause costs no pace.
    const auto headerOf = [](const std::vector<TimedLine>& l) {
        std::size_t n = 0;
        while (n < l.size() && !l[n].text.starts_with("k ")) ++n;
        return n;
    };
    const std::size_t header = headerOf(lines);
    const std::size_t rewinderHeader = headerOf(rewinderLines);
    ASSERT_GE(rewinderHeader, 3u);
    for (const auto& [started, l, n] : {std::tuple(&run, &lines, header),
                                        std::tuple(&rewinder, &rewinderLines, rewinderHeader)}) {
        const auto r = stale.send(*started, 1, joined(*l, 0, n));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
    }

    // Paused past its lease: the other server takes both runs over.
    ASSERT_EQ(::kill(stale.pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (const auto& [started, l, n] : {std::tuple(&run, &lines, header),
                                        std::tuple(&rewinder, &rewinderLines, rewinderHeader)}) {
        const auto r = other.send(*started, 1, joined(*l, 0, n));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
    }
    pqxx::connection db(postgres.url());
    const auto owner = [&](std::int64_t id) {
        pqxx::read_transaction t(db);
        return t
            .exec_params1(
                "SELECT s.address FROM runs r JOIN live_servers s ON s.id = r.owner WHERE r.id = "
                "$1",
                id)[0]
            .as<std::string>();
    };
    const std::string taker = "127.0.0.1:" + std::to_string(other.port());
    ASSERT_EQ(owner(run.id), taker);
    ASSERT_EQ(owner(rewinder.id), taker);

    // Other lines for a line taken, waiting for the paused server as it wakes.
    std::string rewound = joined(rewinderLines, 0, rewinderHeader);
    rewound.insert(rewound.rfind('\n', rewound.size() - 2) + 1, "at 0\n");
    std::optional<httplib::Result> rewind;
    std::thread rewinding([&] { rewind.emplace(stale.send(rewinder, 1, rewound)); });
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(::kill(stale.pid(), SIGCONT), 0);
    rewinding.join();
    ASSERT_TRUE(rewind && *rewind);
    EXPECT_EQ((*rewind)->status, 409) << (*rewind)->body;
    EXPECT_NE((*rewind)->body.find("a run cannot be rewound"), std::string::npos)
        << (*rewind)->body;

    // Awake for a while, it has heard nothing more of the run: a watcher there follows it on.
    std::this_thread::sleep_for(milliseconds(1500));
    StreamReader watcher(stale, run.id);
    json results[2];
    std::thread rewinderPlays([&] {
        results[1] = playLive(other, rewinder, rewinderLines, 1.0, milliseconds(100), false, 6);
    });
    // Its first batches to the server that took it over, which the watcher on the woken one sees
    // as they come; then every other batch to the woken server, as a client that still sends there.
    results[0] =
        playLive(other, run, lines, 1.0, milliseconds(100), false, 5,
                 [&](std::size_t batch, std::size_t taken) -> LiveServer& {
                     if (batch == 6) {
                         EXPECT_TRUE(watcher.has(joined(lines, 0, taken), milliseconds(1000)))
                             << watcher.got().substr(0, 600);
                     }
                     return batch < 6 || batch % 2 == 0 ? other : stale;
                 });
    rewinderPlays.join();
    ASSERT_TRUE(results[0]["ended"].get<bool>()) << results[0].dump();
    EXPECT_TRUE(results[0]["ranking"].get<bool>()) << results[0].dump();
    ASSERT_EQ(results[0]["games"].size(), 1u) << results[0].dump();
    EXPECT_EQ(results[0]["games"][0]["rank"], 1);
    EXPECT_FALSE(results[1]["ranking"].get<bool>()) << results[1].dump();
    EXPECT_EQ(results[1]["reason"],
              "not played in real time: it sent other lines for lines already taken")
        << results[1].dump();
    watcher.join();
    EXPECT_EQ(watcher.status(), 200);
    EXPECT_TRUE(watcher.has(joined(lines), milliseconds(0)));
    bool ended = false;
    streamedLines(watcher.got(), &ended);
    EXPECT_TRUE(ended);

    // The lines kept are the client's, each once, in batches end to end; the owner is the one
    // that took the run over; one game ranks, on every server's table.
    {
        pqxx::read_transaction t(db);
        std::string kept;
        long next = 1;
        for (const pqxx::row& row :
             t.exec_params("SELECT first_line, line_count, body FROM run_lines WHERE run_id = $1 "
                           "ORDER BY first_line",
                           run.id)) {
            EXPECT_EQ(row[0].as<long>(), next);
            next = row[0].as<long>() + row[1].as<long>();
            kept += pqxx::binarystring(row[2]).str();
        }
        EXPECT_EQ(kept, joined(lines));
    }
    EXPECT_EQ(owner(run.id), taker);
    for (const LiveServer* server : {&stale, &other}) {
        httplib::Client c = server->client();
        const auto table = c.Get("/api/scores?skill=3&board=live");
        ASSERT_TRUE(table);
        const json t = json::parse(table->body);
        ASSERT_EQ(t["games"].size(), 1u) << table->body;
        EXPECT_EQ(t["games"][0]["name"], "sleeper");
    }
}

}  // namespace
}  // namespace dunvik::scores
