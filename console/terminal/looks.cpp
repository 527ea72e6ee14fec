// The looks of the PC's attributes on terminals of 0, 8, 16 and 256 colours.
#include "console/terminal/looks.h"

#include <array>
#include <cstddef>

#include "console/greys.h"

namespace dunvik {

Display displayOf(const TextScreen& screen) {
    if (screen.colourDisplay()) return Display::kColour;
    return screen.width() == 80 ? Display::kMonochromeAdapter : Display::kGreyCard;
}

namespace {

// PC colour order (blue before red) into the terminal's (ANSI) order; the bright half follows.
constexpr std::array<std::int16_t, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// A grey level of the table as the 256-colour palette numbers it: black, the grey ramp 232-255
// (8 + 10 n), white.
std::int16_t greyColour(std::uint8_t level) {
    if (level == 0) return 16;
    if (level == 255) return 231;
    return static_cast<std::int16_t>(232 + (level - 8) / 10);
}

// Normal, intense or black ink, as a monitor with one colour shows the 16: normal is a dimmer
// grey on 256 colours, and dim where the terminal has it, so that it never looks like intense.
Look whiteLook(int foreground, int background, int colours, std::int16_t black, bool dim) {
    Look look;
    if (colours >= 8) look.background = black;
    if (background != 0) {
        look.reverse = true;  // a light background: dark glyphs on light grey
    } else if (foreground == 0) {
        look.blank = true;
    }
    const bool bright = foreground >= 8 && background == 0;
    if (colours >= 256) {
        look.foreground = greyColour(bright ? kMonoIntenseLevel : kMonoNormalLevel);
        return look;
    }
    if (colours >= 16) {
        look.foreground = bright ? 15 : 7;
    } else {
        look.foreground = colours >= 8 ? 7 : -1;
        look.bold = bright;
    }
    look.dim = dim && !bright && !look.reverse && !look.blank;
    return look;
}

}  // namespace

std::int16_t ansiColour(int pc) {
    return static_cast<std::int16_t>(kPcToAnsi[pc & 7] + (pc & 8));
}

Look lookOf(Attribute attribute, Display display, int colours, std::int16_t black, bool dim) {
    if (colours < 8) {
        // Without colours every display is shown as the monochrome adapter showed its screen.
        black = -1;
        display = Display::kMonochromeAdapter;
    }
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    Look look;
    switch (display) {
        case Display::kColour:
            look.foreground = colours >= 16 ? ansiColour(foreground) : ansiColour(foreground & 7);
            look.bold = colours < 16 && foreground >= 8;
            look.background = background == 0 ? black : ansiColour(background);
            look.blank = foreground == background;
            return look;
        case Display::kGreyCard:
            if (colours < 256) {
                look = whiteLook(foreground, background, colours, black, dim);
                look.blank = look.blank || foreground == background;
                return look;
            }
            look.foreground = greyColour(kGreyCardLevels[static_cast<std::size_t>(foreground)]);
            look.background =
                background == 0 ? black
                                : greyColour(kGreyCardLevels[static_cast<std::size_t>(background)]);
            look.blank = foreground == background;
            return look;
        case Display::kMonochromeAdapter:
            // Only a light grey background shows, as reverse; black glyphs are not shown at
            // all, blue ones are underlined, bright ones intense.
            if (background == 7) return whiteLook(0, 7, colours, black, dim);
            look = whiteLook(foreground, 0, colours, black, dim);
            look.underline = (foreground & 7) == 1;
            look.blank = (foreground & 7) == 0;
            return look;
    }
    return look;
}

}  // namespace dunvik
