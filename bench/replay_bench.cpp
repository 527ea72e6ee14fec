// Headless replay speed: ticks of a recorded game replayed in virtual time, on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console_errors.h"
#include "console/demo.h"
#include "console/virtual_platform.h"
#include "game/game.h"

namespace dunvik {
namespace {

// A recording of a bot's session: colour, skill 1, then random steering for many polls.
DemoRecording recordSession(long polls) {
    VirtualPlatform clock;
    clock.setIdlePollLimit(0);
    clock.typeKeys({"y", "1"});
    Random bot;
    // A fixed seed makes the bot press the same keys on every run, so results can be compared.
    bot.seedRandom(5);
    clock.setKeySource([&]() -> std::string {
        if (bot.randomUnit() < 0.9f) return "";
        const char keys[] = {'H', 'P', 'M', 'K', ' ', '\r', '1'};
        // Scaling by 6 spans the indices 0 to 6 of the seven keys: 0.5 gives 3, which is 'K'.
        return std::string(1, keys[roundToInt(bot.randomUnit() * 6)]);
    });
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    DemoRecorder recorder(clock, out);
    recorder.writeHeader(7, {});
    TextScreen screen;
    Console console(screen, recorder, clock);
    HighScoreFile scores;
    Game game(console, scores);
    game.setSeed(7);
    game.setTickObserver([&] {
        // The limit is checked once a tick, so the recording may run a little past it before the
        // exception ends the game.
        if (recorder.polls() >= polls) throw InputExhausted{};
    });
    try {
        game.run();
    } catch (const InputExhausted&) {
    }
    recorder.finish("signal 2");
    // Closing the stream brings text and size up to date, so it must come before they are read;
    // the buffer is then ours to free.
    std::fclose(out);
    Result<DemoRecording> parsed = parseDemo(std::string(text, size), "bench.demo");
    std::free(text);
    return std::move(parsed.value());
}

void HeadlessReplay(benchmark::State& state) {
    // Recorded once, outside the timed loop, so that only replaying is measured.
    const DemoRecording demo = recordSession(200000);
    long ticks = 0;
    for (auto _ : state) {
        TextScreen screen;
        VirtualPlatform clock;
        clock.setIdlePollLimit(0);
        DemoPlayer player(demo);
        Console console(screen, player, clock);
        HighScoreFile scores;
        Game game(console, scores);
        game.setSeed(demo.seed);
        game.setTickObserver([&] { ++ticks; });
        try {
            game.run();
        } catch (const InputExhausted&) {
        }
        benchmark::DoNotOptimize(screen.version());
    }
    // The count runs over all iterations and kIsRate divides it by the measured seconds: 30000
    // ticks in 0.5 s show as 60000.
    state.counters["ticks_per_s"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate);
}
BENCHMARK(HeadlessReplay)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace dunvik
