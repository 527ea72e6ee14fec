// What a presented frame costs the terminal back-end, in time and in bytes sent.
#include <benchmark/benchmark.h>
#include <curses.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>

#include "console/terminal/screen_painter.h"

namespace dunvik {
namespace {

// A 256-colour terminal of 80 x 25 whose output goes to a temporary file, and a 40-column board.
class BenchTerminal {
public:
    BenchTerminal() {
        std::setlocale(LC_ALL, "C.UTF-8");
        output_ = std::tmpfile();
        input_ = std::fopen("/dev/null", "r");
        terminal_ = newterm("tmux-256color", output_, input_);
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

// One tick of play: the player and an enemy each step one cell, and the score changes.
void BM_TypicalFrame(benchmark::State& state) {
    BenchTerminal terminal;
    terminal.takeBytesSent();
    long bytes = 0;
    int column = 2;
    for (auto _ : state) {
        const int next = column == 39 ? 2 : column + 1;
        terminal.put(10, column, 32, 7);
        terminal.put(10, next, 2, 7);
        terminal.put(15, 41 - column, 250, 14);
        terminal.put(15, 41 - next, 2, 4);
        terminal.put(24, 7, static_cast<Glyph>('0' + next % 10), 14);
        column = next;
        terminal.painter().paint(true);
        bytes += terminal.takeBytesSent();
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TypicalFrame);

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
void BM_FullRedraw(benchmark::State& state) {
    BenchTerminal terminal;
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
BENCHMARK(BM_FullRedraw);

// A wait that finds nothing new to show: the check that lets it skip the frame.
void BM_UnchangedCheck(benchmark::State& state) {
    BenchTerminal terminal;
    for (auto _ : state) benchmark::DoNotOptimize(terminal.painter().needsPaint(true));
}
BENCHMARK(BM_UnchangedCheck);

}  // namespace
}  // namespace dunvik
