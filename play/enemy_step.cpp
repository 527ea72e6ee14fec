// One enemy step: power countdown, the choice of the enemy, capture test, chase or flee, trail.
#include "game/game.h"

namespace dunvik {

void Game::enemyStep() {
    Board b = board();
    int e = s.capturingEnemy;
    if (s.captured == 1) {
        s.captured = 0;
    } else {
        if (s.powerMode == 1) {
            --s.powerTimer;
            if (s.powerTimer == 0) {
                s.powerMode = 0;
                con.setMusicMode(MusicMode::Background);
                for (int hz = 2000; hz >= 400; hz -= 40) con.playTone(hz, 0.1f);
                con.setColour(kRed);
                for (int i = 1; i <= s.enemyCount; ++i) {
                    if (s.enemyCol[i] != 0) b.draw(s.enemyRow[i], s.enemyCol[i], GLYPH_FACE);
                }
            }
        }
        // 1 steps towards the player and -1 away; moveEnemy multiplies nothing, it just adds or
        // subtracts this.
        s.enemyDir = s.powerMode == 0 ? 1 : -1;
        const int roll = roundToInt(con.randomUnit() * 32 + 1);
        // Rolls up to 21 pick enemy 1, 22 to 26 enemy 2, and higher ones enemy 3.
        e = roll < 22 ? 1 : roll < 27 ? 2 : 3;
        s.capturingEnemy = static_cast<std::int16_t>(e);
        if (s.enemyCol[e] == 0) {
            // Column 0 marks an enemy to be passed over. One more draw is made over 1 to
            // enemyCount, and if that enemy is passed over too, the step ends without a move.
            e = roundToInt(con.randomUnit() * static_cast<float>(s.enemyCount - 1) + 1);
            s.capturingEnemy = static_cast<std::int16_t>(e);
            if (s.enemyCol[e] == 0) return;
        }
    }
    if (s.enemyRow[e] > 2 && s.enemyRow[e] < 23) {
        b.draw(s.enemyRow[e], s.enemyCol[e], GLYPH_SPACE);
    } else {
        con.setColour(s.solidColor);
        b.draw(s.enemyRow[e], s.enemyCol[e], GLYPH_BRICK);
    }
    const int dx = s.enemyCol[e] - s.playerCol;
    const int dy = s.enemyRow[e] - s.playerRow;
    if (s.powerMode == 0 && dx == 0 && dy == 0) {
        runCapture();
        // The capture may have ended the game or moved everyone, so dx and dy no longer hold.
        return;
    }
    moveEnemy(dx, dy);
}

void Game::moveEnemy(int dx, int dy) {
    Board b = board();
    const int e = s.capturingEnemy;
    // References into the state: changing col or row moves the enemy itself, which is why the old
    // cell is copied below.
    auto& col = s.enemyCol[e];
    auto& row = s.enemyRow[e];
    const int oldRow = row;
    const int oldCol = col;
    // Rolls 0 and 1 choose the row, 2 and 3 the column. With dx = 5, an enemy in column 20 goes to
    // 19 when chasing and 21 when fleeing; with dx = 0 the row is used instead.
    const int axisRoll = roundToInt(con.randomUnit() * 3);
    bool vertical = axisRoll <= 1;
    if (!vertical) {
        if (dx > 0) {
            col = static_cast<std::int16_t>(col - s.enemyDir);
        } else if (dx < 0) {
            col = static_cast<std::int16_t>(col + s.enemyDir);
        } else {
            vertical = true;
        }
    }
    if (vertical) {
        if (dy < 0) {
            row = static_cast<std::int16_t>(row + s.enemyDir);
        } else if (dy > 0) {
            row = static_cast<std::int16_t>(row - s.enemyDir);
        }
    }
    // A step changes at most one axis, so it can newly cross only one edge.
    if (col < kFirstFieldColumn) {
        col = kFirstFieldColumn;
    } else if (col > kLastFieldColumn) {
        col = kLastFieldColumn;
    } else if (row > kLastFieldRow) {
        row = kLastFieldRow;
    } else if (row < kFirstFieldRow) {
        row = kFirstFieldRow;
    }

    if (b.glyphAt(row, col) == GLYPH_BRICK) {
        // The brick is pushed back onto the cell the enemy left, and can no longer be blasted.
        con.setColour(s.solidColor);
        b.draw(oldRow, oldCol, GLYPH_BRICK);
    } else {
        con.setColour(kYellow);
        // Each test draws a fresh number and is reached only if those before it missed. When none
        // hits, the old cell stays as enemyStep left it.
        if (roundToInt(con.randomUnit() * 4) == 2) {
            b.draw(oldRow, oldCol, GLYPH_DOT);
        } else if (roundToInt(con.randomUnit() * 32) == 8) {
            b.draw(oldRow, oldCol, GLYPH_PILL);
        } else if (roundToInt(con.randomUnit() * 32) == 8) {
            con.setColour(s.solidColor);
            b.draw(oldRow, oldCol, GLYPH_BRICK);
        } else if (roundToInt(con.randomUnit() * 128) == 32) {
            b.draw(oldRow, oldCol, GLYPH_BAR);
        } else if (roundToInt(con.randomUnit() * 256) == 64) {
            b.draw(oldRow, oldCol, GLYPH_DIAMOND);
        }
    }

    con.setColour(s.powerMode == 1 ? kBlinkingRed : kRed);
    // An enemy on the edge keeps its position but is not drawn here; the check goes by the roll,
    // even when dx = 0 turned a column roll into a row step.
    const bool drawn = axisRoll > 1 ? (col > 2 && col < 39) : (row > 2 && row < 21);
    if (drawn) b.draw(row, col, GLYPH_FACE);
    con.setColour(s.playerColor);
}

}  // namespace dunvik
