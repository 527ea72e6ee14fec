// What a presented frame costs the terminal back-end, in time and in bytes sent.
#include <benchmark/benchmark.h>
#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "console/terminal/cp437.h"

#include "console/terminal/screen_painter.h"

namespace dunvik {
namespace {

// A 256-colour terminal of 80 x 25 whose output goes to a temporary file, and a 40-column board.
// tmux draws black as its own background; xterm, which clears in the colour in force, as black.
class BenchTerminal {
public:
    explicit BenchTerminal(const char* type = "tmux-256color") {
        std::setlocale(LC_ALL, "C.UTF-8");
        // The nearest of the 256 colours, as the least encoding weighs them, not 24-bit ones.
        unsetenv("COLORTERM");
        output_ = std::tmpfile();
        input_ = std::fopen("/dev/null", "r");
        terminal_ = newterm(type, output_, input_);
        set_term(terminal_);
        buildBoard();
        ScreenPainter::Setup setup;
        setup.output = fileno(output_);
        setup.size = [] { return TerminalSize{25, 80}; };
        painter_ = std::make_unique<ScreenPainter>(screen_, std::move(setup));
        painter_->paint(true);
    }

    ~BenchTerminal() {
        painter_.reset();
        endwin();
        delscreen(terminal_);
        std::fclose(output_);
        std::fclose(input_);
    }

    TextScreen& screen() { return screen_; }
    ScreenPainter& painter() { return *painter_; }

    void put(int row, int column, Glyph glyph, int colour) {
        screen_.setColour(colour, 0);
        screen_.setCursor(row, column);
        screen_.printText(std::string(1, static_cast<char>(glyph)), false);
    }

    // Bytes sent since the last call; the file is emptied now and then so it never grows large.
    long takeBytesSent() {
        const long position = static_cast<long>(lseek(fileno(output_), 0, SEEK_CUR));
        const long sent = position - lastPosition_;
        lastPosition_ = position;
        if (position > (64L << 20)) {
            if (ftruncate(fileno(output_), 0) == 0) lseek(fileno(output_), 0, SEEK_SET);
            lastPosition_ = 0;
        }
        return sent;
    }

private:
    void buildBoard() {
        screen_.setWidth(40);
        screen_.setColour(7, 0);
        screen_.setCursor(1, 1);
        screen_.printText("        D U N V I K   B E N C H         ", false);
        screen_.setColour(1, 0);
        screen_.setCursor(2, 1);
        screen_.printText(std::string(40, static_cast<char>(219)), false);
        for (int row = 3; row <= 22; ++row) {
            screen_.setColour(1, 0);
            screen_.setCursor(row, 1);
            screen_.printText(std::string(1, static_cast<char>(219)), false);
            screen_.setColour(14, 0);
            screen_.printText(std::string(38, static_cast<char>(250)), false);
            screen_.setColour(1, 0);
            screen_.printText(std::string(1, static_cast<char>(219)), false);
        }
        screen_.setCursor(23, 1);
        screen_.printText(std::string(40, static_cast<char>(219)), false);
        screen_.setColour(14, 0);
        screen_.setCursor(24, 1);
        screen_.printText("SCORE 0         \x02\x02       HIGH   0", false);
        screen_.setCursor(25, 1);
        screen_.printText("\x05                        TIME  00:00", false);
        screen_.setCursorVisible(false);
    }

    TextScreen screen_;
    FILE* output_ = nullptr;
    FILE* input_ = nullptr;
    SCREEN* terminal_ = nullptr;
    std::unique_ptr<ScreenPainter> painter_;
    long lastPosition_ = 0;
};

// One tick of play: the player and an enemy each step one cell, and the score changes; painted.
// Gives the player's next column.
int playStep(BenchTerminal& terminal, int column) {
    const int next = column == 39 ? 2 : column + 1;
    terminal.put(10, column, 32, 7);
    terminal.put(10, next, 2, 7);
    terminal.put(15, 41 - column, 250, 14);
    terminal.put(15, 41 - next, 2, 4);
    terminal.put(24, 7, static_cast<Glyph>('0' + next % 10), 14);
    column = next;
    terminal.painter().paint(true);
    return column;
}

void BM_TypicalFrame(benchmark::State& state, const char* type) {
    BenchTerminal terminal(type);
    terminal.takeBytesSent();
    long bytes = 0;
    int column = 2;
    for (auto _ : state) {
        column = playStep(terminal, column);
        bytes += terminal.takeBytesSent();
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_TypicalFrame, tmux, "tmux-256color");
BENCHMARK_CAPTURE(BM_TypicalFrame, xterm, "xterm-256color");

// The same frame as it comes in play: after a sleep of a tick, when other work has taken the
// caches. Between frames, untimed, every cache line of 64 MB is written.
void BM_TypicalFrameCold(benchmark::State& state) {
    BenchTerminal terminal;
    std::vector<char> other(64 << 20, 1);
    int column = 2;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < other.size(); i += 64)
            other[i] = static_cast<char>(other[i] + 1);
        benchmark::DoNotOptimize(other.data());
        state.ResumeTiming();
        column = playStep(terminal, column);
        terminal.takeBytesSent();
    }
}
BENCHMARK(BM_TypicalFrameCold)->Iterations(300);

// ---------------------------------------------------------------------------------------------
// The least a frame can cost: every order of its changed cells tried, each reached by the
// shortest of the terminal's own moves (or by writing over the cells on the way), with a colour
// sent only where the look changes, from where the last frame left the cursor and the colour.

struct WantedCell {
    int y;
    int x;
    Glyph glyph;
    Look look;  // blank: only the background counts
};

class LeastEncoding {
public:
    std::size_t frame(const std::vector<WantedCell>& cells, const std::vector<WantedCell>& row) {
        std::vector<std::size_t> order(cells.size());
        std::iota(order.begin(), order.end(), 0);
        std::size_t best = SIZE_MAX;
        State bestEnd;
        do {
            State state = state_;
            std::size_t bytes = 0;
            for (const std::size_t i : order) bytes += step(state, cells[i], row);
            if (bytes < best) {
                best = bytes;
                bestEnd = state;
            }
        } while (std::next_permutation(order.begin(), order.end()));
        state_ = bestEnd;
        return best;
    }

private:
    struct State {
        int y = -1;
        int x = -1;
        Look look{-1, -1};
    };

    static std::size_t length(const char* capability, int a, int b = 0) {
        const char* text = tigetstr(capability);
        if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return 1000;
        return std::string(tiparm(text, a, b)).size();
    }
    static std::size_t plain(const char* capability) {
        const char* text = tigetstr(capability);
        if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return 1000;
        return std::string(text).size();
    }
    // Along a line or a column: a parameter, an absolute place, or a single step repeated.
    static std::size_t along(int from, int to, const char* absolute, const char* forward,
                             const char* backward, const char* forward1, const char* backward1) {
        if (from == to) return 0;
        const int n = std::abs(to - from);
        return std::min({length(absolute, to), length(to > from ? forward : backward, n),
                         static_cast<std::size_t>(n) * plain(to > from ? forward1 : backward1)});
    }
    static std::size_t moveCost(const State& s, int y, int x) {
        std::size_t best = std::min(length("cup", y, x), y == 0 && x == 0 ? plain("home") : 1000);
        if (s.y < 0) return best;
        const auto horizontal = [](int from, int to) {
            return std::min(along(from, to, "hpa", "cuf", "cub", "cuf1", "cub1"),
                            plain("cr") + along(0, to, "hpa", "cuf", "cub", "cuf1", "cub1"));
        };
        const auto vertical = [](int from, int to) {
            return along(from, to, "vpa", "cud", "cuu", "nonesuch", "cuu1");
        };
        best = std::min(best, vertical(s.y, y) + horizontal(s.x, x));
        if (y > s.y) best = std::min(best, plain("nel") + vertical(s.y + 1, y) + horizontal(0, x));
        return best;
    }
    static bool fits(const Look& now, const Look& wanted) {
        return wanted.blank ? now.background == wanted.background && !now.reverse && !now.underline
                            : now == wanted;
    }
    static std::size_t colourCost(State& s, const Look& wanted) {
        if (fits(s.look, wanted)) return 0;
        std::size_t bytes = 0;
        if (!wanted.blank && wanted.foreground != s.look.foreground)
            bytes += length("setaf", wanted.foreground);
        if (wanted.background != s.look.background) bytes += length("setab", wanted.background);
        if (!wanted.blank) s.look.foreground = wanted.foreground;
        s.look.background = wanted.background;
        return bytes;
    }
    static std::size_t step(State& s, const WantedCell& cell, const std::vector<WantedCell>& row) {
        std::size_t bytes = 0;
        if (s.y != cell.y || s.x != cell.x) {
            std::size_t move = moveCost(s, cell.y, cell.x);
            if (s.y == cell.y && s.x < cell.x) {  // or write over the cells on the way
                std::size_t over = 0;
                for (int x = s.x; x < cell.x && over < move; ++x) {
                    const WantedCell& passed = row[static_cast<std::size_t>(cell.y * 80 + x)];
                    over += fits(s.look, passed.look) ? cp437ToUtf8(passed.glyph).size() : 1000;
                }
                move = std::min(move, over);
            }
            bytes += move;
        }
        bytes += colourCost(s, cell.look) + cp437ToUtf8(cell.glyph).size();
        s.y = cell.y;
        s.x = cell.x + 1;
        return bytes;
    }

    State state_;
};

// The terminal cells of a 40-column screen in colour, as the painter shows them.
std::vector<WantedCell> terminalCells(const TextScreen& screen, std::int16_t black) {
    std::vector<WantedCell> cells;
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 40; ++column) {
            const Cell& cell = screen.cell(row, column);
            const DoubledCell pair = doubledCell(cell.glyph);
            for (const Glyph glyph : {pair.left, pair.right}) {
                Look look = lookOf(cell.attribute, Display::kColour, 256, black, false,
                                   PcInks::kNearest256);
                if (glyph == 32) look = Look{-2, look.background, false, false, false, true};
                cells.push_back({row - 1, static_cast<int>(cells.size()) % 80, glyph, look});
            }
        }
    }
    return cells;
}

// Ticks of play as the game has them: the player eats its way along a row, an enemy closes in
// a row below, the score and now and then the clock change. Prints the bytes the painter sent
// over the least the same frames could have cost.
void BM_TickBytesOverTheLeast(benchmark::State& state, const char* type, std::int16_t black) {
    BenchTerminal terminal(type);
    terminal.takeBytesSent();
    LeastEncoding least;
    long sent = 0;
    long leastBytes = 0;
    int tick = 0;
    for (auto _ : state) {
        const std::vector<WantedCell> before = terminalCells(terminal.screen(), black);
        const int column = 2 + tick % 36;
        terminal.put(10, column, 32, 7);
        terminal.put(10, column + 1, 2, 7);
        terminal.put(12 + tick % 2, 38 - column, tick % 3 == 0 ? 250 : 32, 14);
        terminal.put(12 + (tick + 1) % 2, 37 - column, 2, 4);
        terminal.put(24, 8, static_cast<Glyph>('0' + tick % 10), 14);
        if (tick % 6 == 0) terminal.put(25, 37, static_cast<Glyph>('0' + (tick / 6) % 10), 14);
        ++tick;
        terminal.painter().paint(true);
        sent += terminal.takeBytesSent();
        state.PauseTiming();
        const std::vector<WantedCell> after = terminalCells(terminal.screen(), black);
        std::vector<WantedCell> changed;
        for (std::size_t i = 0; i < after.size(); ++i) {
            const bool same = after[i].glyph == before[i].glyph && after[i].look == before[i].look;
            if (!same) changed.push_back(after[i]);
        }
        leastBytes += static_cast<long>(least.frame(changed, after));
        state.ResumeTiming();
    }
    state.counters["bytes_per_tick"] =
        benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kAvgIterations);
    state.counters["least_per_tick"] =
        benchmark::Counter(static_cast<double>(leastBytes), benchmark::Counter::kAvgIterations);
    state.counters["over_least"] = static_cast<double>(sent) / static_cast<double>(leastBytes);
}
BENCHMARK_CAPTURE(BM_TickBytesOverTheLeast, tmux, "tmux-256color", std::int16_t{-1})
    ->Iterations(600);
BENCHMARK_CAPTURE(BM_TickBytesOverTheLeast, xterm, "xterm-256color", std::int16_t{0})
    ->Iterations(600);

// Three fleeing enemies blink: every phase change redraws just their cells.
void BM_BlinkPhase(benchmark::State& state) {
    BenchTerminal terminal;
    terminal.put(5, 5, 2, 20);
    terminal.put(12, 20, 2, 20);
    terminal.put(20, 33, 2, 20);
    terminal.painter().paint(true);
    terminal.takeBytesSent();
    long bytes = 0;
    bool on = true;
    for (auto _ : state) {
        on = !on;
        terminal.painter().paint(on);
        bytes += terminal.takeBytesSent();
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BlinkPhase);

// The whole board sent again, as after a resize.
void BM_FullRedraw(benchmark::State& state, const char* type) {
    BenchTerminal terminal(type);
    terminal.takeBytesSent();
    long bytes = 0;
    for (auto _ : state) {
        terminal.painter().invalidate();
        terminal.painter().paint(true);
        bytes += terminal.takeBytesSent();
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_FullRedraw, tmux, "tmux-256color");
BENCHMARK_CAPTURE(BM_FullRedraw, xterm, "xterm-256color");

// A wait that finds nothing new to show: the check that lets it skip the frame.
void BM_UnchangedCheck(benchmark::State& state) {
    BenchTerminal terminal;
    for (auto _ : state) benchmark::DoNotOptimize(terminal.painter().needsPaint(true));
}
BENCHMARK(BM_UnchangedCheck);

}  // namespace
}  // namespace dunvik
