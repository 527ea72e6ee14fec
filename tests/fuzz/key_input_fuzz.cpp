// Arbitrary bytes from the terminal (escape sequences cut anywhere, pastes, broken UTF-8) read
// through ncurses' own key decoding, set up as the terminal back-end sets it up, and turned into
// PC keys: every key is one a keyboard gives (so a recording of it can be replayed), and the
// input ends in a bounded number of reads.
#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/demo.h"
#include "console/terminal/key_decoder.h"

namespace {

// A pipe holds this much without a reader, so one write always fits.
constexpr std::size_t kMostBytes = 32768;

// One ncurses screen for all inputs; each input arrives on a fresh pipe in place of its input.
struct Terminal {
    SCREEN* screen = nullptr;
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
    int inFd = -1;
    dunvik::KeyDecoder decoder;

    Terminal() {
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "");
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
        ::close(ends[1]);
        in = fdopen(ends[0], "r");
        out = std::fopen("/dev/null", "w");
        if (in == nullptr || out == nullptr) std::abort();
        inFd = ends[0];
        screen = newterm("xterm-256color", out, in);
        if (screen == nullptr) {
            std::fprintf(stderr, "key_input_fuzz: no terminfo entry for xterm-256color\n");
            std::abort();
        }
        set_term(screen);
        // As the terminal back-end starts its screen.
        decoder.setUp();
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

    // The bytes become everything the terminal will ever send: a pipe with its write end closed.
    void feed(const std::uint8_t* data, std::size_t size) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = ::write(ends[1], data + written, size - written);
            if (n <= 0) std::abort();
            written += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
        if (dup2(ends[0], inFd) < 0) std::abort();
        ::close(ends[0]);
        flushinp();  // nothing of the previous input stays in ncurses' own buffer
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Terminal terminal;
    if (size > kMostBytes) size = kMostBytes;
    terminal.feed(data, size);
    std::vector<dunvik::CursesInput> read;
    for (;;) {
        wint_t value = 0;
        const int status = wget_wch(stdscr, &value);
        if (status == ERR) break;
        // Each character or key takes at least one byte of the input.
        if (read.size() >= size) __builtin_trap();
        read.push_back({status, static_cast<unsigned int>(value)});
    }
    for (const dunvik::TerminalInput& input : terminal.decoder.decode(read)) {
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
