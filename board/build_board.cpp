// Drawing a level's board at the pace of its tones.
#include "board/build_board.h"

#include <string_view>

#include "board/board.h"

namespace dunvik {

// Paints a level in layers, each overwriting the one before: banner, walls, a field full of dots,
// then bricks and pills at random cells, and last the status rows. Foreground music makes the
// tones pace the drawing, and background mode is set again at the end.
static_assert(std::string_view(kBanner).size() == 40, "the banner fills row 1 exactly");

void buildBoard(Console& con, const GameState& s) {
    Board b(con, s.colOffset);
    con.clearScreen();
    con.setMusicMode(MusicMode::Foreground);

    con.setColour(s.playerColor);
    b.print(kBannerRow, 1, kBanner, false);

    con.setColour(s.solidColor);
    b.print(kTopBorderRow, 1, glyphs(GLYPH_BRICK, 39), false);
    b.print(kBottomBorderRow, 1, glyphs(GLYPH_BRICK, 39), false);
    for (int row = kTopBorderRow; row <= kBottomBorderRow; ++row) {
        b.draw(row, 1, GLYPH_BRICK, true);
        b.draw(row, kBoardColumns, GLYPH_BRICK, false);
    }

    con.setColour(kYellow);
    for (int row = kFirstFieldRow; row <= kLastFieldRow; ++row) {
        con.playTone(200, 0.1f);
        b.print(row, kFirstFieldColumn, glyphs(GLYPH_DOT, 38));
    }

    const auto brickTotal = static_cast<std::int16_t>(roundToInt(s.level * 25 + s.brickBase - 25));
    for (int n = 1; n <= brickTotal; ++n) {
        // The threshold is half the unrounded brick total, so solid bricks come first. With level
        // 2 and brickBase 10 there are 35 bricks and the limit is 17.5: 17 solid, then 18 soft.
        const bool solid = static_cast<float>(n) < (s.level * 25 + s.brickBase) * 0.5f - 12.5f;
        con.setColour(solid ? s.solidColor : s.softColor);
        con.playTone(400, 0.1f);
        // Row is drawn before column, which fixes the order random numbers are used. Units from 0
        // to 1 give rows 3 to 22 and columns 2 to 39, inside the walls. Repeated cells are not
        // redrawn elsewhere, so fewer bricks may show.
        const int row = roundToInt(con.randomUnit() * 19 + 3);
        const int column = roundToInt(con.randomUnit() * 37 + 2);
        b.draw(row, column, GLYPH_BRICK);
    }

    con.setColour(kYellow);
    const auto pillCount = static_cast<std::int16_t>(roundToInt(s.level * 10));
    for (int n = 1; n <= pillCount; ++n) {
        con.playTone(600, 0.1f);
        // A pill may replace a brick or another pill.
        const int row = roundToInt(con.randomUnit() * 17 + 3);
        const int column = roundToInt(con.randomUnit() * 36 + 2);
        b.draw(row, column, GLYPH_PILL);
    }

    con.setColour(kYellow);
    b.print(kScoreRow, 1, "SCORE", false);
    b.moveTo(kScoreRow, 6);
    con.printNumber(s.score, false);
    b.print(kScoreRow, 16, glyphs(GLYPH_FACE, s.lives - 1), false);
    b.print(kScoreRow, 26, "HIGH  ", false);
    con.printNumber(s.highScores[s.skill], false);
    b.print(kLevelRow, 1, glyphs(GLYPH_CLUB, roundToInt(s.level)), false);
    b.print(kLevelRow, 26, "TIME ", false);

    con.setMusicMode(MusicMode::Background);
}

}  // namespace dunvik
