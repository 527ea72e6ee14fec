// The long soak: millions of ticks of bot play over many seeds and all three displays, in worker
// processes across the cores, with the rules of the world checked after every tick. Every run is
// recorded in memory; a run that breaks a rule has its recording written to a file and replayed
// from it to show that the failure comes back at the same tick. Built with the sanitizers, a
// run that dies of a sanitizer report leaves its recording behind as well.
//
//   dunvik_soak [--ticks N] [--run-ticks N] [--jobs N] [--first-seed N] [--out DIR]
//   dunvik_soak --replay FILE [--display colour|wide|narrow]
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/soak/soak_bot.h"

#if defined(__SANITIZE_ADDRESS__)
// Splits a number of ticks into runs, shares them among forked workers and adds up what they send
// back. A worker plays each run into a memory buffer and writes text lines to its own pipe: "run"
// with counters, "fail" with a path, "crash" with tick, poll and path. The parent reads until
// every pipe is closed, collects the exit statuses, replays the crash recordings and prints the
// totals. The global gRun shows the crash handler the current buffer, so it must be set before a
// run and cleared before the buffer goes. With a replay path, one recording is replayed without
// workers.
#define DUNVIK_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test has an #if of its own because a compiler without __has_feature could not parse the
// call.
#define DUNVIK_SOAK_SANITIZED 1
#endif
#endif
#ifdef DUNVIK_SOAK_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace dunvik::soak {
namespace {

// A non-empty replayPath selects the replay instead of the soak. The defaults give 10,000,000 /
// 50,000 = 200 runs.
struct Options {
    long ticks = 10'000'000;
    long runTicks = 50'000;
    int jobs = 0;  // one per core
    long firstSeed = 1;
    std::string outDir = ".";
    std::string replayPath;
    std::optional<Display> display;
};

// Status 2 keeps a wrong command line apart from a broken rule, which ends with 1.
[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr,
                 "dunvik_soak: %s\n"
                 "usage: dunvik_soak [--ticks N] [--run-ticks N] [--jobs N] [--first-seed N] "
                 "[--out DIR]\n"
                 "       dunvik_soak --replay FILE [--display colour|wide|narrow]\n",
                 problem.c_str());
    std::exit(2);
}

long number(const char* text, long low, long high, const char* option) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would make a
    // good number look bad.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // end == text means there were no digits, and a character left at end means trailing text, so
    // both "" and "12x" are refused.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        usage(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
              std::to_string(high));
    }
    return value;
}

// Every option takes a value, so arguments are consumed in pairs, and a repeated option replaces
// the earlier one.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) usage(option + " needs a value");
        const char* value = argv[++i];
        if (option == "--ticks") {
            // The cap of 2^40 on both tick counts keeps the rounding sum in soakMain far from
            // overflowing a 64-bit long.
            o.ticks = number(value, 1, 1L << 40, "--ticks");
        } else if (option == "--run-ticks") {
            o.runTicks = number(value, 1, 1L << 40, "--run-ticks");
        } else if (option == "--jobs") {
            o.jobs = static_cast<int>(number(value, 1, 1024, "--jobs"));
        } else if (option == "--first-seed") {
            o.firstSeed = number(value, 0, 65535, "--first-seed");
        } else if (option == "--out") {
            o.outDir = value;
        } else if (option == "--replay") {
            o.replayPath = value;
        } else if (option == "--display") {
            o.display = displayNamed(value);
            if (!o.display) usage("--display is colour, wide or narrow");
        } else {
            usage("unknown option " + option);
        }
    }
    return o;
}

// From first seed 1, run 1 gets 7920 and run 9 gets 71272 - 65536 = 5736. As 7919 is odd, it
// shares no factor with 65536, and no seed repeats within 65536 runs.
std::uint16_t seedOfRun(const Options& o, long run) {
    // Spread over the whole seed range rather than neighbours.
    return static_cast<std::uint16_t>((o.firstSeed + 7919 * run) % 65536);
}

// 65536 leaves a remainder of 1 when divided by 3, so when a seed comes round again it is played
// on the next display.
Display displayOfRun(long run) {
    return kDisplays[run % 3];
}

// Seed and display in the name keep the files of parallel workers apart; the same pair returns
// only after 3 * 65536 = 196,608 runs.
std::string recordingPath(const Options& o, std::uint16_t seed, Display display, const char* kind) {
    return o.outDir + "/soak-" + kind + "-" + std::to_string(seed) + "-" + displayName(display) +
           ".demo";
}

// write() may take only part of the data, so this goes on from where it stopped and retries after
// an interrupting signal. A return of 0 counts as failure, or the loop could spin for ever.
bool writeWhole(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = writeWhole(fd, text.data(), text.size());
    // close() comes first in the condition so that the descriptor is released even after a failed
    // write; its own result counts because some file systems report write errors only then.
    return ::close(fd) == 0 && written;
}

// The run a worker is in, for the last words of a process that a sanitizer stops.
struct CurrentRun {
    // Points at the worker's variables, not at the buffer: open_memstream may move the buffer as
    // it grows and then updates those variables.
    char** text = nullptr;
    std::size_t* size = nullptr;
    RunProgress progress;
    // Filled in before the run starts, so the crash handler does not have to build a string on a
    // heap that may be damaged.
    char path[4096] = {};
    int reportFd = -1;
};
// Global because a signal handler receives no pointer of ours. Each worker has its own copy after
// the fork.
CurrentRun gRun;

// Writes the recording of the run up to the fault and tells the parent where it is. Called once,
// from the sanitizers' death callback or a fatal signal, in a process that is about to end.
void keepRecordingOfCrash() {
    // A sanitizer's callback may be followed by SIGABRT, whose handler comes here too; the flag
    // keeps the second call from writing and reporting again.
    static volatile sig_atomic_t kept = 0;
    // gRun.text is null between runs, when there is nothing to save.
    if (kept != 0 || gRun.text == nullptr || *gRun.text == nullptr) return;
    kept = 1;
    // The recorder flushes every line, so the buffer holds every poll that returned a key.
    const int fd = ::open(gRun.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char end[64];
    // Adds the closing line that the interrupted run did not reach, with the number of polls made
    // so far.
    const int endSize = std::snprintf(end, sizeof end, "end %ld error\n", gRun.progress.polls);
    writeWhole(fd, *gRun.text, *gRun.size);
    writeWhole(fd, end, static_cast<std::size_t>(endSize));
    ::close(fd);
    // Room for a path of 4095 characters, two numbers of up to 20 characters each, the word and
    // the separators, so the line is not cut and lineSize is its true length.
    char line[4300];
    const int lineSize = std::snprintf(line, sizeof line, "crash %ld %ld %s\n", gRun.progress.ticks,
                                       gRun.progress.polls, gRun.path);
    if (gRun.reportFd >= 0) writeWhole(gRun.reportFd, line, static_cast<std::size_t>(lineSize));
    std::fprintf(stderr,
                 "dunvik_soak: the recording of the run up to the fault (after tick %ld, poll %ld) "
                 "is %s\n",
                 gRun.progress.ticks, gRun.progress.polls, gRun.path);
}

void onFatalSignal(int signalNumber) {
    keepRecordingOfCrash();
    // With the default action restored, the raised signal ends the process, and the parent sees a
    // death by that signal rather than a normal exit.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// After a sanitizer report: the address sanitizer calls back, the undefined-behaviour one aborts
// (its own runtime does not call back). Without sanitizers, the fatal signals themselves.
void keepRecordingsOfCrashes() {
#ifdef DUNVIK_SOAK_SANITIZED
    __sanitizer_set_death_callback(keepRecordingOfCrash);
    // SIGSEGV and the like are left alone here, since a handler of ours could replace the address
    // sanitizer's own and lose its report.
    std::signal(SIGABRT, onFatalSignal);
#else
    for (const int signalNumber : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        std::signal(signalNumber, onFatalSignal);
    }
#endif
}

void report(int fd, const std::string& line) {
    writeWhole(fd, line.data(), line.size());
}

std::string describeRun(std::uint16_t seed, Display display) {
    return "seed " + std::to_string(seed) + ", " + displayName(display) + " display";
}

// Plays the worker's share of the runs; a failing run ends the worker with status 1.
int worker(const Options& o, long runs, int index, int jobs, int reportFd) {
    gRun.reportFd = reportFd;
    keepRecordingsOfCrashes();
    // Workers take every jobs-th run, starting from their index: with 4 jobs and 10 runs, worker 1
    // plays runs 1, 5 and 9. No coordination is needed and no run is played twice.
    for (long run = index; run < runs; run += jobs) {
        const std::uint16_t seed = seedOfRun(o, run);
        const Display display = displayOfRun(run);
        // The last run takes what is left: 120,000 ticks in runs of 50,000 make three runs, the
        // third of 20,000.
        const long ticks = run + 1 < runs ? o.runTicks : o.ticks - o.runTicks * (runs - 1);
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&text, &size);
        if (out == nullptr) {
            std::perror("dunvik_soak: open_memstream");
            return 1;
        }
        std::snprintf(gRun.path, sizeof gRun.path, "%s",
                      recordingPath(o, seed, display, "crash").c_str());
        gRun.progress = {};
        gRun.text = &text;
        gRun.size = &size;
        const RunResult r = playSoak(seed, display, ticks, out, &gRun.progress);
        // Cleared before the stream is closed and the buffer freed, so a later fault cannot make
        // the handler read memory that is gone.
        gRun.text = nullptr;
        std::fclose(out);
        // fclose has brought text and size up to date, but the buffer still belongs to the caller
        // and has to be freed here.
        const std::string demo(text, size);
        std::free(text);

        const Coverage& c = r.coverage;
        // The order of these twelve numbers must match the sscanf in takeLine. The line is sent
        // before the result is judged, so a failing run counts in the totals too.
        report(reportFd,
               "run " + std::to_string(r.ticks) + " " + std::to_string(r.polls) + " " +
                   std::to_string(c.gamesOver) + " " + std::to_string(c.powerTicks) + " " +
                   std::to_string(c.wideTicks) + " " + std::to_string(c.highestLevel) + " " +
                   std::to_string(c.levelsCompleted) + " " + std::to_string(c.mostLives) + " " +
                   std::to_string(c.stopKeys) + " " + std::to_string(c.blastKeys) + " " +
                   std::to_string(c.junkKeys) + " " + std::to_string(c.promptKeysIgnored) + "\n");
        if (!r.failed()) continue;

        const std::string path = recordingPath(o, seed, display, "failure");
        std::string verdict;
        if (!writeFile(path, demo)) {
            verdict = "the recording could not be written to " + path;
        } else {
            // Read back from the file rather than taken from memory, so the check covers the file
            // that someone will later replay.
            const Result<DemoRecording> loaded = loadDemo(path);
            if (!loaded) {
                verdict = "the recording does not load: " + loaded.reason();
            } else {
                const RunResult again = replaySoak(loaded.value(), display);
                // The same failure means the same text, tick and poll; a different failure, or the
                // same one elsewhere, is reported as not reproduced.
                if (again.failure == r.failure && again.failedTick == r.failedTick &&
                    again.failedPoll == r.failedPoll) {
                    verdict = "its replay fails the same way at the same tick and poll";
                } else {
                    verdict = "its replay does not reproduce it: " +
                              (again.failed() ? again.failure : std::string("no failure")) +
                              " after tick " + std::to_string(again.failedTick) + " (poll " +
                              std::to_string(again.failedPoll) + ")";
                }
            }
        }
        std::fprintf(stderr,
                     "dunvik_soak: FAILURE in the run of %s: %s, after tick %ld (poll %ld)\n"
                     "  recording: %s\n  %s\n",
                     describeRun(seed, display).c_str(), r.failure.c_str(), r.failedTick,
                     r.failedPoll, path.c_str(), verdict.c_str());
        report(reportFd, "fail " + path + "\n");
        return 1;
    }
    return 0;
}

// A recording replayed here, for a failure or a crash found earlier.
int replayMain(const Options& o) {
    // The status is 2 for a recording that does not load, 1 for a broken rule and 0 for a run that
    // kept them all.
    const Result<DemoRecording> loaded = loadDemo(o.replayPath);
    if (!loaded) {
        std::fprintf(stderr, "dunvik_soak: %s\n", loaded.reason().c_str());
        return 2;
    }
    const RunResult r = replaySoak(loaded.value(), o.display);
    if (r.failed()) {
        std::printf("%s: %s, after tick %ld (poll %ld)\n", o.replayPath.c_str(), r.failure.c_str(),
                    r.failedTick, r.failedPoll);
        return 1;
    }
    std::printf("%s: %ld ticks, %ld polls, every tick kept the rules\n", o.replayPath.c_str(),
                r.ticks, r.polls);
    return 0;
}

// fd becomes -1 once the pipe has ended, and pending holds the start of a line whose newline has
// not arrived yet.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string pending;
};

// runs counts the "run" lines received and is compared with the planned number at the end, so
// missing reports are noticed.
struct Totals {
    long ticks = 0;
    long polls = 0;
    long runs = 0;
    Coverage coverage;
    std::vector<std::string> failures;
    std::vector<std::string> crashes;  // "TICK POLL PATH"
};

void takeLine(const std::string& line, Totals& totals) {
    if (line.rfind("run ", 0) == 0) {
        Coverage c;
        long ticks = 0;
        long polls = 0;
        // A line that does not yield all twelve numbers is not counted, which leaves the number of
        // runs short and fails the soak.
        if (std::sscanf(line.c_str(), "run %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &ticks,
                        &polls, &c.gamesOver, &c.powerTicks, &c.wideTicks, &c.highestLevel,
                        &c.levelsCompleted, &c.mostLives, &c.stopKeys, &c.blastKeys, &c.junkKeys,
                        &c.promptKeysIgnored) == 12) {
            ++totals.runs;
            totals.ticks += ticks;
            totals.polls += polls;
            totals.coverage.add(c);
        }
    } else if (line.rfind("fail ", 0) == 0) {
        totals.failures.push_back(line.substr(5));
    } else if (line.rfind("crash ", 0) == 0) {
        totals.crashes.push_back(line.substr(6));
    }
}

// Runs a crash's recording again in a process of its own: does it die the same way?
bool crashReproduces(const std::string& path) {
    // Output still in the stdio buffers would be copied into the child and printed a second time
    // when it exits.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        Options o;
        o.replayPath = path;
        // The replay may crash again, so it runs in the child, and the parent survives to read its
        // status.
        std::exit(replayMain(o));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int soakMain(const Options& o) {
    // hardware_concurrency may return 0 when the number of cores is unknown, so at least one
    // worker is used.
    const int jobs =
        o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Rounds up: (120,000 + 49,999) / 50,000 = 3, so a shorter last run is included.
    const long runs = (o.ticks + o.runTicks - 1) / o.runTicks;
    std::printf(
        "dunvik_soak: %ld ticks in %ld runs of %ld ticks (seeds from %ld, every 3rd run on "
        "each display), %d worker processes\n",
        o.ticks, runs, o.runTicks, o.firstSeed, jobs);
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Worker> workers;
    for (int index = 0; index < jobs && index < runs; ++index) {
        int ends[2];
        if (pipe(ends) != 0) {
            std::perror("dunvik_soak: pipe");
            return 1;
        }
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("dunvik_soak: fork");
            return 1;
        }
        if (pid == 0) {
            ::close(ends[0]);
            // The child inherits the read ends of the workers started before it and has no use for
            // them.
            for (const Worker& w : workers) ::close(w.fd);
            const int status = worker(o, runs, index, jobs, ends[1]);
            ::close(ends[1]);
            std::exit(status);
        }
        ::close(ends[1]);
        // The parent has already closed its write end, and later workers do not inherit it, so the
        // pipe reports its end as soon as this worker is gone.
        workers.push_back({pid, ends[0], ""});
    }

    Totals totals;
    auto lastReport = start;
    // Each round waits up to a second for a pipe to have data, then reads at most one buffer from
    // each that is ready. The loop ends when all of them are closed.
    for (;;) {
        std::vector<pollfd> fds;
        for (const Worker& w : workers) {
            if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
        }
        if (fds.empty()) break;
        ::poll(fds.data(), fds.size(), 1000);
        for (Worker& w : workers) {
            if (w.fd < 0) continue;
            // Asks about this pipe alone, without waiting, so the read below cannot block on a
            // quiet worker and hold up the others.
            pollfd probe{w.fd, POLLIN, 0};
            if (::poll(&probe, 1, 0) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(w.fd);
                w.fd = -1;
                continue;
            }
            w.pending.append(buffer, static_cast<std::size_t>(n));
            // One read may bring several lines or stop inside one; complete lines are taken and
            // the rest waits for the next read.
            for (std::size_t eol; (eol = w.pending.find('\n')) != std::string::npos;) {
                takeLine(w.pending.substr(0, eol), totals);
                w.pending.erase(0, eol + 1);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= std::chrono::seconds(15)) {
            lastReport = now;
            const double seconds = std::chrono::duration<double>(now - start).count();
            std::printf("  %ld of %ld runs, %ld ticks, %.0f ticks/s\n", totals.runs, runs,
                        totals.ticks, static_cast<double>(totals.ticks) / seconds);
            std::fflush(stdout);
        }
    }
    int workersFailed = 0;
    // The statuses are collected only after the pipes have ended, so no worker can be stuck
    // writing to a full pipe while the parent waits for it.
    for (const Worker& w : workers) {
        int status = 0;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            ++workersFailed;
            if (WIFSIGNALED(status)) {
                std::fprintf(stderr, "dunvik_soak: worker %d died of signal %d\n",
                             static_cast<int>(w.pid), WTERMSIG(status));
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    for (const std::string& crash : totals.crashes) {
        long tick = 0;
        long poll = 0;
        char path[4096] = {};
        // The path is read up to the end of the line, so it may contain spaces, and 4095 leaves
        // room for the closing NUL.
        if (std::sscanf(crash.c_str(), "%ld %ld %4095[^\n]", &tick, &poll, path) != 3) continue;
        std::fprintf(stderr, "dunvik_soak: CRASH after tick %ld (poll %ld); recording %s\n", tick,
                     poll, path);
        std::fprintf(stderr, "dunvik_soak: replaying %s ...\n", path);
        std::fprintf(stderr, "dunvik_soak: the replay %s\n",
                     crashReproduces(path) ? "fails as well" : "does not fail");
    }

    const Coverage& c = totals.coverage;
    std::printf(
        "dunvik_soak: %ld ticks (%ld polls) in %ld runs, %.1f s, %.0f ticks/s\n"
        "  %ld games played to the end, %ld ticks in power mode, %ld on the 80-column screen, "
        "highest level %ld, %ld levels completed, at most %ld lives\n"
        "  keys: %ld stops, %ld blasts, %ld junk in play, %ld ignored at the prompts\n",
        totals.ticks, totals.polls, totals.runs, seconds,
        static_cast<double>(totals.ticks) / seconds, c.gamesOver, c.powerTicks, c.wideTicks,
        c.highestLevel, c.levelsCompleted, c.mostLives, c.stopKeys, c.blastKeys, c.junkKeys,
        c.promptKeysIgnored);
    // The count of runs is checked as well, so work that was never reported fails the soak even if
    // nothing else went wrong.
    const bool ok = workersFailed == 0 && totals.failures.empty() && totals.crashes.empty() &&
                    totals.runs == runs;
    std::printf("dunvik_soak: %s\n",
                ok ? "every tick kept the rules" : "FAILED (see the reports above)");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace dunvik::soak

// An undefined-behaviour report ends the process through abort(), which keepRecordingsOfCrashes
// catches to write the recording.
extern "C" const char* __ubsan_default_options() {
    return "abort_on_error=1:print_stacktrace=1";
}

// Options are checked before any process starts. The exit status is 0 when the rules held, 1 when
// the soak or replay failed, and 2 for wrong usage or a recording that does not load.
int main(int argc, char** argv) {
    const dunvik::soak::Options options = dunvik::soak::parseOptions(argc, argv);
    if (!options.replayPath.empty()) return dunvik::soak::replayMain(options);
    return dunvik::soak::soakMain(options);
}
