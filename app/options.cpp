// Parsing the command line.
#include "app/options.h"

#include "console/whole_number.h"
#include "game/pacing.h"

#ifndef DUNVIK_VERSION
// Turns the command-line arguments into one Options value, or into a Failure holding a one-line
// reason. parseOptions works in two stages: a loop reads the arguments from left to right and
// checks each value by itself, then a row of checks looks at the filled Options for combinations
// that cannot stand together. Because those checks wait for the end of the loop, the order in
// which options are given does not change what is allowed. The help and version texts are only
// built here as strings; showing them is left to the caller.
#define DUNVIK_VERSION "0"
#endif

namespace dunvik {

// The defaults for the volume and the score file come from the constants that also initialise
// Options, so those two follow a change there. The speed's default and all the ranges are typed
// into the text and have to be edited by hand along with the checks in parseOptions.
std::string usageText() {
    return "usage: dunvik [--seed N | --daily] [--speed PERCENT] [--mute] [--volume PERCENT] "
           "[--wav FILE]\n"
           "              [--hiscore FILE] [--theme-colours]\n"
           "              [--record FILE | --replay FILE [--headless [--dump-attributes]]]\n"
           "              [--online URL [--name NAME] | --watch URL/ID]\n"
           "              [--help] [--version]\n"
           "  --seed N          start the random numbers from N (0..65535) instead of the clock\n"
           "  --daily           play today's board: the same seed for everyone on this UTC day\n"
           "  --speed PERCENT   play speed, 25..400 (default 100; 200 is twice as fast)\n"
           "  --mute            no sound (the game keeps the same timing)\n"
           "  --volume PERCENT  loudness of the sound, 0..100 (default " +
           std::to_string(sound::kDefaultVolumePercent) +
           "; 100 is the loudest\n"
           "                    the sound can be without distortion)\n"
           "  --wav FILE        also write the sound to FILE as a mono 16-bit WAV (with\n"
           "                    --headless: the demo's sound, in virtual time)\n"
           "  --hiscore FILE    keep the best scores in FILE (default " +
           std::string(kHighScoreFileName) +
           ")\n"
           "  --theme-colours   draw the colour screen in the terminal theme's 16 colours, not\n"
           "                    in the PC's own (which need a terminal of 256 colours or more)\n"
           "  --record FILE     record the game as a demo in FILE\n"
           "  --replay FILE     play the demo in FILE back at the game's pace; at its end\n"
           "                    \"END OF DEMO\" stays until any key\n"
           "  --headless        with --replay: no terminal, no speaker, as fast as possible; "
           "print\n"
           "                    the final screen and state\n"
           "  --dump-attributes with --headless: print the final screen's attributes too\n"
           "  --online URL      play a ranked live run on the score server at URL: it gives the\n"
           "                    seed, follows the game as it is played and ranks it at its end\n"
           "  --name NAME       with --online: the name it ranks under (default: the login name)\n"
           "  --watch URL/ID    watch the live run ID of the score server at URL as it is\n"
           "                    played: at once up to now, then at its pace; Q leaves; with\n"
           "                    the server's URL alone, list the runs being played there\n"
           "  --help            show this help and exit\n"
           "  --version         show the version and exit\n"
           "In play, Pause or Ctrl-S pauses; in the pause, Q or Esc ends the program and any\n"
           "other key goes on.\n";
}

std::string versionText() {
    // DUNVIK_VERSION has to be a string, as it is appended to one; "0" stands in when the build
    // defines none.
    return std::string("dunvik ") + DUNVIK_VERSION + "\n";
}

// The first bad argument ends the parse. An option given twice keeps its last value, and no
// arguments at all give the defaults. --help does not cut the loop short, so a bad option beside
// it still fails.
Result<Options> parseOptions(const std::vector<std::string>& args) {
    Options o;
    // speedPercent is 100 whether or not it was asked for, so this flag is what tells "--speed
    // 100" from no --speed in the checks for --online and --watch. The seed needs no such flag,
    // being optional itself.
    bool speedGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only an argument that starts with "--" is split, and at its first '=': "--wav=a=b.wav"
        // becomes the name "--wav" and the value "a=b.wav".
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            // The value must be copied out before the next line cuts it off the name.
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // This list must agree with the branches below that read `value`. An option left out of it
        // would see an empty value there, and the argument meant for it would be read as the next
        // option.
        const bool takesValue = name == "--seed" || name == "--speed" || name == "--volume" ||
                                name == "--wav" || name == "--hiscore" || name == "--record" ||
                                name == "--replay" || name == "--online" || name == "--name" ||
                                name == "--watch";
        std::string value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // Stepping i here keeps the loop from reading the value as an option. The argument
                // is taken whatever it looks like, even when it starts with "--".
                value = args[++i];
            } else {
                return Failure{"option " + name + " needs a value"};
            }
        } else if (inlineValue) {
            return Failure{"option " + name + " takes no value"};
        }
        if (name == "--seed") {
            const auto seed = wholeNumber(value, 0, 65535);
            if (!seed) {
                return Failure{"--seed: '" + value + "' is not a whole number from 0 to 65535"};
            }
            // The range checked above makes the cast lossless: 65535 is the largest 16-bit value.
            o.seed = static_cast<std::uint16_t>(*seed);
        } else if (name == "--speed") {
            // The bounds are constants but the message below spells them out, so both change
            // together.
            const auto speed = wholeNumber(value, kMinSpeedPercent, kMaxSpeedPercent);
            if (!speed) {
                return Failure{"--speed: '" + value + "' is not a whole number from 25 to 400"};
            }
            o.speedPercent = static_cast<int>(*speed);
            speedGiven = true;
        } else if (name == "--volume") {
            const auto volume = wholeNumber(value, 0, 100);
            if (!volume) {
                return Failure{"--volume: '" + value + "' is not a whole number from 0 to 100"};
            }
            o.volumePercent = static_cast<int>(*volume);
        } else if (name == "--wav" || name == "--hiscore" || name == "--record" ||
                   name == "--replay") {
            // Only an explicit empty value gets here, as in "--wav=". For the WAV, record and
            // replay paths an empty string in Options means "not given", so letting it through
            // would silently drop the option.
            if (value.empty()) {
                return Failure{name + ": the file name is empty"};
            }
            (name == "--wav"       ? o.wavPath
             : name == "--hiscore" ? o.hiscorePath
             : name == "--record"  ? o.recordPath
                                   : o.replayPath) = value;
        } else if (name == "--online" || name == "--name" || name == "--watch") {
            if (value.empty()) return Failure{name + " needs a value"};
            (name == "--online" ? o.onlineUrl : name == "--name" ? o.name : o.watchTarget) = value;
        } else if (name == "--daily") {
            o.daily = true;
        } else if (name == "--headless") {
            o.headless = true;
        } else if (name == "--dump-attributes") {
            o.dumpAttributes = true;
        } else if (name == "--mute") {
            o.mute = true;
        } else if (name == "--theme-colours") {
            o.themeColours = true;
        } else if (name == "--help" || name == "-h") {
            o.help = true;
        } else if (name == "--version") {
            o.version = true;
        } else {
            // Bare words end here too, since there are no positional arguments.
            return Failure{"unknown option '" + name + "'"};
        }
    }
    if (!o.recordPath.empty() && !o.replayPath.empty()) {
        return Failure{"--record and --replay cannot be used together"};
    }
    // The test is whether a seed is present, not its value, so "--seed 0" conflicts as well.
    if (o.daily && o.seed) return Failure{"--daily and --seed cannot be used together"};
    if (o.daily && !o.replayPath.empty()) {
        return Failure{"--daily plays a new game; a replay keeps the day it recorded"};
    }
    if (!o.onlineUrl.empty()) {
        // A ranked run is the server's seed at the game's own pace, played now.
        for (const auto& [given, option] :
             {std::pair{speedGiven, "--speed"}, std::pair{o.seed.has_value(), "--seed"},
              std::pair{!o.replayPath.empty(), "--replay"}, std::pair{o.daily, "--daily"},
              std::pair{!o.recordPath.empty(), "--record"}}) {
            // The first pair that was given names the culprit: with both --daily and --speed
            // beside --online, the message speaks of --speed.
            if (given) return Failure{std::string("--online cannot be used with ") + option};
        }
    } else if (!o.name.empty()) {
        return Failure{"--name needs --online URL"};
    }
    // --name is not listed because it cannot get this far alone: without --online it has failed
    // just above, and --online is refused here.
    if (!o.watchTarget.empty() && (!o.onlineUrl.empty() || !o.replayPath.empty() ||
                                   !o.recordPath.empty() || o.daily || o.seed || speedGiven)) {
        return Failure{
            "--watch shows a run of the server as it was played; it takes no other "
            "run's options"};
    }
    if (o.headless && o.replayPath.empty()) return Failure{"--headless needs --replay FILE"};
    // Together with the line before, this means that dumpAttributes in a returned Options implies
    // both headless and a replay path.
    if (o.dumpAttributes && !o.headless) return Failure{"--dump-attributes needs --headless"};
    return o;
}

}  // namespace dunvik
