// The terminal's capabilities, read from its terminfo entry.
#include "console/terminal/capabilities.h"

#include <curses.h>
#include <term.h>

// term.h names the capabilities as macros; these two are wanted as plain words.
#undef lines
#undef columns

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "console/palette.h"
#include "console/terminal/looks.h"

namespace dunvik {

namespace {

// kitty fills a clear with the background in force, as xterm does, though its terminfo does not
// say so: there the board's black is sent too, so that a light theme leaves it black.
bool clearsInBackgroundUnsaid() {
    const char* type = termname();
    return type != nullptr && std::string_view(type) == "xterm-kitty";
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether the entry in force says the terminal takes 24-bit colours: RGB (a flag, or a number or
// string of its own in some entries), or tmux's Tc.
bool trueColourEntry() {
    const char* rgb = tigetstr("RGB");
    return tigetflag("RGB") > 0 || tigetnum("RGB") > 0 || tigetflag("Tc") > 0 ||
           (rgb != nullptr && rgb != reinterpret_cast<const char*>(-1));
}

// A 24-bit colour as an SGR of its own: `layer` 38 for the ink, 48 for the paper.
std::string trueColourSgr(int layer, const Rgb& c) {
    return "\033[" + std::to_string(layer) + ";2;" + std::to_string(c.red) + ";" +
           std::to_string(c.green) + ";" + std::to_string(c.blue) + "m";
}

std::string* gCollecting = nullptr;
int collect(int c) {
    gCollecting->push_back(static_cast<char>(c));
    return c;
}

}  // namespace

ColourDepth colourDepth(const ColourFacts& facts) {
    if (facts.colours < 8) return ColourDepth::kNone;
    const bool inTmux =
        facts.tmuxSet && (startsWith(facts.type, "tmux") || startsWith(facts.type, "screen"));
    const bool inScreen = !inTmux && (facts.screenSet || startsWith(facts.type, "screen"));
    if (!inScreen && facts.trueColourEntry) return ColourDepth::kTrueColour;
    if (!inScreen && !inTmux && (facts.colourTerm == "truecolor" || facts.colourTerm == "24bit")) {
        return ColourDepth::kTrueColour;
    }
    return facts.colours >= 256 ? ColourDepth::k256 : ColourDepth::kUpTo16;
}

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

Capabilities::Capabilities(bool themeColours) {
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
    const int entryColours = ansi || (setf != nullptr && setb != nullptr) ? tigetnum("colors") : 0;
    colours = entryColours < 8 ? 0 : std::min(entryColours, 256);
    const bool trueEntry = trueColourEntry();
    const char* type = termname();
    depth = colourDepth({type != nullptr ? type : "", environment("COLORTERM"),
                         std::getenv("STY") != nullptr, std::getenv("TMUX") != nullptr, colours,
                         trueEntry});
    if (!themeColours && depth == ColourDepth::kTrueColour) inks = PcInks::kExact;
    if (!themeColours && depth == ColourDepth::k256) inks = PcInks::kNearest256;
    // With 256 colours, black is the palette's 16, black in every theme: its first colour is the
    // theme's own "black", a dark grey in some (Konsole's is #232627). With fewer, a terminal of
    // 24-bit colours gets the PC's black itself.
    if (colours > 0 && (tigetflag("bce") > 0 || clearsInBackgroundUnsaid())) {
        black = colours >= 256 ? 16 : depth == ColourDepth::kTrueColour ? exactColour(0) : 0;
    }
    // The colours in use: those of the looks of every attribute in every display, ink or paper
    // (a blank reversed cell shows its ink as paper), and the black. A few of the 272.
    std::array<bool, kColourSlots> used{};
    const auto use = [&used](std::int16_t colour) {
        if (colour >= 0) used[static_cast<std::size_t>(colour)] = true;
    };
    use(black);
    for (const Display display :
         {Display::kColour, Display::kGreyCard, Display::kMonochromeAdapter}) {
        for (int attribute = 0; attribute < 256; ++attribute) {
            const Look look = lookOf(static_cast<Attribute>(attribute), display, colours, black,
                                     !dim.empty(), inks);
            use(look.foreground);
            use(look.background);
        }
    }
    // An entry of more than 256 colours numbers them by their red, green and blue above the
    // first 8: the rest of the palette is asked for as xterm's 256 colours are.
    const bool direct = ansi && entryColours > 256;
    const auto text = [&](int colour, bool ink) -> std::string {
        if (!used[static_cast<std::size_t>(colour)]) return {};
        if (colour >= kExactColours) {
            if (depth != ColourDepth::kTrueColour) return {};
            return trueColourSgr(ink ? 38 : 48,
                                 kPcColours[static_cast<std::size_t>(colour - kExactColours)]);
        }
        if (colour >= colours) return {};
        if (direct && colour >= 8)
            return (ink ? "\033[38;5;" : "\033[48;5;") + std::to_string(colour) + "m";
        const int number = ansi || colour >= 8 ? colour : ansiColour(colour);
        return ink ? withParameters(ansi ? setaf : setf, number)
                   : withParameters(ansi ? setab : setb, number);
    };
    for (const bool ink : {true, false}) {
        const std::size_t layer = ink ? 0 : kColourSlots;
        for (int colour = 0; colour < static_cast<int>(kColourSlots); ++colour) {
            colourAt_[layer + static_cast<std::size_t>(colour)] =
                static_cast<std::uint16_t>(colourTexts_.size());
            colourTexts_ += text(colour, ink);
        }
    }
    colourAt_[2 * kColourSlots] = static_cast<std::uint16_t>(colourTexts_.size());
    colourTexts_.shrink_to_fit();
}

}  // namespace dunvik
