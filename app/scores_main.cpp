// dunvik-scores: the score server. Replays every submitted demo and ranks what the replays show.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/whole_number.h"
#include "server/live_runs.h"
#include "server/run_store.h"
#include "server/score_server.h"
#include "server/verify.h"

using namespace dunvik;
using namespace dunvik::scores;

namespace {

// Runs the score server's program, which does one of four jobs: print the help, replay demos as a
// worker, take one game off the tables, or serve until it is stopped. The options are gathered
// into Settings first, and main then hands them on to the live runs, the verifier pool and the
// server. The order of the start-up matters: signals are blocked before the serving objects and
// the stopper thread are made, the stores are opened before the objects that use them, and the
// port is bound before its number is told to other servers. A bad command line exits with 2, other
// failures reported here with 1.
const char* const kUsage =
    "usage: dunvik-scores [OPTION]...\n"
    "  --db DB                   the scores: an SQLite file (default dunvik-scores.db) or\n"
    "                            postgresql://USER@HOST/DATABASE\n"
    "  --listen HOST:PORT        where to answer (default 127.0.0.1:8090; port 0: any free one)\n"
    "  --web DIR                 the game's page (make web's build-web/), served under /play/\n"
    "  --threads N               threads answering requests, each serving many connections\n"
    "                            (default: one a core it may run on)\n"
    "  --workers N               replays run at once, each in its own process (default: cores)\n"
    "  --queue N                 submissions that may wait for a replay (default 64)\n"
    "  --submissions-per-minute N  from one address (default 6; 0: no limit)\n"
    "  --read-timeout SECONDS    drop a client that stops sending (default 5)\n"
    "  --head-timeout SECONDS    drop a client whose request line and headers are not all in\n"
    "                            so long after it connected or was last answered (default 5)\n"
    "  --connections-per-address N  connections one client (an IPv6 one by its /64) may hold\n"
    "                            (default 32; 0: no limit; a trusted proxy has none)\n"
    "  --tick-cap N              refuse replays longer than N ticks, the stop loop's steps\n"
    "                            counted as ticks (default 1080000)\n"
    "  --play-time-cap MINUTES   refuse demos longer than MINUTES of the game's own time\n"
    "                            (default 360; 0: none)\n"
    "  --time-budget-ms N        refuse replays taking longer (default 5000)\n"
    "  --watchers N              live runs' watchers at once (default 4096); past it 503\n"
    "  --watchers-per-address N  watchers one address may have at once (default 64); past it "
    "429\n"
    "  --watcher-buffer BYTES    how far a watcher may fall behind before it is let go\n"
    "                            (default 1048576)\n"
    "  --stop-limit SECONDS      how long a live game's stops may add up to (default 300)\n"
    "  --runs-per-minute N       live runs one address may start a minute (default 6; 0: no "
    "limit)\n"
    "  --trusted-proxy ADDR      a proxy in front: its X-Forwarded-For names the client\n"
    "                            (may be given more than once)\n"
    "  --remove ID               take game ID off the tables and exit\n"
    "  --help                    show this and exit\n";

// The initial values are the defaults of the command line. kUsage repeats them as text, so a
// change to one needs the same change in the other.
struct Settings {
    std::string db = "dunvik-scores.db";
    ListenAddress listen;
    std::string web;
    std::vector<std::string> proxies;
    // 0 can only mean "not given", because --threads accepts nothing below 1; it is passed on to
    // the server as it is.
    int threads = 0;
    // hardware_concurrency may return 0 when the number of cores is unknown, and the pool still
    // needs one worker.
    int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int queue = 64;
    int perMinute = 6;
    long readTimeout = 5;
    long headTimeout = 5;
    int perAddress = 32;
    VerifyLimits limits;
    // Holding a value is what selects the removal instead of serving.
    std::optional<long> remove;
    int watchers = 4096;
    int watchersPerAddress = 64;
    std::size_t watcherBuffer = 1u << 20;
    std::chrono::seconds stopLimit{300};
    int runsPerMinute = 6;
    bool verifyWorker = false;
    bool help = false;
};

// Each turn of the loop splits one argument into a name and perhaps a value, then the lambdas
// fetch and check the value when a branch asks for it. The first failure ends the parse.
Result<Settings> parseSettings(const std::vector<std::string>& args) {
    Settings s;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('=');
            name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Gives the value after '=' if there was one, else takes the following argument and steps
        // i past it. It should run once for an option: a second call without an inline value would
        // swallow another argument.
        const auto next = [&]() -> std::optional<std::string> {
            if (value) return value;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        const auto number = [&](long low, long high) -> Result<long> {
            const std::optional<std::string> text = next();
            // A missing value and a malformed one both end as an empty optional, so they share one
            // message that states the range.
            const std::optional<long> n = text ? wholeNumber(*text, low, high) : std::nullopt;
            if (!n) {
                return Failure{name + " takes a whole number from " + std::to_string(low) + " to " +
                               std::to_string(high)};
            }
            return *n;
        };
        const auto text = [&]() -> Result<std::string> {
            const std::optional<std::string> t = next();
            // An empty value counts as missing, so "--db=" fails.
            if (!t || t->empty()) return Failure{name + " needs a value"};
            return *t;
        };
        if (name == "--help") {
            s.help = true;
        } else if (name == "--verify-worker") {
            s.verifyWorker = true;
        } else if (name == "--db" || name == "--web" || name == "--listen" ||
                   name == "--trusted-proxy") {
            Result<std::string> t = text();
            if (!t) return Failure{t.reason()};
            if (name == "--db") s.db = t.value();
            if (name == "--web") s.web = t.value();
            // Proxies add up when the option is repeated; for the other three the last one given
            // wins.
            if (name == "--trusted-proxy") s.proxies.push_back(t.value());
            if (name == "--listen") {
                // Parsing the address here makes a malformed one a command-line error with exit
                // code 2, before any database is opened.
                Result<ListenAddress> a = parseListenAddress(t.value());
                if (!a) return Failure{a.reason()};
                s.listen = a.value();
            }
        } else {
            // One row for each numeric option: its name, its inclusive bounds and where the number
            // goes. A new numeric option needs a row here, a field in Settings and a line in
            // kUsage.
            struct Numeric {
                const char* name;
                long low, high;
                std::function<void(long)> set;
            };
            // The bounds also protect the casts: no row that stores into an int allows more than
            // 1000000. The setters refer to the local `s`, so the table lives only within this
            // turn of the loop.
            const Numeric numerics[] = {
                {"--threads", 1, 256, [&](long n) { s.threads = static_cast<int>(n); }},
                {"--workers", 1, 256, [&](long n) { s.workers = static_cast<int>(n); }},
                {"--queue", 0, 100000, [&](long n) { s.queue = static_cast<int>(n); }},
                {"--submissions-per-minute", 0, 1000000,
                 [&](long n) { s.perMinute = static_cast<int>(n); }},
                {"--read-timeout", 1, 3600, [&](long n) { s.readTimeout = n; }},
                {"--head-timeout", 1, 3600, [&](long n) { s.headTimeout = n; }},
                {"--connections-per-address", 0, 1000000,
                 [&](long n) { s.perAddress = static_cast<int>(n); }},
                {"--tick-cap", 1, LONG_MAX, [&](long n) { s.limits.tickCap = n; }},
                {"--poll-cap", 1, LONG_MAX, [&](long n) { s.limits.pollCap = n; }},
                {"--play-time-cap", 0, 1'000'000,
                 [&](long n) { s.limits.playTimeCap = std::chrono::minutes(n); }},
                {"--time-budget-ms", 1, 3'600'000,
                 [&](long n) { s.limits.timeBudget = std::chrono::milliseconds(n); }},
                {"--remove", 1, LONG_MAX, [&](long n) { s.remove = n; }},
                {"--watchers", 0, 1000000, [&](long n) { s.watchers = static_cast<int>(n); }},
                {"--watchers-per-address", 1, 1000000,
                 [&](long n) { s.watchersPerAddress = static_cast<int>(n); }},
                {"--watcher-buffer", 1024, 1L << 30,
                 [&](long n) { s.watcherBuffer = static_cast<std::size_t>(n); }},
                {"--stop-limit", 1, 86'400, [&](long n) { s.stopLimit = std::chrono::seconds(n); }},
                {"--runs-per-minute", 0, 1000000,
                 [&](long n) { s.runsPerMinute = static_cast<int>(n); }},
            };
            bool known = false;
            for (const Numeric& n : numerics) {
                if (name != n.name) continue;
                // Called only once the name has matched, since fetching the number may use up the
                // next argument.
                const Result<long> v = number(n.low, n.high);
                if (!v) return Failure{v.reason()};
                n.set(v.value());
                known = true;
            }
            if (!known) return Failure{"unknown option '" + name + "'"};
        }
    }
    return s;
}

// Returns the exit code 1, so that main can report and leave in one statement.
int complain(const std::string& message) {
    std::fprintf(stderr, "dunvik-scores: %s\n", message.c_str());
    return 1;
}

// The link leads to the running program however it was started, without relying on argv[0] or the
// search path. The verifier pool is given the result.
std::string ownProgram() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, so its count sets the length. A failure gives an empty
    // string.
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    const Result<Settings> parsed = parseSettings(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fprintf(stderr, "dunvik-scores: %s\ntry 'dunvik-scores --help'\n",
                     parsed.reason().c_str());
        return 2;
    }
    // Refers into `parsed`, which lives until main returns.
    const Settings& s = parsed.value();
    if (s.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Comes before any store is opened, so a worker is given its limits and no database from here.
    if (s.verifyWorker) return runVerifyWorker(s.limits);

    // Declared ahead of the server that uses it, and so destroyed after it.
    Result<std::unique_ptr<ScoreStore>> store = openStore(s.db);
    if (!store) return complain(store.reason());
    if (s.remove) {
        const Result<bool> removed = store.value()->removeGame(*s.remove);
        // Two different tests: this one is for a store that failed, the next for a store that
        // worked but has no such game.
        if (!removed) return complain(removed.reason());
        if (!removed.value())
            return complain("no game " + std::to_string(*s.remove) + " on the tables");
        std::printf("game %ld removed from the tables\n", *s.remove);
        return 0;
    }

    // A client that goes away mid-answer must not end the server; SIGINT and SIGTERM stop it
    // cleanly, through the thread that waits for them.
    signal(SIGPIPE, SIG_IGN);
    // Every connection is a file: take all the files the system allows this process.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        // A process may raise its soft limit up to the hard one without special rights. If the
        // call fails, the server goes on with the limit it had.
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    // New threads inherit this mask, so it has to be set before any are started. A thread with
    // these signals unblocked could receive SIGTERM and have its default action end the whole
    // process, and sigwait below needs them blocked too.
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    // Runs and scores are kept in the same database, each through its own store.
    Result<std::unique_ptr<RunStore>> runStore = openRunStore(s.db);
    if (!runStore) return complain(runStore.reason());
    LiveSettings liveSettings;
    liveSettings.watchers = s.watchers;
    liveSettings.watchersPerAddress = s.watchersPerAddress;
    liveSettings.watcherBuffer = s.watcherBuffer;
    liveSettings.stopsPerGame = s.stopLimit;
    liveSettings.runsPerMinute = s.runsPerMinute;
    // The live runs get the same tick and poll caps as the replays in the verifier pool.
    liveSettings.tickCap = s.limits.tickCap;
    liveSettings.pollCap = s.limits.pollCap;
    LiveRuns live(*runStore.value(), liveSettings);

    VerifierPool verifier(ownProgram(), s.workers, s.queue, s.limits);
    ServerSettings settings;
    settings.readTimeout = std::chrono::seconds(s.readTimeout);
    settings.headDeadline = std::chrono::seconds(s.headTimeout);
    settings.connectionsPerAddress = s.perAddress;
    settings.submissionsPerMinute = s.perMinute;
    settings.threads = s.threads;
    settings.webRoot = s.web;
    settings.trustedProxies = s.proxies;
    // The server gets a pointer, so `live` must outlast it; being declared earlier, it is
    // destroyed later.
    settings.live = &live;
    ScoreServer server(*store.value(), verifier, settings);
    std::string why;
    // From here on `port` is used and not s.listen.port, which may be 0 when any free port was
    // asked for.
    const int port = server.bind(s.listen.host, s.listen.port, &why);
    if (port < 0) {
        return complain("cannot listen on " + s.listen.host + ":" + std::to_string(s.listen.port) +
                        ": " + why);
    }
    // The other servers of the database hand this one its runs' batches here.
    std::string host = s.listen.host;
    // These wildcards say "listen on every interface" and are no address another machine could
    // connect to, so the machine's own name is announced instead.
    if (host.empty() || host == "0.0.0.0" || host == "::") {
        char name[256] = {};
        // The buffer starts zeroed and its last byte is never offered to gethostname, so even a
        // name cut short is terminated.
        host = gethostname(name, sizeof name - 1) == 0 ? name : "localhost";
    }
    // An IPv6 address has colons of its own; the brackets set the port apart, as in "[::1]:8090".
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    // Needs the port that bind returned, so it cannot move further up.
    if (const Status joined = live.joinServers(host + ":" + std::to_string(port)); !joined) {
        return complain(joined.reason());
    }
    std::printf("dunvik-scores: listening on http://%s:%d/ with %s\n", s.listen.host.c_str(), port,
                s.db.rfind("postgres", 0) == 0 ? "PostgreSQL" : s.db.c_str());
    // When stdout is a pipe or a file the line would otherwise sit in the buffer while the server
    // runs.
    std::fflush(stdout);
    // Started after the last early return: leaving main with a thread not yet joined would
    // terminate the program. It uses the locals by reference, which the join below makes valid.
    std::thread stopper([&] {
        int signalNumber = 0;
        // A signal that came during start-up has stayed pending since it was blocked, and is taken
        // here at once.
        sigwait(&stopping, &signalNumber);
        // This runs in an ordinary thread and not in a signal handler, so stop() is not bound to
        // the few calls a handler may make.
        server.stop();
    });
    // Holds main here while the server runs.
    const bool ok = server.listen();
    // Wake the waiting thread if the server stopped on its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return ok ? 0 : 1;
}
