// Command-line options of the game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/result.h"
#include "console/sound/square_wave.h"
#include "game/high_score_file.h"

namespace dunvik {

struct Options {
    std::optional<std::uint16_t> seed;
    bool mute = false;
    bool themeColours = false;  // the colour screen in the terminal theme's 16 colours
    int volumePercent = sound::kDefaultVolumePercent;
    std::string wavPath;
    std::string hiscorePath = kHighScoreFileName;
    int speedPercent = 100;
    std::string recordPath;
    std::string replayPath;
    bool daily = false;       // today's board: the seed of the UTC date
    std::string onlineUrl;    // a ranked live run on the score server there
    std::string name;         // the name it ranks under
    std::string watchTarget;  // URL/ID of a live run to watch
    bool headless = false;
    bool dumpAttributes = false;
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program name. "--name value" and "--name=value" both work; the
// reason of a failure is one line.
Result<Options> parseOptions(const std::vector<std::string>& args);
std::string usageText();
std::string versionText();

}  // namespace dunvik
