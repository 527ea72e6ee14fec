// How a PC attribute looks on a terminal in each of the game's displays.
#pragma once

#include <cstdint>

#include "console/text_screen.h"

namespace dunvik {

// How the screen is shown: in colour; with colour declined on the 40-column screen (a colour
// card on a monochrome monitor: each colour a grey of its brightness); with colour declined on
// the 80-column screen (a monochrome adapter: normal, intense, underlined, reverse).
enum class Display { kColour, kGreyCard, kMonochromeAdapter };
Display displayOf(const TextScreen& screen);

// What a terminal cell looks like: colours as the terminal numbers them (-1 for the terminal's
// own colour) and attributes. A cell that shows only its background is `blank`, whatever its
// foreground.
struct Look {
    std::int16_t foreground = -1;
    std::int16_t background = -1;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    bool blank = false;
    bool dim = false;
    bool operator==(const Look&) const = default;
};
// How the colour screen's 16 colours reach the terminal: as the first 16 of its palette, which
// its theme paints as it likes; as the nearest of the colours the 256-colour palette has in every
// theme; or exactly, in 24 bits.
enum class PcInks { kTheme, kNearest256, kExact };

// PC colour `pc` (0-15) drawn exactly, as the terminal's colours are numbered here: after the
// 256 of its palette.
inline constexpr std::int16_t kExactColours = 256;
constexpr std::int16_t exactColour(int pc) {
    return static_cast<std::int16_t>(kExactColours + pc);
}
// The colour of the 256-colour palette nearest to PC colour `pc` (0-15), among its cube and its
// grey ramp (16-255); the first 16 are left out, as themes repaint them.
std::int16_t nearest256(int pc);

// The look of a PC attribute (its blink bit aside) on a terminal of that many colours (0, 8, 16,
// 256), the PC's black background drawn in the terminal colour `black` (-1: the terminal's own
// background), on a terminal that has the dim attribute or not, the colour screen in `inks`.
Look lookOf(Attribute attribute, Display display, int colours, std::int16_t black = -1,
            bool dim = false, PcInks inks = PcInks::kTheme);

// A PC colour (0-15) as the terminal's (ANSI) colours number it.
std::int16_t ansiColour(int pc);

}  // namespace dunvik
