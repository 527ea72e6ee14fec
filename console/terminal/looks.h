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
// The look of a PC attribute (its blink bit aside) on a terminal of that many colours (0, 8, 16,
// 256), the PC's black background drawn in the terminal colour `black` (-1: the terminal's own
// background), on a terminal that has the dim attribute or not.
Look lookOf(Attribute attribute, Display display, int colours, std::int16_t black = -1,
            bool dim = false);

// A PC colour (0-15) as the terminal's (ANSI) colours number it.
std::int16_t ansiColour(int pc);

}  // namespace dunvik
