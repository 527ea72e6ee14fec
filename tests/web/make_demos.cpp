// Writes the demos that the page's replays are held against: the soak's bot playing over many
// seeds on all three displays, short runs that end in captures and games over, and runs that go
// on until a level has been completed. Next to them, demos.json tells what each run went through.
//
//   dunvik_web_demos OUTDIR
#include <cstdio>
#include <string>
#include <vector>

#include "tests/soak/soak_bot.h"

namespace {

using dunvik::soak::Display;

struct Run {
    std::uint16_t seed;
    Display display;
    long ticks;       // the most ticks the run plays
    bool pastALevel;  // stop a while after the first completed level
};

// A completed level takes the bot a few thousand ticks; the short runs still lose lives.
constexpr long kAfterTheLevel = 400;
constexpr long kLevelBudget = 200'000;

std::vector<Run> runs() {
    std::vector<Run> all;
    const std::uint16_t seeds[] = {1, 17, 255, 4'096, 12'345, 40'503, 65'535};
    const long lengths[] = {900, 1'500, 2'500, 4'000};
    int n = 0;
    for (const Display display : dunvik::soak::kDisplays) {
        for (const std::uint16_t seed : seeds) {
            all.push_back({seed, display, lengths[n++ % 4], false});
        }
        all.push_back({static_cast<std::uint16_t>(7 + n), display, kLevelBudget, true});
    }
    return all;
}

std::string jsonLine(const std::string& file, const Run& run, const dunvik::soak::RunResult& r) {
    char line[320];
    std::snprintf(line, sizeof line,
                  "{\"file\": \"%s\", \"display\": \"%s\", \"seed\": %u, \"ticks\": %ld, "
                  "\"polls\": %ld, \"gamesOver\": %ld, \"levelsCompleted\": %ld, "
                  "\"highestLevel\": %ld}",
                  file.c_str(), dunvik::soak::displayName(run.display),
                  static_cast<unsigned>(run.seed), r.ticks, r.polls, r.coverage.gamesOver,
                  r.coverage.levelsCompleted, r.coverage.highestLevel);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dunvik_web_demos OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string manifest = "[\n";
    for (const Run& run : runs()) {
        const std::string file = std::string(dunvik::soak::displayName(run.display)) + "-" +
                                 std::to_string(run.seed) + ".demo";
        std::FILE* out = std::fopen((dir + "/" + file).c_str(), "w");
        if (out == nullptr) {
            std::perror((dir + "/" + file).c_str());
            return 1;
        }
        long ticksAfter = 0;
        const dunvik::soak::StopWhen stop = [&](const dunvik::GameState& s) {
            if (run.pastALevel && s.level >= 2) ++ticksAfter;
            return ticksAfter > kAfterTheLevel;
        };
        const dunvik::soak::RunResult r =
            dunvik::soak::playSoak(run.seed, run.display, run.ticks, out, nullptr, stop);
        if (std::fclose(out) != 0) {
            std::perror((dir + "/" + file).c_str());
            return 1;
        }
        if (r.failed()) {
            std::fprintf(stderr, "%s: %s after tick %ld\n", file.c_str(), r.failure.c_str(),
                         r.failedTick);
            return 1;
        }
        if (manifest.size() > 2) manifest += ",\n";
        manifest += "  " + jsonLine(file, run, r);
    }
    manifest += "\n]\n";
    std::FILE* out = std::fopen((dir + "/demos.json").c_str(), "w");
    if (out == nullptr || std::fputs(manifest.c_str(), out) < 0 || std::fclose(out) != 0) {
        std::perror((dir + "/demos.json").c_str());
        return 1;
    }
    return 0;
}
