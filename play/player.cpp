// The player's step on the board, and what the entered cell is worth.
#include "game/game.h"
#include "game/points.h"

namespace dunvik {

namespace {

// Turns the command in force into a step and the entered cell into points. movePlayer must run
// first: it saves the glyph ahead in cellUnder before the player's face covers it. After the
// tick's wait, scoreEnteredCell acts on that glyph, and commitTick moves the pending points into
// the score. An enemy met without power mode is instead flagged for the enemy step.
struct Direction {
    char key;
    char digit;
    std::int16_t heading;
    int rowDelta;
    int columnDelta;
};

// Tried in this order: up, down, right, left.
constexpr Direction kDirections[] = {{'H', '8', HEADING_UP, -1, 0},
                                     {'P', '2', HEADING_DOWN, 1, 0},
                                     {'M', '6', HEADING_RIGHT, 0, 1},
                                     {'K', '4', HEADING_LEFT, 0, -1}};

// Tested before a step of one cell, so the player stays in rows 3 to 22 and columns 2 to 39: from
// row 4 a move up is allowed and ends on row 3.
bool withinBound(const GameState& s, std::int16_t heading) {
    switch (heading) {
        case HEADING_UP:
            return s.playerRow >= 4;
        case HEADING_DOWN:
            return s.playerRow <= 21;
        case HEADING_RIGHT:
            return s.playerCol <= 38;
        default:
            return s.playerCol >= 3;
    }
}

}  // namespace

void Game::movePlayer() {
    if (s.command.size() != 1) return;
    const char c = s.command[0];
    const Direction* direction = nullptr;
    for (const Direction& d : kDirections) {
        if (c == d.key || c == d.digit) direction = &d;
    }
    if (direction == nullptr) return;
    // Set before the step can be refused, so a player stopped by a brick still faces it and
    // blastBrick aims there.
    s.heading = direction->heading;
    if (!withinBound(s, direction->heading)) return;
    const int aheadRow = s.playerRow + direction->rowDelta * s.rowStep;
    const int aheadColumn = s.playerCol + direction->columnDelta * s.colStep;
    Board b = board();
    s.cellUnder = b.glyphAt(aheadRow, aheadColumn);
    if (!isPassable(s.cellUnder)) return;
    const int oldRow = s.playerRow;
    const int oldColumn = s.playerCol;
    s.playerRow = static_cast<std::int16_t>(aheadRow);
    s.playerCol = static_cast<std::int16_t>(aheadColumn);
    b.draw(oldRow, oldColumn, GLYPH_SPACE);
    b.draw(s.playerRow, s.playerCol, GLYPH_FACE);
}

void Game::scoreEnteredCell() {
    Board b = board();
    const auto enemyOnPlayer = [this](int k) {
        return s.enemyCol[k] == s.playerCol && s.enemyRow[k] == s.playerRow;
    };
    switch (s.cellUnder) {
        case GLYPH_DOT:
            // Assigned, while the blank-cell case leaves points alone: a blast's points survive
            // the step into the cell it emptied, 30 at level 3.
            s.points = s.level * kDotPoints;
            con.playTone(500, 0.1f);
            break;
        case GLYPH_SPACE:
            con.playTone(100, 0.1f);
            break;
        case GLYPH_BAR:
            s.points = s.level * kBarPoints;
            con.playTone(2000, 1);
            break;
        case GLYPH_DIAMOND:
            s.points = s.level * kDiamondPoints;
            con.playTone(4000, 1);
            break;
        case GLYPH_PILL:
            s.points = s.level * kPillPoints;
            ++s.charges;
            for (int hz = 400; hz <= 2000; hz += 40) con.playTone(hz, 0.1f);
            s.powerMode = 1;
            // Added to what remains, so a pill taken with 4 on the timer makes it 14.
            s.powerTimer = static_cast<std::int16_t>(s.powerTimer + 10);
            con.setColour(kBlinkingRed);
            for (int k = 1; k <= s.enemyCount; ++k) {
                if (s.enemyCol[k] != 0) b.draw(s.enemyRow[k], s.enemyCol[k], GLYPH_FACE);
            }
            break;
        case GLYPH_FACE:
            if (s.powerMode == 1) {
                for (int hz = 100; hz <= 3000; hz += 100) con.playTone(hz, 1);
                for (int k = 1; k <= s.enemyCount; ++k) {
                    if (!enemyOnPlayer(k)) continue;
                    // Sent to columns 3 to 18 and rows 3 to 5. Points are assigned, not added, so
                    // two enemies in one cell pay once.
                    s.enemyCol[k] =
                        static_cast<std::int16_t>(roundToInt(con.randomUnit() * 15 + 3));
                    s.enemyRow[k] = static_cast<std::int16_t>(roundToInt(con.randomUnit() * 2 + 3));
                    s.points = s.level * kEnemyPoints;
                }
                // tick has drawn the enemies since the move, so the player's face must be put back
                // on top.
                con.setColour(s.playerColor);
                b.draw(s.playerRow, s.playerCol, GLYPH_FACE);
                break;
            }
            // Walked into an enemy that is not edible: the enemy step resolves it.
            for (int k = 1; k <= s.enemyCount; ++k) {
                if (enemyOnPlayer(k)) {
                    s.capturingEnemy = static_cast<std::int16_t>(k);
                    break;
                }
            }
            // Returning here skips commitTick, so pending points and cellUnder are left as they
            // are.
            s.captured = 1;
            return;
        default:
            break;
    }
    commitTick();
}

// Clearing both fields keeps a player who stands still from scoring the same cell again, and
// starts the next blast's sum from 0.
void Game::commitTick() {
    s.score += s.points;
    s.points = 0;
    s.cellUnder = 0;
    con.setColour(kYellow);
    con.setCursor(kScoreRow, s.colOffset + 6);
    con.setCursorVisible(false);
    con.printNumber(s.score, false);
}

}  // namespace dunvik
