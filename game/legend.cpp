// What the pause explains of the board in play: its pieces as drawn, their points, the marks of
// the status rows and the blasts left.
#include <algorithm>
#include <optional>
#include <string>

#include "game/game.h"
#include "game/points.h"

namespace dunvik {

namespace {
Attribute attributeOf(int colour) {
    // As setColour takes it: 16 and up blink.
    return static_cast<Attribute>(colour >= 16 ? (colour - 16) | 128 : colour);
}
}  // namespace

std::optional<BoardLegend> Game::legend() const {
    if (s.skill == 0) return std::nullopt;  // no game has begun
    const auto piece = [](Glyph glyph, int colour, std::string name, int points = 0) {
        return LegendPiece{glyph, attributeOf(colour), std::move(name), points};
    };
    BoardLegend legend;
    legend.pieces = {
        piece(GLYPH_DOT, kYellow, "DOT", kDotPoints),
        piece(GLYPH_PILL, kYellow, "POWER PILL", kPillPoints),
        piece(GLYPH_BRICK, s.softColor, "SOFT BRICK, BLASTED", kSoftBrickPoints),
        piece(GLYPH_BAR, kYellow, "BAR", kBarPoints),
        piece(GLYPH_DIAMOND, kYellow, "DIAMOND", kDiamondPoints),
        piece(GLYPH_FACE, s.playerColor, "YOU"),
        piece(GLYPH_FACE, kRed, "ENEMY: IT TAKES A LIFE"),
        piece(GLYPH_FACE, kBlinkingRed, "ENEMY BLINKING, EATEN", kEnemyPoints),
        piece(GLYPH_BRICK, s.solidColor, "SOLID BRICK AT LIFE LOSS", kSolidBrickPoints),
    };
    legend.level = s.level;
    legend.lifeMark = piece(GLYPH_FACE, kYellow, "");
    legend.levelMark = piece(GLYPH_CLUB, kYellow, "");
    legend.spareLives = std::max(s.lives - 1, 0);
    legend.charges = std::max<int>(s.charges, 0);
    return legend;
}

}  // namespace dunvik
