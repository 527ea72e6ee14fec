// The capture: flashing animation with a falling tone, the life loss, then respawn or game over.
#include <array>

#include "game/game.h"

namespace dunvik {

void Game::runCapture() {
    Board b = board();
    const int e = s.capturingEnemy;
    // The falling tone is queued whole before the first frame: the frames keep a pace of their
    // own, and the tone sounds just as if every frame had been drawn at once. Each frame lasts
    // as long as its tone, at every speed, so the last one ends with the tone and the tones
    // after it follow without a silence.
    constexpr float kFrameTicks = 0.1f;
    for (int k = 1; k <= 100; ++k) con.playTone(2100 - 20 * k, kFrameTicks);
    const Nanoseconds start = con.now();
    for (int k = 1; k <= 100; ++k) {
        const int flashColor = floorToInt(con.randomUnit() * 14 + 1);
        if (s.noColour != 1) {
            con.setColour(flashColor);
        } else if (flashColor == kBlue || flashColor == kLightBlue) {
            con.setColour(kGreen);
        }
        b.draw(s.playerRow, s.playerCol, GLYPH_FACE);
        b.draw(s.enemyRow[e], s.enemyCol[e], GLYPH_FACE);
        b.draw(s.playerRow, s.playerCol,
               static_cast<Glyph>(roundToInt(con.randomUnit() * 40 + GLYPH_SPARK_FIRST)));
        b.draw(s.enemyRow[e], s.enemyCol[e],
               static_cast<Glyph>(roundToInt(con.randomUnit() * 40 + GLYPH_SPARK_FIRST)));
        // The frame stands until the next one is due; the terminal presents at waits.
        con.waitUntil(start + ticks32ToDuration(k * durationTo32nds(kFrameTicks)));
    }
    b.draw(s.playerRow, s.playerCol, GLYPH_SPACE);
    loseLife();
    if (s.lives == 0) {
        const bool newBest = checkNewHighScore();
        reportGameOver(newBest);
        if (!newBest) {
            // 550 Hz down to 40 Hz, a tenth of a tick each. Most wait for room in the queue,
            // all together in one sleep.
            std::array<Tone, 511> falling;
            for (std::size_t i = 0; i < falling.size(); ++i) {
                falling[i] = {550 - static_cast<int>(i), 0.1f};
            }
            con.playTones(falling);
        }
        gameEnded_ = true;
        return;
    }
    respawnPlayer();
}

}  // namespace dunvik
