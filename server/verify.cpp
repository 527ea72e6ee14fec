// Replaying demos for the tables, in this process or in worker processes.
#include "server/verify.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "server/game_identity.h"

namespace dunvik::scores {

namespace {

using nlohmann::json;

// How much longer than its budget a worker may take before it is taken for hung: the budget is
// checked between ticks, so a worker keeps it closely unless something is wrong.
constexpr std::chrono::milliseconds kWorkerGrace{2000};

const char* verdictName(Verdict v) {
    switch (v) {
        case Verdict::Verified:
            return "verified";
        case Verdict::Refused:
            return "refused";
        case Verdict::OverLimit:
            return "over-limit";
        case Verdict::Busy:
            return "busy";
        case Verdict::Failed:
            break;
    }
    return "failed";
}

// Looks the name up through verdictName, so each spelling is written once. "failed" and any
// unknown name both end as Failed.
Verdict verdictNamed(const std::string& name) {
    for (const Verdict v :
         {Verdict::Verified, Verdict::Refused, Verdict::OverLimit, Verdict::Busy}) {
        if (name == verdictName(v)) return v;
    }
    return Verdict::Failed;
}

// The worker's half of the answer format. The keys must match those fromJson reads, and a field
// added to one side must be added to the other. Line breaks inside strings are escaped by the
// dump, so an answer stays on one line.
json toJson(const Verification& v) {
    json games = json::array();
    for (const VerifiedGame& g : v.games) {
        games.push_back({{"skill", g.skill},
                         {"score", g.score},
                         {"level", g.level},
                         {"ticks", g.ticks},
                         {"playedMs", g.playedMs},
                         {"colOffset", g.colOffset},
                         {"colour", g.colour},
                         {"seed", g.seed},
                         {"speed", g.speed},
                         {"identity", g.identity}});
    }
    return {{"verdict", verdictName(v.verdict)}, {"reason", v.reason}, {"games", games}};
}

// Rebuilds an answer in the server. A missing key, a wrong type or broken JSON throws, and the
// games read up to then are dropped with the rest, so no half-read answer gets out.
Verification fromJson(const std::string& line) {
    Verification v;
    try {
        const json j = json::parse(line);
        v.verdict = verdictNamed(j.at("verdict").get<std::string>());
        v.reason = j.at("reason").get<std::string>();
        for (const json& g : j.at("games")) {
            VerifiedGame game;
            game.skill = g.at("skill").get<int>();
            game.score = g.at("score").get<double>();
            game.level = g.at("level").get<double>();
            game.ticks = g.at("ticks").get<long>();
            game.playedMs = g.at("playedMs").get<std::int64_t>();
            game.colOffset = g.at("colOffset").get<int>();
            game.colour = g.at("colour").get<bool>();
            game.seed = g.at("seed").get<std::uint16_t>();
            game.speed = g.at("speed").get<int>();
            game.identity = g.at("identity").get<std::string>();
            v.games.push_back(game);
        }
    } catch (const json::exception&) {
        return {Verdict::Failed, "the replay answered nonsense", {}};
    }
    return v;
}

// A send may take only part of a long demo, so the loop goes on from what was accepted. False
// means the worker can no longer be written to.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Verification verifyDemo(const DemoRecording& demo, const VerifyLimits& limits) {
    ReplayLimits replay;
    replay.maxTicks = limits.tickCap;
    replay.maxPolls = limits.pollCap;
    replay.maxPlayTime = limits.playTimeCap;
    replay.timeBudget = limits.timeBudget;
    const HeadlessRun run = replayHeadless(demo, replay);
    Verification v;
    // A failure discards the whole demo: games that reached game over before it are not reported.
    if (!run.failure.empty()) {
        v.verdict = run.overLimit ? Verdict::OverLimit : Verdict::Refused;
        v.reason = run.overLimit ? run.failure : "the replay fails: " + run.failure;
        return v;
    }
    v.verdict = Verdict::Verified;
    // The index ties each summary to its own text in the recorded play, from which its identity is
    // made. Seed and speed belong to the demo and are the same for all its games.
    for (std::size_t i = 0; i < run.games.size(); ++i) {
        const GameSummary& g = run.games[i];
        VerifiedGame game;
        game.seed = demo.seed;
        game.speed = demo.speedPercent;
        game.identity = gameIdentity(run.play.gameText(i));
        game.skill = g.skill;
        game.score = g.score;
        game.level = g.level;
        game.ticks = g.ticks;
        game.playedMs = std::chrono::duration_cast<std::chrono::milliseconds>(g.played).count();
        game.colOffset = g.colOffset;
        game.colour = g.colour;
        v.games.push_back(game);
    }
    return v;
}

Verification LocalVerifier::verify(const std::string& demoText) {
    Result<DemoRecording> demo = parseDemo(demoText, "demo");
    if (!demo) return {Verdict::Refused, demo.reason(), {}};
    return verifyDemo(demo.value(), limits_);
}

int runVerifyWorker(const VerifyLimits& limits) {
    LocalVerifier verifier(limits);
    // Each demo comes as its length in decimal on a line, then its bytes.
    for (;;) {
        std::size_t size = 0;
        // scanf leaves the newline unread, and it must be taken here or it would count as the
        // demo's first byte: "5\nhello" is the size 5, then exactly "hello". A missing or
        // malformed length ends the worker normally.
        if (std::scanf("%zu", &size) != 1 || std::getchar() != '\n') return 0;
        std::string text(size, '\0');
        if (size > 0 && std::fread(text.data(), 1, size, stdin) != size) return 0;
        const std::string answer = toJson(verifier.verify(text)).dump() + "\n";
        // Standard output is a socket here and so is buffered; without the flush the answer would
        // stay in this process while the server waits for it until its deadline.
        if (std::fputs(answer.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return 1;
    }
}

// The number of slots in idle_ is the number of demos that can be replayed at once. Each slot
// begins empty, with pid -1.
VerifierPool::VerifierPool(std::string program, int workers, int queueLimit, VerifyLimits limits)
    : program_(std::move(program)), queueLimit_(queueLimit), limits_(limits) {
    // Workers start when first needed, and again after one is stopped.
    idle_.resize(static_cast<std::size_t>(workers));
}

// Reaches only the workers lying in idle_. One lent to a running verify is not there, so every
// call must have returned before the pool is destroyed.
VerifierPool::~VerifierPool() {
    std::unique_lock lock(mutex_);
    for (Worker& w : idle_) stop(w);
}

bool VerifierPool::start(Worker& w) {
    // One socket pair a worker: the server's writes to a worker that died fail instead of
    // raising SIGPIPE, and the worker reads the end of its input once the server is gone.
    int ends[2];
    // Close-on-exec keeps this pair out of the workers started later. A copy held by another
    // worker would keep the connection open after the server is gone. The dup2 copies made in the
    // child do not inherit the flag, so its standard input and output survive the exec.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // Everything the child needs is made before the fork: after it, only exec.
    const std::string ticks = std::to_string(limits_.tickCap);
    const std::string polls = std::to_string(limits_.pollCap);
    const std::string budget = std::to_string(limits_.timeBudget.count());
    // Passed in whole minutes, rounded down: the default six hours become 360.
    const std::string playTime = std::to_string(
        std::chrono::duration_cast<std::chrono::minutes>(limits_.playTimeCap).count());
    const char* argv[] = {
        program_.c_str(), "--verify-worker",  "--tick-cap",   ticks.c_str(),     "--poll-cap",
        polls.c_str(),    "--time-budget-ms", budget.c_str(), "--play-time-cap", playTime.c_str(),
        nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDIN_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        execv(program_.c_str(), const_cast<char* const*>(argv));
        // Reached only if the exec fails. _exit skips the exit handlers and the stdio buffers
        // copied from the server, which would otherwise run or be written twice.
        _exit(127);
    }
    // The server must give up the worker's end, or its reads would never see the end of the stream
    // when the worker dies.
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return false;
    }
    w = {pid, ends[0]};
    return true;
}

// Kills, then reaps the process so no zombie is left, and empties the slot so that the next ask
// starts a fresh worker. An empty slot is left alone.
void VerifierPool::stop(Worker& w) {
    if (w.pid <= 0) return;
    kill(w.pid, SIGKILL);
    waitpid(w.pid, nullptr, 0);
    close(w.socket);
    w = {};
}

Verification VerifierPool::ask(Worker& w, const std::string& demoText) {
    if (w.pid <= 0 && !start(w)) return {Verdict::Failed, "no replay could be started", {}};
    if (!writeAll(w.socket, std::to_string(demoText.size()) + "\n" + demoText)) {
        stop(w);
        return {Verdict::Failed, "the replay stopped unexpectedly", {}};
    }
    // Fixed once, after the demo is sent: by default 5000 + 2000 = 7000 ms. An answer trickling in
    // does not extend it, and the steady clock ignores changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limits_.timeBudget + kWorkerGrace;
    std::string line;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            stop(w);
            return {Verdict::OverLimit, "the replay ran past its time budget", {}};
        }
        pollfd p{w.socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout goes back to the top, where the time left is worked out anew and the worker
        // stopped if none remains.
        if (ready <= 0) continue;
        const ssize_t n = ::read(w.socket, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stop(w);
            return {Verdict::Failed, "the replay stopped unexpectedly", {}};
        }
        line.append(buffer, static_cast<std::size_t>(n));
        // An answer may arrive in several reads. The newline the worker adds marks its end, and
        // since a worker holds one demo at a time, nothing can follow it.
        if (line.back() == '\n') return fromJson(line);
    }
}

// Borrows a slot, asks its worker and puts the slot back. The mutex is held only for the taking
// and the returning, so replays run side by side.
Verification VerifierPool::verify(const std::string& demoText) {
    Worker w;
    {
        std::unique_lock lock(mutex_);
        // With 2 workers and a queue limit of 3, two demos replay and three wait; a sixth is
        // answered Busy at once.
        if (idle_.empty() && waiting_ >= queueLimit_) {
            return {Verdict::Busy, "the server is verifying too many games; try again soon", {}};
        }
        ++waiting_;
        // The wait releases the mutex while it sleeps. The condition is tested again on waking, as
        // another caller may have taken the slot first.
        freed_.wait(lock, [&] { return !idle_.empty(); });
        --waiting_;
        // Taken from the end where slots are returned, so a worker already running is reused
        // before an untouched slot starts a process.
        w = idle_.back();
        idle_.pop_back();
    }
    Verification v = ask(w, demoText);
    {
        std::lock_guard lock(mutex_);
        // The slot goes back even when ask has stopped its worker; it is then empty and restarts
        // on next use. Keeping it out would shrink the pool for good.
        idle_.push_back(w);
    }
    freed_.notify_one();
    return v;
}

}  // namespace dunvik::scores
