// make serve-bench: the score server measured against its goals, in one run. Verification on one
// core; submissions a second with SQLite and with PostgreSQL; the server's memory after 100,000
// submissions; GET /api/scores under wrk at 8, 32 and 256 connections with the server on one
// core and 100,000 ranked games in its database, beside nginx serving the same answer as a file
// from one worker on the same core, then again while 1,500 slow clients hold connections; the
// replay of the costliest demos the caps allow; live runs: a watcher joining a 60-minute run,
// 1,000 watchers of one run, 1,000 runs under way at once (on SQLite, on PostgreSQL, and spread
// over three servers sharing PostgreSQL), the smallest slowing the pace check catches. Everything
// on 127.0.0.1, bounded in count and time.
//
//   dunvik_serve_bench [GAMES]     (GAMES ranked before the table is measured; default 100000)
//   dunvik_serve_bench costliest   (only the costliest demos)
//   dunvik_serve_bench live        (only the live runs)
//   dunvik_serve_bench live-runs [sqlite|postgres|shared]   (only the 1,000 runs under way)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <pqxx/pqxx>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "app/live_replay.h"
#include "console/demo.h"
#include "console/keyboard.h"
#include "server/run_store.h"
#include "server/upload.h"
#include "server/verify.h"
#include "tests/server/server_fixture.h"

namespace dunvik::scores {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kFiveMinutesMs = 5 * 60 * 1000.0;
constexpr int kClients = 16;  // submitting at once
constexpr long kTimedSubmissions = 3000;
constexpr int kWrkSeconds = 10;

// One game of the soak's bot, from its first key to its game over.
std::string oneGame(std::size_t index) {
    const auto seed = static_cast<std::uint16_t>(index % 65536);
    const soak::Display display = soak::kDisplays[(index / 65536) % 3];
    TextScreen screen;
    VirtualPlatform platform;
    platform.setIdlePollLimit(0);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    DemoRecorder recorder(platform, out);
    recorder.writeHeader(seed, {});
    Console console(screen, recorder, platform);
    HighScoreFile scores;
    Game game(console, scores);
    game.setSeed(seed);
    soak::Bot bot(screen, game.s, display, seed);
    bool over = false;
    game.setGameOverObserver([&](const GameSummary&) { over = true; });
    game.setTickObserver([&] { bot.onTick(); });
    platform.setKeySource([&]() -> std::string {
        if (over || recorder.polls() > 2'000'000) throw InputExhausted{};
        return bot();
    });
    try {
        game.run();
    } catch (const InputExhausted&) {
    }
    recorder.finish("signal 2");
    std::fclose(out);
    std::string demo(text, size);
    std::free(text);
    return demo;
}

std::vector<std::string> games(std::size_t first, std::size_t count) {
    std::vector<std::string> out(count);
    std::vector<std::thread> makers;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) {
        makers.emplace_back([&, t] {
            for (std::size_t i = t; i < count; i += threads) out[i] = oneGame(first + i);
        });
    }
    for (std::thread& m : makers) m.join();
    return out;
}

void pinToOneCore(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
}

void unpin() {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned c = 0; c < std::thread::hardware_concurrency(); ++c) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

// Verification on one core, per skill: five-minute games a second, from the time the replays of
// that skill's games took and the game time they held. The best of a few passes is kept: a pass
// that another process on the machine slowed says nothing of the replay.
void verification(const std::vector<std::string>& demos) {
    struct Skill {
        double seconds = 0;
        double playedMs = 0;
        long games = 0;
        double rate() const { return playedMs / kFiveMinutesMs / seconds; }
    };
    constexpr int kPasses = 3;
    // The last core, which the system's own work seldom lands on.
    pinToOneCore(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()) - 1));
    const auto measure = [&](Verifier& verifier, const char* how) {
        std::map<int, Skill> best;
        for (int pass = 0; pass < kPasses; ++pass) {
            std::map<int, Skill> skills;
            for (const std::string& demo : demos) {
                const auto start = Clock::now();
                const Verification v = verifier.verify(demo);
                const double took = seconds(Clock::now() - start);
                if (v.verdict != Verdict::Verified || v.games.size() != 1) continue;
                Skill& s = skills[v.games[0].skill];
                s.seconds += took;
                s.playedMs += static_cast<double>(v.games[0].playedMs);
                ++s.games;
            }
            for (const auto& [skill, s] : skills) {
                if (!best.contains(skill) || s.rate() > best[skill].rate()) best[skill] = s;
            }
        }
        for (const auto& [skill, s] : best) {
            const double rate = s.rate();
            std::printf(
                "verification, %s, skill %d (%ld games, %.1f min each on average; best of %d "
                "passes): "
                "%.0f five-minute games/s on one core; goal >= 500: %s\n",
                how, skill, s.games, s.playedMs / s.games / 60000.0, kPasses, rate,
                verdict(rate >= 500));
        }
    };
    LocalVerifier here;
    measure(here, "in the process");
    VerifierPool pool(DUNVIK_SCORES, 1, 4, {});  // the worker inherits the one core
    measure(pool, "through a worker process");
    unpin();
}

// The bot's run at 400 %, its keys kept up to the upload cap (the longest play a demo may hold),
// or whole, past the tick cap (what the tick cap alone would let a replay cost).
std::string longestRun(bool whole) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    soak::playSoak(7, soak::Display::Colour, kTickCap + 100'000, out);
    std::fclose(out);
    std::string demo(text, size);
    std::free(text);
    demo.replace(demo.find("\nspeed 100\n"), 11, "\nspeed 400\n");
    if (whole) return demo;
    const std::size_t cut = demo.rfind("\nk ", kMaxUploadBytes - 64) + 1;
    long lastPoll = 0;
    std::sscanf(demo.c_str() + demo.rfind("\nk ", cut - 2), "\nk %ld", &lastPoll);
    return demo.substr(0, cut) + "end " + std::to_string(lastPoll) + " exit\n";
}

// The demos that cost a replay the most within the caps: the longest play at the fastest speed,
// the stop loop held, a prompt polled for ever. Each is replayed on one core until it ends or a
// cap stops it; the time of the costliest is the most any demo may take.
void costliest() {
    const std::string start =
        "DUNVIK-DEMO 1\nseed 5\nspeed 400\nhiscore 00000000 00000000 00000000\nk 1 59\nk 2 31\n";
    std::string held = start + "k 40 2a\n";
    for (long poll = 100; held.size() < kMaxUploadBytes - 100; poll += 100) {
        held += "k " + std::to_string(poll) + " 2a\n";
    }
    held += "end 100000000 exit\n";
    const std::pair<const char*, std::string> demos[] = {
        {"the bot's run at 400 %, up to 1 MiB of keys", longestRun(false)},
        {"the bot's run at 400 %, whole (more than an upload holds)", longestRun(true)},
        {"the stop loop for 50 million polls",
         "DUNVIK-DEMO 1\nseed 5\nk 1 59\nk 2 31\nk 40 2a\nend 49999999 exit\n"},
        {"the stop loop held by a key every 100 polls, 400 %", held},
        {"a prompt polled for ever", "DUNVIK-DEMO 1\nseed 1\nend 1000000000000 exit\n"},
    };
    pinToOneCore(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()) - 1));
    LocalVerifier verifier;
    double worst = 0;
    for (const auto& [what, demo] : demos) {
        double best = 1e9;
        Verification v;
        for (int pass = 0; pass < 3; ++pass) {
            const auto begin = Clock::now();
            v = verifier.verify(demo);
            best = std::min(best, seconds(Clock::now() - begin));
        }
        worst = std::max(worst, best);
        long ticks = 0;
        for (const VerifiedGame& g : v.games) ticks += g.ticks;
        std::printf("replay of %s (%zu bytes): %.3f s on one core, %s%s", what, demo.size(), best,
                    v.verdict == Verdict::Verified ? "verified" : "refused: ",
                    v.verdict == Verdict::Verified ? "" : v.reason.c_str());
        if (v.verdict == Verdict::Verified) {
            std::printf(", %zu games over in %ld ticks", v.games.size(), ticks);
        }
        std::printf("\n");
    }
    std::printf("the costliest demo the caps allow: %.3f s of a core (the budget is %lld ms)\n",
                worst, static_cast<long long>(kTimeBudget.count()));
    unpin();
}

// Submits demos from kClients threads at once; ranked games a second.
double submit(int port, const std::vector<std::string>& demos, long* ranked = nullptr) {
    std::atomic<std::size_t> next = 0;
    std::atomic<long> games = 0;
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client http("127.0.0.1", port);
            http.set_read_timeout(std::chrono::seconds(60));
            for (std::size_t i = next++; i < demos.size(); i = next++) {
                const httplib::Result r =
                    http.Post("/api/games?name=bench", demos[i], "text/plain");
                if (r && r->status == 201)
                    games += static_cast<long>(json::parse(r->body)["games"].size());
            }
        });
    }
    for (std::thread& t : clients) t.join();
    if (ranked != nullptr) *ranked = games;
    return static_cast<double>(games) / seconds(Clock::now() - start);
}

// Ranks `count` more games, made as they are sent, without measuring; the games ranked.
long fill(int port, std::size_t first, std::size_t count) {
    std::atomic<std::size_t> next = 0;
    std::atomic<long> games = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client http("127.0.0.1", port);
            http.set_read_timeout(std::chrono::seconds(60));
            for (std::size_t i = next++; i < count; i = next++) {
                const httplib::Result r =
                    http.Post("/api/games?name=fill", oneGame(first + i), "text/plain");
                if (r && r->status == 201)
                    games += static_cast<long>(json::parse(r->body)["games"].size());
            }
        });
    }
    for (std::thread& t : clients) t.join();
    return games;
}

long memoryKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

struct Load {
    double rate = 0;
    double p99Ms = -1;
};

// wrk against one URL from cores 2 to 5, the server on another.
Load wrk(const std::string& url, int connections) {
    const std::string out = "/tmp/dunvik-serve-bench-wrk.txt";
    testing::shell("taskset -c 2-5 wrk -t4 -c" + std::to_string(connections) + " -d" +
                   std::to_string(kWrkSeconds) + "s --latency --timeout 2s '" + url + "' > " + out +
                   " 2>&1");
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::smatch m;
    Load load;
    if (std::regex_search(text, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        load.rate = std::stod(m[1]);
    if (std::regex_search(text, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) {
        load.p99Ms = std::stod(m[1]) * (m[2] == "us" ? 0.001 : m[2] == "s" ? 1000 : 1);
    }
    if (std::regex_search(text, m, std::regex(R"(Non-2xx or 3xx responses:\s+([0-9]+))")))
        std::printf("  (%s: %s answers not 200)\n", url.c_str(), m[1].str().c_str());
    std::remove(out.c_str());
    return load;
}

// nginx, one worker on `core`, serving `body` as a static file at /api/scores.
class Nginx {
public:
    Nginx(const std::string& body, int core) {
        const std::string dir = folder_.path();
        std::ofstream(dir + "/scores.json") << body;
        port_ = 20000 + static_cast<int>(getpid() % 20000);
        std::ofstream(dir + "/nginx.conf")
            << "worker_processes 1;\nuser root;\npid " << dir << "/nginx.pid;\n"
            << "error_log " << dir << "/error.log;\nevents { worker_connections 4096; }\n"
            << "http {\n  access_log off;\n  keepalive_requests 100000000;\n"
            << "  client_body_temp_path " << dir << ";\n  proxy_temp_path " << dir << ";\n"
            << "  fastcgi_temp_path " << dir << ";\n  uwsgi_temp_path " << dir << ";\n"
            << "  scgi_temp_path " << dir << ";\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
            << "    location = /api/scores { default_type application/json; alias " << dir
            << "/scores.json; }\n  }\n}\n";
        started_ = testing::shell("taskset -c " + std::to_string(core) + " nginx -c " + dir +
                                  "/nginx.conf -p " + dir + " > " + dir + "/start.log 2>&1") == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Nginx() {
        if (started_)
            testing::shell("nginx -c " + folder_.path() + "/nginx.conf -p " + folder_.path() +
                           " -s stop > /dev/null 2>&1");
    }
    bool started() const { return started_; }
    int port() const { return port_; }

private:
    testing::ScratchFolder folder_;
    int port_ = 0;
    bool started_ = false;
};

// Slow clients, each from an address of its own in 127.0.0.0/8, each sending a request's head a
// byte a second and connecting again when the server closes it, until stopped.
class SlowClients {
public:
    SlowClients(int port, int count) : port_(port), fds_(static_cast<std::size_t>(count), -1) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        thread_ = std::thread([this] {
            const std::string head = "GET /api/scores?skill=1 HTTP/1.1\r\nHost: x\r\nX-Slow: ";
            for (long round = 0; !stop_; ++round) {
                const auto start = Clock::now();
                for (std::size_t i = 0; i < fds_.size(); ++i) {
                    int& fd = fds_[i];
                    char c = 0;
                    if (fd >= 0 && recv(fd, &c, 1, MSG_DONTWAIT) == 0) {
                        close(fd);
                        fd = -1;
                        ++reconnects_;
                    }
                    if (fd < 0) fd = connectFrom(i);
                    if (fd >= 0) {
                        const char byte = head[static_cast<std::size_t>(round) % head.size()];
                        send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                }
                std::this_thread::sleep_until(start + std::chrono::seconds(1));
            }
        });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    long held() const {
        return std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; });
    }
    long reconnects() const { return reconnects_; }

private:
    int connectFrom(std::size_t i) const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | (2u << 16) | static_cast<unsigned>(1 + i));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
             errno != EINPROGRESS)) {
            close(fd);
            return -1;
        }
        return fd;
    }
    int port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<long> reconnects_{0};
    std::thread thread_;
};

// The table from a server on one core, beside nginx serving the same answer as a file from one
// worker on the same core, at several connection counts; then with 1,500 slow clients held.
void table(const std::string& db, int core) {
    pinToOneCore(core);
    // wrk is one client of many connections: no share per address for it here.
    testing::ServerProcess reader({"--db", db, "--connections-per-address", "0"});
    unpin();
    const std::string path = "/api/scores?skill=1";
    httplib::Client http("127.0.0.1", reader.port());
    const httplib::Result answer = http.Get(path.c_str());
    if (!answer || answer->status != 200) {
        std::printf("the table did not answer\n");
        return;
    }
    Nginx nginx(answer->body, core);
    if (!nginx.started()) std::printf("nginx did not start\n");
    const std::string ours = "http://127.0.0.1:" + std::to_string(reader.port()) + path;
    const std::string theirs = "http://127.0.0.1:" + std::to_string(nginx.port()) + path;
    for (const int connections : {8, 32, 256}) {
        const Load table = wrk(ours, connections);
        const Load file = nginx.started() ? wrk(theirs, connections) : Load{};
        const double ratio = file.rate > 0 ? table.rate / file.rate : 0;
        std::printf(
            "GET %s, wrk %d connections %d s, one core: %.0f answers/s, p99 %.2f ms; nginx "
            "(one worker, the same answer as a file): %.0f answers/s, p99 %.2f ms; %.2f x "
            "nginx (goal >= 1: %s)\n",
            path.c_str(), connections, kWrkSeconds, table.rate, table.p99Ms, file.rate, file.p99Ms,
            ratio, verdict(ratio >= 1));
        std::fflush(stdout);
    }
    {
        SlowClients slow(reader.port(), 1500);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long held = slow.held();
        const Load table = wrk(ours, 32);
        std::printf(
            "GET %s with 1500 slow clients of their own addresses (%ld connected when the "
            "load began, %ld connections made again after the server closed them), wrk 32 "
            "connections %d s, one core: %.0f answers/s, p99 %.2f ms (goal <= 5: %s)\n",
            path.c_str(), held, slow.reconnects(), kWrkSeconds, table.rate, table.p99Ms,
            verdict(table.p99Ms >= 0 && table.p99Ms <= 5));
    }
}

// --- Live runs ---

// An SQLite file of the build folder, made anew.
std::string freshDb(const std::string& name) {
    std::remove(name.c_str());
    std::remove((name + "-wal").c_str());
    std::remove((name + "-shm").c_str());
    return name;
}

// A run's lines, each with the game's clock when the game made it, as the terminal sends them:
// the keys as they are pressed and an "at" line every half second. Games at `skill` from `seed`,
// the face turning now and then, one after another until `minPlay` of the clock has passed.
struct TimedLine {
    std::string text;
    Nanoseconds at{0};
};

std::vector<TimedLine> playedRun(std::uint16_t seed, Nanoseconds minPlay, char skill = '3') {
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
        if (platform.now() - lastAt >= std::chrono::milliseconds(500)) {
            lastAt = platform.now();
            lines.push_back({"at " + std::to_string(recorder.polls()), platform.now()});
        }
    };
    platform.setWaitObserver([&](Nanoseconds when) {
        take();
        for (Nanoseconds t = platform.now() + std::chrono::milliseconds(500); t < when;
             t += std::chrono::milliseconds(500)) {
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
                return over ? "x" : std::string(1, skill);
            case soak::Asked::GameOver:
                if (platform.now() < minPlay) return std::string(1, kEnter);
                over = true;
                return "x";
            case soak::Asked::Play:
                break;
        }
        if (polls % 40 == 0) {
            static const char kTurns[] = {'H', 'M', 'P', 'K'};
            return extendedKey(kTurns[(polls / 40) % 4]);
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

// The run's lines cut into batches of about half a second of its clock: [first, end) each.
std::vector<std::pair<std::size_t, std::size_t>> batches(const std::vector<TimedLine>& lines) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t from = 0; from < lines.size();) {
        std::size_t to = from + 1;
        while (to < lines.size() && lines[to].at - lines[from].at < std::chrono::milliseconds(500))
            ++to;
        out.emplace_back(from, to);
        from = to;
    }
    return out;
}

std::string joined(const std::vector<TimedLine>& lines, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += lines[i].text + "\n";
    return text;
}

struct StartedRun {
    std::int64_t id = 0;
    std::string token;
    std::uint16_t seed = 0;
};

std::optional<StartedRun> startRun(httplib::Client& c, const std::string& name) {
    const httplib::Result r = c.Post("/api/runs?name=" + name, "", "text/plain");
    if (!r || r->status != 201) return std::nullopt;
    const json j = json::parse(r->body);
    return StartedRun{j["run"].get<std::int64_t>(), j["token"].get<std::string>(),
                      j["seed"].get<std::uint16_t>()};
}

httplib::Result sendLines(httplib::Client& c, const StartedRun& run, std::size_t from,
                          const std::string& body) {
    const httplib::Headers headers = {{"Authorization", "Bearer " + run.token}};
    return c.Post("/api/runs/" + std::to_string(run.id) + "/lines?from=" + std::to_string(from + 1),
                  headers, body, "text/plain");
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A database holding one run under way of `minutes` of play at `skill`, its lines as the server
// would have kept them batch by batch (the pace check would take as long as the run to send
// them); the run's id, or 0.
std::int64_t longRunDb(const std::string& db, int minutes, char skill) {
    const std::vector<TimedLine> lines = playedRun(4242, std::chrono::minutes(minutes), skill);
    Result<std::unique_ptr<RunStore>> store = openSqliteRunStore(db);
    if (!store) {
        std::printf("the run store did not open: %s\n", store.reason().c_str());
        return 0;
    }
    RunRecord rec;
    rec.name = "long";
    rec.seed = 4242;
    rec.tokenHash = std::string(64, '0');
    rec.startedMs = 1;
    const std::int64_t id = *store.value()->createRun(rec).value();
    // All but the end line: the run is under way.
    for (const auto& [from, to] : batches(lines)) {
        const std::size_t last = std::min(to, lines.size() - 1);
        if (from >= last) break;
        (void)store.value()->addLines(id, static_cast<long>(from) + 1,
                                      static_cast<long>(last - from), joined(lines, from, last), 1);
    }
    return id;
}

// A watcher joining a run of 60 minutes: from its connection to the present screen, the stream's
// lines in (all of them at once) and replayed headless to their last poll, as the terminal's
// --watch does before it follows at the game's pace.
void joinLongRun() {
    const std::vector<TimedLine> lines = playedRun(4242, std::chrono::minutes(60));
    const std::string db = freshDb("serve-bench-live.db");
    const std::int64_t id = longRunDb(db, 60, '3');
    if (id == 0) return;
    testing::ServerProcess server({"--db", db, "--runs-per-minute", "0"});
    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const Clock::time_point start = Clock::now();
        httplib::Client c("127.0.0.1", server.port());
        std::string got;
        c.Get("/api/runs/" + std::to_string(id) + "/stream",
              [&](const char* data, std::size_t size) {
                  got.append(data, size);
                  return true;
              });
        DemoLineReader reader("stream");
        for (std::size_t at = got.find("event: lines\n"); at != std::string::npos;) {
            const std::size_t end = got.find("\n\n", at);
            for (std::size_t l = got.find("data: ", at); l < end; l = got.find("data: ", l)) {
                const std::size_t stop = got.find('\n', l);
                (void)reader.take(std::string_view(got).substr(l + 6, stop - l - 6));
                l = stop;
            }
            at = got.find("event: lines\n", end);
        }
        const DemoRecording& demo = reader.recording();
        LiveReplay replay(demo);
        const LiveProgress p =
            replay.feed(demo.keys, demo.reached, std::nullopt, std::chrono::hours(100));
        ms.push_back(seconds(Clock::now() - start) * 1000);
        bytes = got.size();
        if (pass == 0) {
            std::printf(
                "  (%zu lines, %zu bytes of stream, replayed to poll %ld, %.1f min of "
                "the game's clock)\n",
                lines.size(), bytes, p.polls, std::chrono::duration<double>(p.clock).count() / 60);
        }
    }
    const double best = *std::min_element(ms.begin(), ms.end());
    const double worst = *std::max_element(ms.begin(), ms.end());
    std::printf(
        "a watcher joining a 60-minute run: the present screen %.0f ms after it connects "
        "(worst of 5: %.0f ms; goal <= 300: %s)\n",
        best, worst, verdict(worst <= 300));
    server.kill(SIGTERM);
}

// A stream's socket, opened from `source` (a loopback address of its own, for the cap on
// watchers an address may have).
int openStream(int port, const std::string& source, std::int64_t id) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const std::string request =
        "GET /api/runs/" + std::to_string(id) + "/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// 1,000 watchers of one run, the server on one core: from a batch's arrival (its POST sent) to
// each watcher's having its event.
void thousandWatchers(int core) {
    constexpr int kWatchers = 1000;
    constexpr int kPerAddress = 50;
    pinToOneCore(core);
    testing::ServerProcess server({"--db", freshDb("serve-bench-watch.db"), "--runs-per-minute",
                                   "0", "--connections-per-address", "0"});
    unpin();
    httplib::Client c("127.0.0.1", server.port());
    const std::optional<StartedRun> run = startRun(c, "watched");
    if (!run) {
        std::printf("the watched run did not start\n");
        return;
    }
    const std::vector<TimedLine> lines = playedRun(run->seed, std::chrono::seconds(40));
    const std::vector<std::pair<std::size_t, std::size_t>> cut = batches(lines);
    const int epoll = epoll_create1(0);
    std::vector<int> fds;
    for (int i = 0; i < kWatchers; ++i) {
        const int fd =
            openStream(server.port(), "127.0.0." + std::to_string(2 + i / kPerAddress), run->id);
        if (fd < 0) break;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<std::uint32_t>(fds.size());
        epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
        fds.push_back(fd);
    }
    // Each socket's count of "lines" events so far, and the tail of what it read.
    std::vector<int> seen(fds.size(), 0);
    std::vector<std::string> tail(fds.size());
    std::vector<Clock::time_point> sent(cut.size() + 1);
    std::vector<double> latencies;
    std::mutex mutex;
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread reader([&] {
        epoll_event events[256];
        char buf[65536];
        while (!done) {
            const int n = epoll_wait(epoll, events, 256, 100);
            const Clock::time_point now = Clock::now();
            for (int k = 0; k < n; ++k) {
                const std::uint32_t i = events[k].data.u32;
                const ssize_t got = ::read(fds[i], buf, sizeof buf);
                if (got <= 0) {
                    epoll_ctl(epoll, EPOLL_CTL_DEL, fds[i], nullptr);
                    continue;
                }
                std::string text = tail[i] + std::string(buf, static_cast<std::size_t>(got));
                if (seen[i] == 0 && text.find(" 200 ") == std::string::npos &&
                    text.find("HTTP/1.1 ") != std::string::npos) {
                    ++refused;
                }
                for (std::size_t at = text.find("event: lines\n"); at != std::string::npos;
                     at = text.find("event: lines\n", at + 1)) {
                    ++seen[i];
                    std::lock_guard lock(mutex);
                    if (static_cast<std::size_t>(seen[i]) < sent.size() &&
                        sent[static_cast<std::size_t>(seen[i])] != Clock::time_point{}) {
                        latencies.push_back(seconds(now - sent[static_cast<std::size_t>(seen[i])]) *
                                            1000);
                    }
                }
                tail[i] = text.substr(text.size() > 12 ? text.size() - 12 : 0);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The batches at the game's pace, for 30 s at most.
    const Clock::time_point start = Clock::now();
    std::size_t b = 0;
    for (; b < cut.size() && lines[cut[b].first].at < std::chrono::seconds(30); ++b) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(lines[cut[b].second - 1].at));
        {
            std::lock_guard lock(mutex);
            sent[b + 1] = Clock::now();
        }
        const httplib::Result r =
            sendLines(c, *run, cut[b].first, joined(lines, cut[b].first, cut[b].second));
        if (!r || r->status != 200) break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    done = true;
    reader.join();
    for (const int fd : fds) close(fd);
    close(epoll);
    const double p99 = percentile(latencies, 0.99);
    std::printf(
        "from a batch's arrival to its watchers' events, %zu watchers of one run (%d "
        "refused), the server on one core: %zu events of %zu batches, p50 %.1f ms, p99 "
        "%.1f ms (goal <= 100: %s)\n",
        fds.size(), refused.load(), latencies.size(), b, percentile(latencies, 0.5), p99,
        verdict(p99 >= 0 && p99 <= 100 && latencies.size() >= fds.size() * b * 99 / 100));
    server.kill(SIGTERM);
}

// The CPU a process has had, in seconds, with that of its children it has reaped.
double cpuSeconds(pid_t pid, bool reaped) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    // After the name: the state, then fields 4 on; utime is field 14.
    std::istringstream fields(text.substr(paren + 2));
    std::vector<std::string> f(std::istream_iterator<std::string>(fields), {});
    if (f.size() < 15) return 0;
    double ticks = std::stod(f[11]) + std::stod(f[12]);
    if (reaped) ticks += std::stod(f[13]) + std::stod(f[14]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// PostgreSQL's CPU: the postmaster and every backend it has, alive or gone.
double postgresCpuSeconds(const testing::PostgresServer& postgres) {
    std::ifstream pidFile(postgres.folder() + "/db/postmaster.pid");
    pid_t master = 0;
    pidFile >> master;
    double total = cpuSeconds(master, true);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::size_t paren = text.rfind(')');
        if (paren == std::string::npos) continue;
        int parent = 0;
        if (std::sscanf(text.c_str() + paren + 2, "%*c %d", &parent) != 1 || parent != master)
            continue;
        total += cpuSeconds(static_cast<pid_t>(std::stol(name)), false);
    }
    return total;
}

// What the database has done so far: transactions that wrote, WAL written and synced.
struct DatabaseWork {
    double cpu = 0;
    long long writes = 0;
    long long walBytes = 0;
    long long walSyncs = 0;
    long long bytes = 0;  // the database's size on the disk
};

DatabaseWork databaseWork(const testing::PostgresServer& postgres) {
    DatabaseWork w;
    w.cpu = postgresCpuSeconds(postgres);
    try {
        pqxx::connection c(postgres.url());
        pqxx::nontransaction t(c);
        // The next transaction id: each transaction that wrote took one.
        w.writes = t.exec1("SELECT pg_snapshot_xmax(pg_current_snapshot())::text::bigint")[0]
                       .as<long long>();
        w.walBytes = t.exec1("SELECT (pg_current_wal_lsn() - '0/0')::bigint")[0].as<long long>();
        w.walSyncs = t.exec1("SELECT wal_sync FROM pg_stat_wal")[0].as<long long>();
        w.bytes = t.exec1("SELECT pg_database_size(current_database())")[0].as<long long>();
    } catch (const std::exception& e) {
        std::printf("  (the database's counters cannot be read: %s)\n", e.what());
    }
    return w;
}

// Where the 1,000 runs are followed: one server on SQLite or PostgreSQL, or several on one
// PostgreSQL with a watcher of one run on a server of its own.
struct RunsSetup {
    std::string what;
    int servers = 1;
    bool watcher = false;
};

// A stream read as it comes: when each count of lines was first reached.
class StreamReader {
public:
    StreamReader(int port, std::int64_t id) : fd_(openStream(port, "127.0.0.1", id)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~StreamReader() {
        done_ = true;
        thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    // The moment the watcher had line `n`, if it had it.
    std::optional<Clock::time_point> had(long n) {
        std::lock_guard lock(mutex_);
        const auto it = std::lower_bound(
            reached_.begin(), reached_.end(), n,
            [](const std::pair<long, Clock::time_point>& r, long k) { return r.first < k; });
        if (it == reached_.end()) return std::nullopt;
        return it->second;
    }

private:
    void loop() {
        std::string text;
        long lines = 0;
        char buf[65536];
        while (!done_ && fd_ >= 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) break;
            const Clock::time_point now = Clock::now();
            text.append(buf, static_cast<std::size_t>(got));
            // Whole events only: each "lines" event's data lines are the run's lines.
            for (std::size_t end = text.find("\n\n"); end != std::string::npos;
                 end = text.find("\n\n")) {
                const std::string one = text.substr(0, end + 1);
                text.erase(0, end + 2);
                if (one.find("event: lines\n") == std::string::npos) continue;
                for (std::size_t at = one.find("\ndata: "); at != std::string::npos;
                     at = one.find("\ndata: ", at + 1)) {
                    ++lines;
                }
                std::lock_guard lock(mutex_);
                reached_.emplace_back(lines, now);
            }
        }
    }
    int fd_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<std::pair<long, Clock::time_point>> reached_;
    std::thread thread_;
};

// 1,000 runs under way at once, each sending a batch a second: each batch's answer, the servers'
// memory for each run under way, and on PostgreSQL the database's work for them.
void thousandRuns(const RunsSetup& setup) {
    constexpr int kRuns = 1000;
    constexpr int kSenders = 50;
    constexpr int kSeconds = 20;
    std::optional<testing::PostgresServer> postgres;
    std::string db;
    if (setup.what == "SQLite") {
        db = freshDb("serve-bench-runs.db");
    } else {
        postgres.emplace();
        if (!postgres->started()) {
            std::printf("PostgreSQL did not start: %s\n", postgres->log().c_str());
            return;
        }
        db = postgres->url();
    }
    std::vector<std::unique_ptr<testing::ServerProcess>> servers;
    for (int i = 0; i < setup.servers + (setup.watcher ? 1 : 0); ++i) {
        servers.push_back(std::make_unique<testing::ServerProcess>(std::vector<std::string>{
            "--db", db, "--runs-per-minute", "0", "--connections-per-address", "0"}));
        if (servers.back()->port() == 0) {
            std::printf("a server on %s did not start\n", setup.what.c_str());
            return;
        }
    }
    // The runs are begun, and followed, by the first `setup.servers`; run i by server i % n.
    const auto serverOf = [&](std::size_t run) -> testing::ServerProcess& {
        return *servers[run % static_cast<std::size_t>(setup.servers)];
    };
    std::vector<long> before;
    for (const auto& s : servers) before.push_back(memoryKb(s->pid(), "VmRSS:"));
    std::vector<StartedRun> runs(kRuns);
    std::vector<std::vector<TimedLine>> lines(kRuns);
    std::vector<std::thread> makers;
    std::atomic<int> failed{0};
    for (int s = 0; s < kSenders; ++s) {
        makers.emplace_back([&, s] {
            for (int i = s; i < kRuns; i += kSenders) {
                httplib::Client c("127.0.0.1", serverOf(static_cast<std::size_t>(i)).port());
                const std::optional<StartedRun> r = startRun(c, "r" + std::to_string(i));
                if (!r) {
                    ++failed;
                    continue;
                }
                runs[static_cast<std::size_t>(i)] = *r;
                lines[static_cast<std::size_t>(i)] =
                    playedRun(r->seed, std::chrono::seconds(kSeconds + 10));
            }
        });
    }
    for (std::thread& t : makers) t.join();
    // Run 0 watched from the server that follows none: its lines reach it through the database.
    std::optional<StreamReader> watcher;
    if (setup.watcher && runs[0].id != 0) watcher.emplace(servers.back()->port(), runs[0].id);
    std::vector<std::pair<long, Clock::time_point>> watchedSent;  // run 0's batches: last line
    std::vector<double> answers;
    std::mutex mutex;
    std::vector<std::thread> senders;
    const Clock::time_point start = Clock::now() + std::chrono::seconds(1);
    std::this_thread::sleep_until(start - std::chrono::milliseconds(100));
    const DatabaseWork workBefore = postgres ? databaseWork(*postgres) : DatabaseWork{};
    std::vector<double> cpuBefore;
    for (const auto& s : servers) cpuBefore.push_back(cpuSeconds(s->pid(), false));
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            std::vector<httplib::Client> clients;
            for (int k = 0; k < setup.servers; ++k) {
                clients.emplace_back("127.0.0.1", servers[static_cast<std::size_t>(k)]->port());
                clients.back().set_keep_alive(true);
                // As the terminal's libcurl does: a request's head and body are not held back.
                clients.back().set_tcp_nodelay(true);
            }
            std::vector<std::size_t> next(kRuns, 0);
            std::vector<double> mine;
            // Each run a batch a second, the runs of this sender spread over the second.
            const int count = (kRuns - s + kSenders - 1) / kSenders;
            for (int second = 0; second < kSeconds; ++second) {
                for (int k = 0; k < count; ++k) {
                    const std::size_t i = static_cast<std::size_t>(s + k * kSenders);
                    if (runs[i].id == 0) continue;
                    std::this_thread::sleep_until(
                        start + std::chrono::milliseconds(second * 1000 + k * 1000 / count));
                    // The run's lines up to this moment of its clock.
                    std::size_t to = next[i];
                    const Nanoseconds until = std::chrono::seconds(second + 1);
                    while (to < lines[i].size() && lines[i][to].at <= until) ++to;
                    if (to == next[i]) continue;
                    const Clock::time_point sentAt = Clock::now();
                    const httplib::Result r = sendLines(clients[i % clients.size()], runs[i],
                                                        next[i], joined(lines[i], next[i], to));
                    mine.push_back(seconds(Clock::now() - sentAt) * 1000);
                    if (!r || r->status != 200) ++failed;
                    if (i == 0 && watcher) {
                        std::lock_guard lock(mutex);
                        watchedSent.emplace_back(static_cast<long>(to), sentAt);
                    }
                    next[i] = to;
                }
            }
            std::lock_guard lock(mutex);
            answers.insert(answers.end(), mine.begin(), mine.end());
        });
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(kSeconds / 2));
    long grown = 0;
    for (std::size_t k = 0; k < servers.size(); ++k) {
        grown += memoryKb(servers[k]->pid(), "VmRSS:") - before[k];
    }
    for (std::thread& t : senders) t.join();
    const double took = seconds(Clock::now() - start);
    double serverCpu = 0;
    for (std::size_t k = 0; k < servers.size(); ++k) {
        serverCpu += cpuSeconds(servers[k]->pid(), false) - cpuBefore[k];
    }
    const DatabaseWork workAfter = postgres ? databaseWork(*postgres) : DatabaseWork{};
    const double p99 = percentile(answers, 0.99);
    const std::string where = setup.servers == 1
                                  ? "one server on " + setup.what
                                  : std::to_string(setup.servers) + " servers on one " + setup.what;
    std::printf(
        "%d runs under way at once on %s, a batch a second each, for %d s: %zu batches (%d "
        "refused or lost), answer p50 %.2f ms, p99 %.2f ms (goal <= 50: %s); the servers' "
        "memory %.1f kB a run under way, their CPU %.0f %% of a core\n",
        kRuns, where.c_str(), kSeconds, answers.size(), failed.load(), percentile(answers, 0.5),
        p99, verdict(p99 >= 0 && p99 <= 50), static_cast<double>(grown) / kRuns,
        serverCpu / took * 100);
    if (postgres) {
        std::printf(
            "  PostgreSQL meanwhile: %.0f %% of a core, %.0f transactions that wrote a second, "
            "%.0f kB of WAL a second, %.0f WAL syncs a second; the database grew %.0f kB a "
            "second\n",
            (workAfter.cpu - workBefore.cpu) / took * 100,
            static_cast<double>(workAfter.writes - workBefore.writes) / took,
            static_cast<double>(workAfter.walBytes - workBefore.walBytes) / 1024 / took,
            static_cast<double>(workAfter.walSyncs - workBefore.walSyncs) / took,
            static_cast<double>(workAfter.bytes - workBefore.bytes) / 1024 / took);
    }
    if (watcher) {
        std::vector<double> late;
        std::lock_guard lock(mutex);
        for (const auto& [last, sentAt] : watchedSent) {
            if (const std::optional<Clock::time_point> at = watcher->had(last)) {
                late.push_back(seconds(*at - sentAt) * 1000);
            }
        }
        std::printf(
            "  a watcher of one of them on a server of its own: %zu of its %zu batches came, from "
            "the batch's sending p50 %.1f ms, p99 %.1f ms\n",
            late.size(), watchedSent.size(), percentile(late, 0.5), percentile(late, 0.99));
    }
    watcher.reset();
    for (const auto& s : servers) s->kill(SIGTERM);
}

// On SQLite, on PostgreSQL, and on three servers sharing PostgreSQL; `only` picks one of them.
void thousandRuns(const std::string& only = "") {
    const std::pair<const char*, RunsSetup> setups[] = {
        {"sqlite", {"SQLite"}},
        {"postgres", {"PostgreSQL"}},
        {"shared", {"PostgreSQL", 3, true}},
    };
    for (const auto& [name, setup] : setups) {
        if (!only.empty() && only != name) continue;
        thousandRuns(setup);
        std::fflush(stdout);
    }
}

// The pace check on five-minute runs of games one after another, played at the game's pace and
// slowed: each sent in batches of half a second with up to 200 ms of jitter, a few runs of each
// slowing, all at once on one server.
void paceCheck() {
    const double slowings[] = {0, 1, 1.5, 2, 2.5, 3, 4, 5};
    constexpr int kTrials = 3;
    testing::ServerProcess server(
        {"--db", freshDb("serve-bench-pace.db"), "--runs-per-minute", "0"});
    struct Trial {
        bool answered = false;
        bool ranks = false;
        std::size_t games = 0;
        std::string reason;
    };
    std::vector<std::vector<Trial>> trials(std::size(slowings), std::vector<Trial>(kTrials));
    std::vector<std::thread> players;
    for (std::size_t k = 0; k < std::size(slowings); ++k) {
        for (int t = 0; t < kTrials; ++t) {
            players.emplace_back([&, k, t] {
                Trial& trial = trials[k][static_cast<std::size_t>(t)];
                const double pace = 1 - slowings[k] / 100;
                httplib::Client c("127.0.0.1", server.port());
                c.set_read_timeout(30, 0);
                const std::optional<StartedRun> run =
                    startRun(c, "pace" + std::to_string(k) + "x" + std::to_string(t));
                if (!run) return;
                const std::vector<TimedLine> lines = playedRun(run->seed, std::chrono::minutes(5));
                std::mt19937 random(static_cast<unsigned>(k * kTrials + t + 1));
                const Clock::time_point start = Clock::now();
                json last;
                for (const auto& [from, to] : batches(lines)) {
                    std::this_thread::sleep_until(
                        start +
                        std::chrono::duration_cast<Clock::duration>(lines[to - 1].at / pace) +
                        std::chrono::milliseconds(random() % 200));
                    const httplib::Result r = sendLines(c, *run, from, joined(lines, from, to));
                    if (!r || r->status != 200) break;
                    last = json::parse(r->body);
                    if (!last["ranking"].get<bool>()) break;
                }
                if (last.is_null()) return;
                trial.answered = true;
                trial.ranks = last["ranking"].get<bool>() && last["ended"].get<bool>();
                trial.games = last.value("games", json::array()).size();
                trial.reason = last.value("reason", "");
            });
        }
    }
    for (std::thread& t : players) t.join();
    std::printf(
        "the pace check on five-minute runs of games one after another (up to 200 ms of "
        "jitter a batch, %d runs of each slowing):\n",
        kTrials);
    double smallest = -1;
    bool honestRanks = true;
    for (std::size_t k = 0; k < std::size(slowings); ++k) {
        int caught = 0;
        std::string what;
        for (const Trial& trial : trials[k]) {
            const bool wasCaught =
                trial.reason.find("not played in real time") != std::string::npos;
            caught += wasCaught ? 1 : 0;
            if (!what.empty()) what += "; ";
            what += !trial.answered        ? "no answer"
                    : trial.ranks          ? "ranks (" + std::to_string(trial.games) + " games)"
                    : trial.reason.empty() ? "did not end"
                                           : trial.reason;
        }
        std::printf("  slowed %.1f %%: caught %d of %d: %s\n", slowings[k], caught, kTrials,
                    what.c_str());
        if (slowings[k] == 0) {
            honestRanks = std::all_of(trials[k].begin(), trials[k].end(),
                                      [](const Trial& trial) { return trial.ranks; });
            continue;
        }
        if (caught == kTrials && smallest < 0) smallest = slowings[k];
        if (caught < kTrials) smallest = -1;
    }
    std::printf(
        "the smallest slowing caught every time (and every larger one): %.1f %% (goal 2 %%: "
        "%s); the runs at the game's pace rank: %s\n",
        smallest, verdict(smallest > 0 && smallest <= 2.0), honestRanks ? "yes" : "NO");
    server.kill(SIGTERM);
}

void live(int core) {
    // A watcher is a file; take all the files the system allows.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // The pace check takes five minutes of the clock: it runs beside the rest.
    std::thread pace([&] { paceCheck(); });
    joinLongRun();
    std::fflush(stdout);
    thousandWatchers(core);
    std::fflush(stdout);
    thousandRuns();
    std::fflush(stdout);
    pace.join();
    std::fflush(stdout);
}

int run(std::size_t fillTo) {
    std::printf("making demos of the bot's games...\n");
    std::fflush(stdout);
    const std::vector<std::string> sample = games(200'000, 600);
    verification(sample);
    std::fflush(stdout);
    costliest();
    std::fflush(stdout);

    const std::vector<std::string> timed = games(0, kTimedSubmissions);
    testing::ScratchFolder folder;
    {
        testing::PostgresServer postgres;
        if (!postgres.started()) {
            std::printf("PostgreSQL did not start: %s\n", postgres.log().c_str());
        } else {
            testing::ServerProcess server(
                {"--db", postgres.url(), "--submissions-per-minute", "0"});
            std::printf("submissions, PostgreSQL: %.0f ranked games/s (%d clients at once)\n",
                        submit(server.port(), timed), kClients);
        }
    }
    // The SQLite file in the build folder: on the disk, as a server keeps it.
    const std::string db = "serve-bench.db";
    std::remove(db.c_str());
    std::remove((db + "-wal").c_str());
    std::remove((db + "-shm").c_str());
    testing::ServerProcess server({"--db", db, "--submissions-per-minute", "0"});
    long ranked = 0;
    std::printf("submissions, SQLite: %.0f ranked games/s (%d clients at once)\n",
                submit(server.port(), timed, &ranked), kClients);
    std::fflush(stdout);
    // Submissions of one game each, until as many as asked for have been made.
    if (fillTo > timed.size()) ranked += fill(server.port(), timed.size(), fillTo - timed.size());
    std::printf(
        "memory of the server after %zu submissions, %ld ranked games: %ld kB resident "
        "(largest %ld kB)\n",
        std::max(fillTo, timed.size()), ranked, memoryKb(server.pid(), "VmRSS:"),
        memoryKb(server.pid(), "VmHWM:"));
    server.kill(SIGTERM);
    // The table is read from a server started on one core, on the same file: it answers with
    // one thread, as it would on a machine of one core.
    const int lastCore = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()) - 1);
    table(db, lastCore);
    std::fflush(stdout);
    live(lastCore);
    return 0;
}

}  // namespace
}  // namespace dunvik::scores

int main(int argc, char** argv) {
    // A connection the server closed is counted as a failure, not the end of the benchmark.
    signal(SIGPIPE, SIG_IGN);
    // "costliest": only the replay of the costliest demos.
    if (argc > 1 && std::string(argv[1]) == "costliest") {
        dunvik::scores::costliest();
        return 0;
    }
    // "long-run DB MINUTES SKILL": a database with one run under way, for the page's watcher.
    if (argc > 4 && std::string(argv[1]) == "long-run") {
        const std::int64_t id = dunvik::scores::longRunDb(argv[2], std::atoi(argv[3]), argv[4][0]);
        std::printf("%lld\n", static_cast<long long>(id));
        return id == 0 ? 1 : 0;
    }
    // "live-runs [sqlite|postgres|shared]": only the 1,000 runs under way.
    if (argc > 1 && std::string(argv[1]) == "live-runs") {
        dunvik::scores::thousandRuns(argc > 2 ? argv[2] : "");
        return 0;
    }
    // "live": only the live runs.
    if (argc > 1 && std::string(argv[1]) == "live") {
        dunvik::scores::live(
            static_cast<int>(std::max(1u, std::thread::hardware_concurrency()) - 1));
        return 0;
    }
    const std::size_t fillTo = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    return dunvik::scores::run(fillTo);
}
