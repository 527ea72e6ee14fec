// The looks of the PC's attributes on terminals of 0, 8, 16 and 256 colours.
#include "console/terminal/looks.h"

#include <array>
#include <cstddef>

namespace dunvik {

Display displayOf(const TextScreen& screen) {
    if (screen.colourDisplay()) return Display::kColour;
    return screen.width() == 80 ? Display::kMonochromeAdapter : Display::kGreyCard;
}

namespace {

// PC colour order (blue before red) into the terminal's (ANSI) order; the bright half follows.
constexpr std::array<std::int16_t, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// The 16 PC colours as greys of their brightness (0.299 R + 0.587 G + 0.114 B of the PC
// palette), each on a grey of its own among the 256 colours: black, the grey ramp 232-255
// (8 + 10 n), white.
constexpr std::array<std::int16_t, 16> kGreyOf = {16,  233, 241, 244, 236, 238, 242, 248,
                                                  240, 243, 250, 252, 245, 247, 255, 231};

// Normal, bright or black white, as a monitor with one colour shows the 16.
Look whiteLook(int foreground, int background, int colours, std::int16_t black) {
    Look look;
    if (colours >= 8) look.background = black;
    if (background != 0) {
        look.reverse = true;  // a light background: dark glyphs on light grey
    } else if (foreground == 0) {
        look.blank = true;
    }
    const bool bright = foreground >= 8 && background == 0;
    if (colours >= 16) {
        look.foreground = bright ? 15 : 7;
    } else {
        look.foreground = colours >= 8 ? 7 : -1;
        look.bold = bright;
    }
    return look;
}

}  // namespace

std::int16_t ansiColour(int pc) {
    return static_cast<std::int16_t>(kPcToAnsi[pc & 7] + (pc & 8));
}

Look lookOf(Attribute attribute, Display display, int colours, std::int16_t black) {
    if (colours < 8) black = -1;
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    Look look;
    switch (display) {
        case Display::kColour:
            if (colours >= 8) {
                const bool sixteen = colours >= 16;
                look.foreground = sixteen ? ansiColour(foreground) : ansiColour(foreground & 7);
                look.bold = !sixteen && foreground >= 8;
                look.background = background == 0 ? black : ansiColour(background);
            } else {
                look.bold = foreground >= 8;
                look.reverse = background != 0;
            }
            look.blank = foreground == background;
            return look;
        case Display::kGreyCard:
            if (colours < 256) {
                look = whiteLook(foreground, background, colours, black);
                look.blank = look.blank || foreground == background;
                return look;
            }
            look.foreground = kGreyOf[static_cast<std::size_t>(foreground)];
            look.background =
                background == 0 ? black : kGreyOf[static_cast<std::size_t>(background)];
            look.blank = foreground == background;
            return look;
        case Display::kMonochromeAdapter:
            // Only a light grey background shows, as reverse; black glyphs are not shown at
            // all, blue ones are underlined, bright ones intense.
            if (background == 7) return whiteLook(0, 7, colours, black);
            look = whiteLook(foreground, 0, colours, black);
            look.underline = (foreground & 7) == 1;
            look.blank = (foreground & 7) == 0;
            return look;
    }
    return look;
}

}  // namespace dunvik
