// The program: options, the high-score file, the terminal and sound, then the game.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_report.h"
#include "app/options.h"
#include "console/console.h"
#include "console/console_errors.h"
#include "console/demo.h"
#include "console/sound/alsa_sink.h"
#include "console/sound/wav_sink.h"
#include "console/terminal/terminal_platform.h"
#include "console/virtual_platform.h"
#include "game/game.h"

using namespace dunvik;

namespace {

// The best scores a replay starts from: those of the recorded run, never the player's file.
HighScoreHeader recordedScores(const DemoRecording& demo) {
    HighScoreHeader header{};
    for (std::size_t skill = 0; skill < 3; ++skill) {
        for (std::size_t b = 0; b < 4; ++b) header[10 * skill + b] = demo.highScores[skill][b];
    }
    return header;
}

// A replay in virtual time with no terminal and no sound; prints the final screen and state.
int runHeadless(const Options& options, const DemoRecording& demo) {
    TextScreen screen;
    VirtualPlatform clock;
    clock.setIdlePollLimit(0);
    DemoPlayer player(demo);
    Console console(screen, player, clock);
    HighScoreFile scores(recordedScores(demo));
    Game game(console, scores);
    game.setSeed(demo.seed);
    try {
        game.run();
    } catch (const InputExhausted&) {
        // The recorded run ended here.
    } catch (const FatalError& error) {
        std::fprintf(stderr, "dunvik: %s\n", error.what());
        return 1;
    }
    std::fputs(headlessReport(screen, game.s, player.polls(), options.dumpAttributes).c_str(),
               stdout);
    return 0;
}

// Whether a file could be opened with `flags` and created if missing, found out without
// creating, truncating or otherwise touching anything; the reason when it could not.
std::optional<std::string> cannotOpen(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno != ENOENT) return std::string(std::strerror(errno));
    // Missing: it could be created if its folder takes new files.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

// Without a terminal there is nothing to play on. The files are still checked, so that their
// problems are told the same way, but none is created or truncated by a run that cannot start.
int refuseWithoutTerminal(const Options& options, bool replaying) {
    if (!replaying) {
        if (const auto reason = cannotOpen(options.hiscorePath, O_RDWR)) {
            std::fprintf(stderr, "dunvik: cannot open the high-score file %s: %s\n",
                         options.hiscorePath.c_str(), reason->c_str());
            return 1;
        }
    }
    if (!options.recordPath.empty()) {
        if (const auto reason = cannotOpen(options.recordPath, O_WRONLY)) {
            std::fprintf(stderr, "dunvik: cannot write the recording %s: %s\n",
                         options.recordPath.c_str(), reason->c_str());
            return 1;
        }
    }
    if (!options.wavPath.empty()) {
        if (const auto reason = cannotOpen(options.wavPath, O_WRONLY)) {
            std::fprintf(stderr, "dunvik: cannot write the sound file %s: %s\n",
                         options.wavPath.c_str(), reason->c_str());
            return 1;
        }
    }
    std::fputs("dunvik: standard input and output must be a terminal\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "dunvik: %s\n%s", parsed.error.c_str(), usageText().c_str());
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }

    const bool replaying = !options.replayPath.empty();
    DemoRecording demo;
    if (replaying) {
        DemoParseResult loaded = loadDemo(options.replayPath);
        if (!loaded.error.empty()) {
            std::fprintf(stderr, "dunvik: %s\n", loaded.error.c_str());
            return 1;
        }
        demo = std::move(loaded.recording);
        if (options.headless) return runHeadless(options, demo);
    }

    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        return refuseWithoutTerminal(options, replaying);
    }

    HighScoreFile fileScores;
    HighScoreFile replayScores(recordedScores(demo));
    if (!replaying) {
        if (const auto reason = fileScores.open(options.hiscorePath)) {
            std::fprintf(stderr, "dunvik: cannot open the high-score file %s: %s\n",
                         options.hiscorePath.c_str(), reason->c_str());
            return 1;
        }
    }
    HighScoreFile& scores = replaying ? replayScores : fileScores;

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> recordFile(nullptr, &std::fclose);
    if (!options.recordPath.empty()) {
        recordFile.reset(std::fopen(options.recordPath.c_str(), "w"));
        if (!recordFile) {
            std::perror(("dunvik: cannot write the recording " + options.recordPath).c_str());
            return 1;
        }
    }
    std::unique_ptr<WavSink> wav;
    if (!options.wavPath.empty()) {
        std::string reason;
        wav = WavSink::create(options.wavPath, reason);
        if (!wav) {
            std::fprintf(stderr, "dunvik: cannot write the sound file %s: %s\n",
                         options.wavPath.c_str(), reason.c_str());
            return 1;
        }
    }

    TextScreen screen;
    TerminalPlatform terminal(screen);
    try {
        terminal.start();
    } catch (const FatalError& error) {
        std::fprintf(stderr, "dunvik: %s\n", error.what());
        return 1;
    }

    // The seed the run will use, known up front so a recording can keep it.
    std::optional<std::uint16_t> seed = options.seed;
    if (replaying) seed = demo.seed;
    if (!seed && recordFile) seed = static_cast<std::uint16_t>(terminal.timeOfDaySeconds() % 60);

    Keyboard* keyboard = &terminal;
    std::unique_ptr<DemoRecorder> recorder;
    std::unique_ptr<DemoPlayer> player;
    if (recordFile) {
        recorder = std::make_unique<DemoRecorder>(terminal, recordFile.get());
        HighScoreHeader header = scores.readHeader();
        std::array<std::array<std::uint8_t, 4>, 3> stored{};
        for (std::size_t skill = 0; skill < 3; ++skill) {
            for (std::size_t b = 0; b < 4; ++b) stored[skill][b] = header[10 * skill + b];
        }
        recorder->writeHeader(*seed, stored);
        keyboard = recorder.get();
    } else if (replaying) {
        player = std::make_unique<DemoPlayer>(demo, &terminal);
        keyboard = player.get();
    }

    Console console(screen, *keyboard, terminal);
    std::unique_ptr<AlsaSink> speaker;
    if (!options.mute) {
        speaker = std::make_unique<AlsaSink>(terminal.origin());
        console.tones().addSink(speaker.get());
        speaker->start();
    }
    if (wav) console.tones().addSink(wav.get());

    Game game(console, scores, PaceSettings::forSpeed(options.speedPercent));
    if (seed) game.setSeed(*seed);

    int signalNumber = 0;
    std::string fatal;
    bool completed = false;
    try {
        game.run();
        completed = true;
    } catch (const Interrupted& interrupted) {
        signalNumber = interrupted.signalNumber;
    } catch (const FatalError& error) {
        fatal = error.what();
    } catch (const InputExhausted&) {
        // The replayed run ended here.
    }
    if (recorder) {
        recorder->finish(signalNumber != 0 ? "signal " + std::to_string(signalNumber)
                         : fatal.empty()   ? "exit"
                                           : "error");
    }
    speaker.reset();
    wav.reset();
    terminal.stop();

    if (signalNumber != 0) {
        // End the way the signal would have, so the shell sees the usual status.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return 128 + signalNumber;
    }
    if (!fatal.empty()) {
        std::fprintf(stderr, "dunvik: %s\n", fatal.c_str());
        return 1;
    }
    // On the 80-column screen the farewell stays on screen; keep it for the player afterwards.
    if (completed && game.s.colOffset == 20) std::puts("THANK YOU FOR PLAYING DUNVIK.");
    return 0;
}
