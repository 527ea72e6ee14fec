// The looks of the PC's attributes on terminals of 0, 8, 16, 256 and 2^24 colours.
#include "console/terminal/looks.h"

#include <array>
#include <cstddef>

#include "console/greys.h"
#include "console/palette.h"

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

// The 256-colour palette's colours 16-255: a 6 x 6 x 6 cube, then a ramp of 24 greys.
constexpr Rgb paletteColour(int index) {
    if (index >= 232) {
        const auto level = static_cast<std::uint8_t>(8 + 10 * (index - 232));
        return {level, level, level};
    }
    const auto level = [](int step) {
        return static_cast<std::uint8_t>(step == 0 ? 0 : 55 + 40 * step);
    };
    const int cube = index - 16;
    return {level(cube / 36), level(cube / 6 % 6), level(cube % 6)};
}

constexpr int distance(const Rgb& a, const Rgb& b) {
    const auto square = [](int d) { return d * d; };
    return square(a.red - b.red) + square(a.green - b.green) + square(a.blue - b.blue);
}

const auto kNearestIn256 = [] {
    std::array<std::int16_t, 16> nearest{};
    for (std::size_t pc = 0; pc < nearest.size(); ++pc) {
        int best = 16;
        for (int index = 17; index < 256; ++index) {
            if (distance(paletteColour(index), kPcColours[pc]) <
                distance(paletteColour(best), kPcColours[pc])) {
                best = index;
            }
        }
        nearest[pc] = static_cast<std::int16_t>(best);
    }
    return nearest;
}();

// The colour screen on a terminal without colours: bright colours bold, red ones (the enemies
// beside the light grey player) underlined, ink on a coloured paper in reverse, and normal ink
// dim where the terminal has it, as on the monochrome monitor.
Look colourWithoutColours(int foreground, int background, bool dim) {
    Look look = whiteLook(foreground, background, 0, -1, dim);
    look.underline = background == 0 && (foreground & 7) == 4;
    look.blank = foreground == background;
    return look;
}

}  // namespace

std::int16_t nearest256(int pc) {
    return kNearestIn256[static_cast<std::size_t>(pc & 15)];
}

std::int16_t ansiColour(int pc) {
    return static_cast<std::int16_t>(kPcToAnsi[pc & 7] + (pc & 8));
}

Look lookOf(Attribute attribute, Display display, int colours, std::int16_t black, bool dim,
            PcInks inks) {
    const int foreground = attribute & 15;
    const int background = (attribute >> 4) & 7;
    if (colours < 8) {
        if (display == Display::kColour) return colourWithoutColours(foreground, background, dim);
        // Without colours the other displays are shown as the monochrome adapter showed its
        // screen.
        black = -1;
        display = Display::kMonochromeAdapter;
    }
    Look look;
    switch (display) {
        case Display::kColour:
            if (inks == PcInks::kTheme) {
                look.foreground =
                    colours >= 16 ? ansiColour(foreground) : ansiColour(foreground & 7);
                look.bold = colours < 16 && foreground >= 8;
                look.background = background == 0 ? black : ansiColour(background);
            } else {
                const auto colour = [inks](int pc) {
                    return inks == PcInks::kExact ? exactColour(pc) : nearest256(pc);
                };
                look.foreground = colour(foreground);
                look.background = background == 0 ? black : colour(background);
            }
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
