// Command-line options of the game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dunvik {

struct Options {
    std::optional<std::uint16_t> seed;
    bool mute = false;
    std::string wavPath;
    std::string hiscorePath = "HISCORE.dvk";
    int speedPercent = 100;
    std::string recordPath;
    std::string replayPath;
    bool headless = false;
    bool dumpAttributes = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line was understood
};

// Reads the arguments after the program name. "--name value" and "--name=value" both work.
ParsedOptions parseOptions(const std::vector<std::string>& args);
std::string usageText();
std::string versionText();

}  // namespace dunvik
