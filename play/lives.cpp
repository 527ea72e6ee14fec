// A life lost: the charges, the board audit, and the level advance or new pills.
#include "board/build_board.h"
#include "game/game.h"
#include "game/points.h"

namespace dunvik {

// Settles a lost life for runCapture, which reads the lives and the score straight afterwards. The
// field is scanned row by row, and each solid brick met pays into the score at once. A scan that
// meets no soft brick becomes a level advance; otherwise new pills are scattered, provided a life
// is left.
void Game::loseLife() {
    Board b = board();
    --s.lives;
    s.charges = static_cast<std::int16_t>(s.charges + 10);
    int solidLeft = 0;
    con.setColour(kYellow);
    con.setCursorVisible(true);
    con.setMusicMode(MusicMode::Foreground);
    bool cleared = true;
    for (int row = kFirstFieldRow; row <= kLastFieldRow && cleared; ++row) {
        for (int column = kFirstFieldColumn; column <= kLastFieldColumn; ++column) {
            con.setCursorVisible(true);
            if (b.glyphAt(row, column) != GLYPH_BRICK) continue;
            // Both kinds of brick share one glyph, so colour decides. Solid bricks met earlier in
            // the scan stay paid.
            if (b.attributeAt(row, column) != s.solidColor) {
                cleared = false;  // a soft brick: the level goes on
                break;
            }
            s.score += kSolidBrickPoints * s.level;
            ++solidLeft;
            con.setCursor(kScoreRow, s.colOffset + 6);
            con.setCursorVisible(false);
            con.printNumber(s.score, false);
            con.playTone(400, 1);
        }
    }
    if (cleared) {
        s.brickBase = static_cast<std::int16_t>(s.brickBase + solidLeft);
        // Reads the level before it is raised: at level 3 with 1 life left, 1 + 1 + 1 = 3. The
        // added life also means that losing the last life on a cleared board does not end the
        // game.
        s.lives = static_cast<std::int16_t>(
            roundToInt(static_cast<float>(s.lives + 1 + floorToInt(s.level * 0.5f))));
        s.level += 1;
        if (s.lives > 6) s.lives = 6;
        buildBoard(con, s);
    } else if (s.lives != 0) {
        con.setColour(kYellow);
        const int pills = roundToInt(s.level * 10);
        for (int n = 1; n <= pills; ++n) {
            con.playTone(roundToInt(con.randomUnit() * 700 + 100), 1);
            // Rows 3 to 22 and columns 2 to 39, the same cells withinBound lets the player reach.
            const int row = roundToInt(con.randomUnit() * 19 + 3);
            const int column = roundToInt(s.colOffset + 2 + con.randomUnit() * 37);
            con.setCursor(row, column);
            con.printText(glyphs(GLYPH_PILL), true);
        }
    }
    con.setCursorVisible(false);
    con.setMusicMode(MusicMode::Background);
    s.command = std::string(1, STOP_COMMAND);
}

}  // namespace dunvik
