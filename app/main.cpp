// The program: options, the high-score file, the terminal and sound, then the game.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "console/console.h"
#include "console/console_errors.h"
#include "console/sound/alsa_sink.h"
#include "console/sound/wav_sink.h"
#include "console/terminal/terminal_platform.h"
#include "game/game.h"

using namespace dunvik;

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

    HighScoreFile scores;
    if (const auto reason = scores.open(options.hiscorePath)) {
        std::fprintf(stderr, "dunvik: cannot open the high-score file %s: %s\n",
                     options.hiscorePath.c_str(), reason->c_str());
        return 1;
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
    Console console(screen, terminal, terminal);
    std::unique_ptr<AlsaSink> speaker;
    if (!options.mute) {
        speaker = std::make_unique<AlsaSink>(terminal.origin());
        console.tones().addSink(speaker.get());
        speaker->start();
    }
    if (wav) console.tones().addSink(wav.get());

    Game game(console, scores, PaceSettings::forSpeed(options.speedPercent));
    if (options.seed) game.setSeed(*options.seed);

    int status = 0;
    int signalNumber = 0;
    std::string fatal;
    try {
        game.run();
    } catch (const Interrupted& interrupted) {
        signalNumber = interrupted.signalNumber;
    } catch (const FatalError& error) {
        fatal = error.what();
        status = 1;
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
        return status;
    }
    // On the 80-column screen the farewell stays on screen; keep it for the player afterwards.
    if (screen.width() == 80) std::puts("THANK YOU FOR PLAYING DUNVIK.");
    return 0;
}
