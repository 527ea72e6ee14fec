// Arbitrary bytes from the terminal (escape sequences cut anywhere, pastes, broken UTF-8), split
// by ncurses' key table as the terminal back-end reads them, in two reads parted anywhere, and
// turned into PC keys, plainly or as keys reported unambiguously: every key is one a keyboard
// gives (so a recording of it can be replayed), each key takes at least one byte, and nothing is
// left over once the rest is given up on.
#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/demo.h"
#include "console/terminal/key_decoder.h"

namespace {

constexpr std::size_t kMostBytes = 32768;

// One ncurses screen for all inputs, set up as the terminal back-end sets up its own.
struct Terminal {
    SCREEN* screen = nullptr;
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
    dunvik::KeyDecoder decoder;
    dunvik::KeySplitter splitter;

    Terminal() {
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "");
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
        ::close(ends[1]);
        in = fdopen(ends[0], "r");
        out = std::fopen("/dev/null", "w");
        if (in == nullptr || out == nullptr) std::abort();
        screen = newterm("xterm-256color", out, in);
        if (screen == nullptr) {
            std::fprintf(stderr, "key_input_fuzz: no terminfo entry for xterm-256color\n");
            std::abort();
        }
        set_term(screen);
        // As the terminal back-end starts its screen.
        decoder.setUp();
        splitter.setUp();
        nodelay(stdscr, TRUE);
        curs_set(0);
        leaveok(stdscr, TRUE);
    }

    ~Terminal() {
        endwin();
        delscreen(screen);
        std::fclose(in);
        std::fclose(out);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Terminal terminal;
    if (size > kMostBytes) size = kMostBytes;
    const std::size_t parted = size == 0 ? 0 : data[0] % size;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<dunvik::CursesInput> read;
    for (const std::string_view part : {bytes.substr(0, parted), bytes.substr(parted)}) {
        terminal.splitter.take(part, read);
    }
    terminal.splitter.flush(read);
    if (terminal.splitter.pending() || read.size() > size) __builtin_trap();
    std::vector<dunvik::TerminalInput> decoded;
    // Half the inputs as a terminal that reports keys unambiguously would send them.
    terminal.decoder.reportKeys(size > 1 && (data[1] & 1) != 0);
    terminal.decoder.decode(read, decoded);
    for (const dunvik::TerminalInput& input : decoded) {
        if (input.kind != dunvik::TerminalInput::kKey) continue;
        if (input.key.empty() || !dunvik::isKeyboardKey(input.key)) {
            std::fprintf(stderr, "key_input_fuzz: decoded the key");
            for (const char c : input.key) {
                std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
            }
            std::fprintf(stderr, ", which no keyboard gives\n");
            __builtin_trap();
        }
    }
    return 0;
}
