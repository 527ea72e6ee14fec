// The player put back after a capture, with the near enemies sent away and the level jingle.
#include <cstdlib>

#include "game/game.h"

namespace dunvik {

// After a capture that leaves lives, the player restarts in columns 2 to 9 and rows 3 to 19.
// Enemies too close to that spot are then drawn by lot again until they are clear of it, so the
// player must be placed first. The spare lives are shown again, and a rising run of tones sounds
// once per level.
void Game::respawnPlayer() {
    Board b = board();
    con.setColour(kWhite);
    b.draw(s.playerRow, s.playerCol, GLYPH_SPACE);
    b.draw(s.enemyRow[s.capturingEnemy], s.enemyCol[s.capturingEnemy], GLYPH_SPACE);
    s.playerCol = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 7 + 2));
    s.playerRow = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 16 + 3));
    b.draw(s.playerRow, s.playerCol, GLYPH_FACE);

    con.setColour(kYellow);
    b.moveTo(kScoreRow, 16);
    // The life in play is not shown: 3 lives give two faces, and the blank wipes the one just
    // lost.
    con.printText(glyphs(GLYPH_FACE, s.lives - 1) + " ", false);

    con.setColour(kRed);
    const auto near = [this](int k) {
        // Near means under 9 on both axes; 9 columns away is far enough even in the same row.
        return std::abs(s.playerCol - s.enemyCol[k]) < 9 &&
               std::abs(s.playerRow - s.enemyRow[k]) < 9;
    };
    for (int k = 1; k <= s.enemyCount; ++k) {
        // The loop can end because the player's column is at most 9, so columns 18 to 39 always
        // qualify.
        while (near(k)) {
            b.draw(s.enemyRow[k], s.enemyCol[k], GLYPH_SPACE);
            s.enemyCol[k] = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 37 + 2));
            s.enemyRow[k] = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 16 + 3));
            b.draw(s.enemyRow[k], s.enemyCol[k], GLYPH_FACE);
            // Blanking the old cell may have wiped the previous enemy if both shared it.
            if (k > 1) b.draw(s.enemyRow[k - 1], s.enemyCol[k - 1], GLYPH_FACE);
        }
        b.draw(s.enemyRow[k], s.enemyCol[k], GLYPH_FACE);
    }

    con.setColour(s.playerColor + 16);
    b.draw(s.playerRow, s.playerCol, GLYPH_FACE);
    con.setMusicMode(MusicMode::Foreground);
    const int runs = roundToInt(s.level);
    for (int run = 1; run <= runs; ++run) {
        for (int j = 1; j <= 20; ++j) con.playTone(100 * j + 100, 1);
    }
    con.setMusicMode(MusicMode::Background);
}

}  // namespace dunvik
