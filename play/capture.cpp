// The capture: flashing animation with a falling tone, the life loss, then respawn or game over.
#include "game/game.h"

namespace dunvik {

void Game::runCapture() {
    Board b = board();
    const int e = s.capturingEnemy;
    for (int k = 1; k <= 100; ++k) {
        const int flashColor = floorToInt(con.randomUnit() * 14 + 1);
        if (s.noColour != 1) {
            con.setColour(flashColor);
        } else if (flashColor == 1 || flashColor == 9) {
            con.setColour(2);
        }
        b.draw(s.playerRow, s.playerCol, GLYPH_FACE);
        b.draw(s.enemyRow[e], s.enemyCol[e], GLYPH_FACE);
        con.playTone(2100 - 20 * k, 0.1f);
        b.draw(s.playerRow, s.playerCol,
               static_cast<Glyph>(roundToInt(con.randomUnit() * 40 + GLYPH_SPARK_FIRST)));
        b.draw(s.enemyRow[e], s.enemyCol[e],
               static_cast<Glyph>(roundToInt(con.randomUnit() * 40 + GLYPH_SPARK_FIRST)));
    }
    b.draw(s.playerRow, s.playerCol, GLYPH_SPACE);
    loseLife();
    if (s.lives == 0) {
        if (!checkNewHighScore()) {
            for (int hz = 550; hz >= 40; --hz) con.playTone(hz, 0.1f);
        }
        gameEnded_ = true;
        return;
    }
    respawnPlayer();
}

}  // namespace dunvik
