// The terminal's capabilities, read from its terminfo entry.
#include "console/terminal/capabilities.h"

#include <curses.h>
#include <term.h>

// term.h names the capabilities as macros; these two are wanted as plain words.
#undef lines
#undef columns

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "console/terminal/looks.h"

namespace dunvik {

namespace {

// kitty fills a clear with the background in force, as xterm does, though its terminfo does not
// say so: there the board's black is sent too, so that a light theme leaves it black.
bool clearsInBackgroundUnsaid() {
    const char* type = termname();
    return type != nullptr && std::string_view(type) == "xterm-kitty";
}

std::string* gCollecting = nullptr;
int collect(int c) {
    gCollecting->push_back(static_cast<char>(c));
    return c;
}

}  // namespace

std::string expand(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    gCollecting = &out;
    tputs(text, 1, collect);
    gCollecting = nullptr;
    return out;
}

const char* capability(const char* name) {
    const char* text = tigetstr(name);
    return text == reinterpret_cast<const char*>(-1) ? nullptr : text;
}

std::string withParameters(const char* text, int first, int second) {
    if (text == nullptr) return {};
    return expand(tiparm(text, first, second));
}

std::optional<bool> placesTheCursor(int fd) {
    int error = 0;
    if (setupterm(nullptr, fd, &error) != OK) return std::nullopt;
    const bool places = capability("cup") != nullptr ||
                        (capability("hpa") != nullptr && capability("vpa") != nullptr);
    del_curterm(cur_term);
    return places;
}

Capabilities::Capabilities() {
    cup = capability("cup");
    hpa = capability("hpa");
    vpa = capability("vpa");
    cuf = capability("cuf");
    cub = capability("cub");
    cud = capability("cud");
    cuu = capability("cuu");
    cuf1 = expand(capability("cuf1"));
    cub1 = expand(capability("cub1"));
    cud1 = expand(capability("cud1"));
    cuu1 = expand(capability("cuu1"));
    cr = expand(capability("cr"));
    nel = expand(capability("nel"));
    home = expand(capability("home"));
    clear = expand(capability("clear"));
    clearLine = expand(capability("el"));
    sgr0 = expand(capability("sgr0"));
    op = expand(capability("op"));
    bold = expand(capability("bold"));
    dim = expand(capability("dim"));
    underline = expand(capability("smul"));
    reverse = expand(capability("rev"));
    hide = expand(capability("civis"));
    show = expand(capability("cnorm"));
    veryVisible = expand(capability("cvvis"));
    autoMargins = tigetflag("am") > 0;
    wrapPending = tigetflag("xenl") > 0;
    const char* setaf = capability("setaf");
    const char* setab = capability("setab");
    // The older pair numbers colours in the PC's own order.
    const char* setf = capability("setf");
    const char* setb = capability("setb");
    const bool ansi = setaf != nullptr && setab != nullptr;
    if (ansi || (setf != nullptr && setb != nullptr)) {
        colours = std::clamp(tigetnum("colors"), 0, 256);
    }
    if (colours < 8) colours = 0;
    // With 256 colours, black is the palette's 16, black in every theme: its first colour is the
    // theme's own "black", a dark grey in some (Konsole's is #232627).
    if (colours > 0 && (tigetflag("bce") > 0 || clearsInBackgroundUnsaid())) {
        black = colours >= 256 ? 16 : 0;
    }
    for (int colour = 0; colour < colours; ++colour) {
        const int number = ansi || colour >= 8 ? colour : ansiColour(colour);
        const auto index = static_cast<std::size_t>(colour);
        foreground[index] = withParameters(ansi ? setaf : setf, number);
        background[index] = withParameters(ansi ? setab : setb, number);
    }
}

}  // namespace dunvik
