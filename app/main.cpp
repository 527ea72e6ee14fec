// The program: read the command line, open the files, choose the back-ends, run, report.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_replay.h"
#include "app/headless_report.h"
#include "app/online.h"
#include "app/options.h"
#include "app/watch_run.h"
#include "console/console.h"
#include "console/console_errors.h"
#include "console/daily.h"
#include "console/demo.h"
#include "console/file_check.h"
#include "console/sound/alsa_sink.h"
#include "console/sound/wav_sink.h"
#include "console/terminal/terminal_platform.h"
#include "console/virtual_platform.h"
#include "game/game.h"

using namespace dunvik;

namespace {

int complain(const std::string& message) {
    std::fprintf(stderr, "dunvik: %s\n", message.c_str());
    return 1;
}

std::string cannot(const std::string& what, const std::string& path, const std::string& reason) {
    return "cannot " + what + " " + path + ": " + reason;
}

const char* const kOpenScores = "open the high-score file";
const char* const kWriteRecording = "write the recording";
const char* const kWriteSound = "write the sound file";

// --- Files -----------------------------------------------------------------------------------

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// What a run on the terminal reads and writes, all opened before the terminal is taken.
struct Files {
    // The player's file, or for a replay the best scores of the recorded run, in memory.
    std::unique_ptr<HighScoreFile> scores;
    FileHandle recording{nullptr, &std::fclose};
    std::unique_ptr<WavSink> wav;

    // Completes and closes every file: the WAV gets its last stretch of sound and its header.
    // Returns what went wrong with the files asked for, in the player's words.
    std::vector<std::string> finish(const Options& options) {
        std::vector<std::string> problems;
        if (wav) {
            if (const Status done = wav->finish(); !done) {
                problems.push_back(cannot(kWriteSound, options.wavPath, done.reason()));
            }
            wav.reset();
        }
        if (recording && std::fclose(recording.release()) != 0) {
            problems.push_back(cannot(kWriteRecording, options.recordPath, std::strerror(errno)));
        }
        scores.reset();
        return problems;
    }
};

Result<Files> openFiles(const Options& options, const std::optional<DemoRecording>& demo) {
    Files files;
    if (demo) {
        files.scores = std::make_unique<HighScoreFile>(headerOf(demo->highScores));
    } else {
        files.scores = std::make_unique<HighScoreFile>();
        if (const Status opened = files.scores->open(options.hiscorePath); !opened) {
            return Failure{cannot(kOpenScores, options.hiscorePath, opened.reason())};
        }
    }
    if (!options.recordPath.empty()) {
        files.recording.reset(std::fopen(options.recordPath.c_str(), "w"));
        if (!files.recording) {
            return Failure{cannot(kWriteRecording, options.recordPath, std::strerror(errno))};
        }
    }
    if (!options.wavPath.empty()) {
        Result<std::unique_ptr<WavSink>> wav =
            WavSink::create(options.wavPath, options.volumePercent);
        if (!wav) return Failure{cannot(kWriteSound, options.wavPath, wav.reason())};
        files.wav = std::move(wav.value());
    }
    return files;
}

// Without a terminal there is nothing to play on. The files are still checked, so that their
// problems are told the same way, but none is created or truncated by a run that cannot start.
int refuseWithoutTerminal(const Options& options, bool replaying) {
    if (!replaying) {
        if (const Status ok = HighScoreFile::check(options.hiscorePath); !ok) {
            return complain(cannot(kOpenScores, options.hiscorePath, ok.reason()));
        }
    }
    if (!options.recordPath.empty()) {
        if (const Status ok = checkCanOpen(options.recordPath, O_WRONLY); !ok) {
            return complain(cannot(kWriteRecording, options.recordPath, ok.reason()));
        }
    }
    if (!options.wavPath.empty()) {
        if (const Status ok = checkCanOpen(options.wavPath, O_WRONLY); !ok) {
            return complain(cannot(kWriteSound, options.wavPath, ok.reason()));
        }
    }
    return complain("standard input and output must be a terminal");
}

// --- Running ---------------------------------------------------------------------------------

// How a run on the terminal ended.
struct Outcome {
    int signalNumber = 0;               // a signal ended it
    std::string fatal;                  // what stopped it, when something did
    bool farewellStays = false;         // the player left on the 80-column screen
    std::vector<std::string> warnings;  // told after the terminal is given back
    // Files asked for that are not whole: told likewise, and the run did not succeed.
    std::vector<std::string> failedFiles;
};

// Ends the process the way the signal would have, so the shell sees the usual status.
int endBySignal(int signalNumber) {
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    return 128 + signalNumber;
}

// A headless replay has no terminal to note its ending signals; this does, for as long as it
// lives, so that the replay can stop and finish its sound file first.
volatile std::sig_atomic_t gHeadlessEndSignal = 0;

void noteHeadlessEndSignal(int signalNumber) {
    if (gHeadlessEndSignal == 0) gHeadlessEndSignal = signalNumber;
}

class HeadlessEndSignals {
public:
    HeadlessEndSignals() {
        struct sigaction action {};
        action.sa_handler = noteHeadlessEndSignal;
        action.sa_flags = SA_RESTART;  // a write under way is finished, not cut short
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &action, &saved_[i]);
        }
    }
    ~HeadlessEndSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &saved_[i], nullptr);
    }
    HeadlessEndSignals(const HeadlessEndSignals&) = delete;
    HeadlessEndSignals& operator=(const HeadlessEndSignals&) = delete;

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, kSignals.size()> saved_{};
};

// A replay in virtual time with no terminal and no speaker; prints the final screen and state.
// With --wav, the run's sound goes to the file as fast as the replay goes.
int runHeadless(const Options& options, const DemoRecording& demo) {
    std::unique_ptr<WavSink> wav;
    std::vector<ToneSink*> sinks;
    if (!options.wavPath.empty()) {
        Result<std::unique_ptr<WavSink>> made =
            WavSink::create(options.wavPath, options.volumePercent);
        if (!made) return complain(cannot(kWriteSound, options.wavPath, made.reason()));
        wav = std::move(made.value());
        sinks.push_back(wav.get());
    }
    HeadlessRun run;
    int signalNumber = 0;
    Status wavDone;
    {
        const HeadlessEndSignals noted;
        ReplayLimits limits;
        limits.endSignal = &gHeadlessEndSignal;
        try {
            run = replayHeadless(demo, limits, std::move(sinks));
        } catch (const Interrupted& interrupted) {
            signalNumber = interrupted.signalNumber;
        }
        // The file is whole before a signal may end the process.
        if (wav) wavDone = wav->finish();
        wav.reset();
        if (signalNumber == 0) signalNumber = gHeadlessEndSignal;  // one that came at the end
    }
    const std::optional<std::string> wavProblem =
        wavDone ? std::nullopt
                : std::optional(cannot(kWriteSound, options.wavPath, wavDone.reason()));
    if (wavProblem) complain(*wavProblem);
    if (signalNumber != 0) return endBySignal(signalNumber);
    if (!run.failure.empty()) return complain(run.failure);
    std::fputs(headlessReport(run.screen, run.state, run.polls, options.dumpAttributes).c_str(),
               stdout);
    return wavProblem ? 1 : 0;
}

// The keyboard and the sound outputs of a run on the terminal, chosen from the options.
class BackEnds {
public:
    BackEnds(const Options& options, std::optional<DemoRecording> demo, Files& files,
             TerminalPlatform& terminal, OnlineRun* online)
        : seed(options.seed), speedPercent(options.speedPercent), terminal_(terminal) {
        // The keys: the terminal's, written down as they come (to the --record file, and always
        // in memory for the record run of a new best score), or a recording's in their place.
        if (online != nullptr) {
            // A live run: the server's seed, its lines to the server as they are made.
            seed = online->seed();
            recorder.emplace(terminal, online->recording());
            counted_.emplace(*recorder);
            online->begin(*counted_, terminal.time());
            online_ = online;
            terminal.setBeforeStop([online] { online->stopNow(); });
        } else if (!demo) {
            recorder.emplace(terminal, files.recording.get());
            if (options.daily) {
                daily = utcDate(std::time(nullptr));
                seed = dailySeed(*daily);
            }
        } else {
            seed = demo->seed;
            speedPercent = demo->speedPercent;  // the replay keeps the recorded run's clock
            player_.emplace(std::move(*demo), &terminal);
            terminal.setIdleLimit(kIdleStep);  // nobody types the replay's answers
        }
        if (!options.mute && options.volumePercent > 0) {
            speaker_ = std::make_unique<AlsaSink>(terminal, "default", options.volumePercent);
            speaker_->start();
            sinks.push_back(speaker_.get());
        }
        if (files.wav) sinks.push_back(files.wav.get());
    }
    ~BackEnds() {
        // The sender goes on after the keyboard it counted: it keeps the count.
        if (online_ != nullptr) online_->release();
    }
    BackEnds(const BackEnds&) = delete;
    BackEnds& operator=(const BackEnds&) = delete;

    bool replaying() const { return player_.has_value(); }

    Keyboard& keyboard() {
        if (counted_) return *counted_;
        if (recorder) return *recorder;
        if (player_) return *player_;
        return terminal_;
    }

    std::optional<DemoRecorder> recorder;  // unless a recording is replayed
    std::optional<std::string> daily;      // the UTC date of today's board, when it is played
    std::optional<std::uint16_t> seed;     // a seed fixed by the options or the recording
    int speedPercent;                      // the options' or the recording's
    std::vector<ToneSink*> sinks;

private:
    TerminalPlatform& terminal_;
    std::optional<DemoPlayer> player_;
    std::optional<CountedKeys> counted_;  // a live run's polls, for its sender
    OnlineRun* online_ = nullptr;
    std::unique_ptr<AlsaSink> speaker_;
};

// The run up to a game that beat its skill's best score, beside the score file, so that the
// record can be watched and submitted. Losing it is no reason to stop the game: the player hears
// of it at the end.
void keepRecordRun(const Options& options, const DemoRecorder& recorder, int skill,
                   Outcome& outcome) {
    const std::size_t slash = options.hiscorePath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "" : options.hiscorePath.substr(0, slash + 1);
    const std::string path = folder + "HISCORE-" + std::to_string(skill) + ".demo";
    if (const Status saved = saveDemoWhole(path, recorder.endedHere("gameover")); !saved) {
        outcome.warnings.push_back(cannot("keep the record run in", path, saved.reason()));
    }
}

// Plays on the terminal until the run ends.
Outcome run(const Options& options, BackEnds& backEnds, Files& files, TextScreen& screen,
            TerminalPlatform& terminal) {
    std::optional<DemoRecorder>& recorder = backEnds.recorder;
    Console console(screen, backEnds.keyboard(), terminal, backEnds.sinks);
    Game game(console, *files.scores, PaceSettings::forSpeed(backEnds.speedPercent));
    if (backEnds.seed) game.setSeed(*backEnds.seed);
    terminal.setLegendSource([&game] { return game.legend(); });
    struct Forget {
        TerminalPlatform& terminal;
        ~Forget() { terminal.setLegendSource(nullptr); }  // the game goes before the terminal
    } forget{terminal};

    Outcome outcome;
    bool quit = false;
    bool replayEnded = false;
    try {
        game.startUp();
        if (recorder) {
            const Result<HighScoreHeader> stored = files.scores->readHeader();
            if (!stored) {
                throw FatalError(
                    cannot("read the high-score file", options.hiscorePath, stored.reason()));
            }
            recorder->writeHeader(game.seed(), recordedScores(stored.value()),
                                  backEnds.speedPercent, backEnds.daily);
            game.setGameOverObserver([&](const GameSummary& finished) {
                if (finished.newBest) keepRecordRun(options, *recorder, finished.skill, outcome);
            });
        }
        game.playGames();
        // On the 80-column screen the farewell stays on screen; keep it for the player afterwards.
        outcome.farewellStays = game.s.colOffset == 20;
    } catch (const Interrupted& interrupted) {
        outcome.signalNumber = interrupted.signalNumber;
    } catch (const FatalError& error) {
        outcome.fatal = error.what();
    } catch (const QuitAsked&) {
        quit = true;
    } catch (const InputExhausted&) {
        replayEnded = true;  // the replayed run ended here
    }
    try {
        if (quit) {
            // Left from the pause: the farewell, as when leaving at the skill prompt.
            game.exitScreen();
            outcome.farewellStays = game.s.colOffset == 20;
        } else if (replayEnded && backEnds.replaying()) {
            // The replay's last screen stays until the watcher has seen it.
            terminal.setIdleLimit(std::nullopt);
            terminal.waitForAnyKey("END OF DEMO\n\nPRESS ANY KEY TO LEAVE");
        }
    } catch (const Interrupted& interrupted) {
        outcome.signalNumber = interrupted.signalNumber;
    } catch (const QuitAsked&) {
        // Left from a pause during the farewell: it ends anyway.
    }
    if (recorder) {
        recorder->finish(outcome.signalNumber != 0
                             ? "signal " + std::to_string(outcome.signalNumber)
                         : outcome.fatal.empty() ? "exit"
                                                 : "error");
        if (!recorder->writeError().empty()) {
            outcome.failedFiles.push_back(
                cannot(kWriteRecording, options.recordPath, recorder->writeError()));
        }
    }
    return outcome;
}

// Watches a live run on the terminal until it ends or the watcher leaves.
int watch(const Options& options) {
    Result<std::unique_ptr<RunStream>> stream = RunStream::open(options.watchTarget);
    if (!stream) return complain(stream.reason());
    TextScreen screen;
    TerminalPlatform terminal(screen);
    if (const Status started = terminal.start(); !started) return complain(started.reason());
    WatchedRun watched(*stream.value(), terminal);
    terminal.setIdleLimit(kIdleStep);  // nobody types the run's answers here
    int signalNumber = 0;
    std::string problem;
    try {
        if (watched.readHeader()) {
            terminal.setStandingNote(watchNote(stream.value()->name()));
            const DemoRecording& header = watched.recording();
            HighScoreFile scores(headerOf(header.highScores));
            Console console(screen, watched, watched);
            Game game(console, scores, PaceSettings::forSpeed(header.speedPercent));
            game.setSeed(header.seed);
            try {
                game.run();
            } catch (const InputExhausted&) {
            }
            terminal.setIdleLimit(std::nullopt);
            const std::string ending = stream.value()->ending();
            problem = stream.value()->problem();
            terminal.waitForAnyKey(
                "WATCHING " + stream.value()->name() +
                (problem.empty() ? "\n\nEND OF RUN" : "\n\nTHE STREAM WAS LOST") +
                (ending.empty() ? "" : "\n" + ending.substr(0, 36)) + "\n\nPRESS ANY KEY TO LEAVE");
        }
    } catch (const Interrupted& interrupted) {
        signalNumber = interrupted.signalNumber;
    } catch (const QuitAsked&) {
    } catch (const FatalError& error) {
        problem = error.what();
    }
    terminal.stop();
    if (signalNumber != 0) return endBySignal(signalNumber);
    if (!watched.failure().empty()) return complain(watched.failure());
    if (!problem.empty()) return complain(problem);
    std::printf("watched %s's run\n", stream.value()->name().c_str());
    return 0;
}

// Tells the shell how the run ended.
int report(const Outcome& outcome) {
    for (const std::string& warning : outcome.warnings) complain(warning);
    for (const std::string& failed : outcome.failedFiles) complain(failed);
    if (outcome.signalNumber != 0) return endBySignal(outcome.signalNumber);
    if (!outcome.fatal.empty()) return complain(outcome.fatal);
    if (!outcome.failedFiles.empty()) return 1;
    if (outcome.farewellStays) std::puts("THANK YOU FOR PLAYING DUNVIK.");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Result<Options> parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fprintf(stderr, "dunvik: %s\ntry 'dunvik --help'\n", parsed.reason().c_str());
        return 2;
    }
    const Options& options = parsed.value();
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }

    std::optional<DemoRecording> demo;
    if (!options.replayPath.empty()) {
        Result<DemoRecording> loaded = loadDemo(options.replayPath);
        if (!loaded) return complain(loaded.reason());
        demo = std::move(loaded.value());
        if (options.headless) return runHeadless(options, *demo);
    }
    if (!options.watchTarget.empty()) {
        // Without a run's id: the runs being played there, to choose one from.
        const std::string& t = options.watchTarget;
        const std::size_t slash = t.find_last_not_of('/');
        const std::size_t cut = t.rfind('/', slash);
        const std::string last = cut == std::string::npos ? "" : t.substr(cut + 1, slash - cut);
        if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos) {
            const Result<std::string> runs = RunStream::list(t);
            if (!runs) return complain(runs.reason());
            std::fputs(runs.value().c_str(), stdout);
            return 0;
        }
    }
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        return refuseWithoutTerminal(options, demo.has_value());
    }
    if (const Status usable = TerminalPlatform::checkTerminalType(); !usable) {
        return complain(usable.reason());
    }

    if (!options.watchTarget.empty()) return watch(options);

    Result<Files> files = openFiles(options, demo);
    if (!files) return complain(files.reason());

    // The run is asked for before the terminal is taken: a server out of reach is told plainly.
    std::unique_ptr<OnlineRun> online;
    if (!options.onlineUrl.empty()) {
        const char* login = std::getenv("USER");
        const std::string name = !options.name.empty()        ? options.name
                                 : login != nullptr && *login ? login
                                                              : "PLAYER";
        Result<std::unique_ptr<OnlineRun>> started = OnlineRun::start(options.onlineUrl, name);
        if (!started) return complain(started.reason());
        online = std::move(started.value());
    }

    TextScreen screen;
    TerminalPlatform terminal(screen, options.themeColours);
    if (const Status started = terminal.start(); !started) return complain(started.reason());
    Outcome outcome;
    {
        BackEnds backEnds(options, std::move(demo), files.value(), terminal, online.get());
        outcome = run(options, backEnds, files.value(), screen, terminal);
    }  // the sound stops before the terminal is given back
    // Whole files before the terminal's signal handlers go and a signal may end the process.
    for (std::string& problem : files.value().finish(options)) {
        outcome.failedFiles.push_back(std::move(problem));
    }
    terminal.stop();
    if (online) std::printf("%s\n", online->finish().c_str());
    return report(outcome);
}
