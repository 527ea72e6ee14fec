// PC screen fonts (PSF versions 1 and 2, with their Unicode tables) turned into the 256 glyphs
// of code page 437 that the page draws with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/result.h"
#include "console/web/pixel_painter.h"

namespace dunvik {

struct Cp437Font {
    BitmapFont glyphs{};
    std::vector<int> missing;  // codes 1..255 whose Unicode form the font does not have
};

// Picks, for every code of code page 437, the font's glyph for its Unicode form. Code 0 and
// codes the font lacks stay blank. Fails when the file is no 8 x 16 PSF font with a Unicode table.
Result<Cp437Font> cp437FromPsf(const std::vector<std::uint8_t>& file);

}  // namespace dunvik
