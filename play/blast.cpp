// The space bar's blast at the cell in front of the player.
#include "game/game.h"

namespace dunvik {

void Game::blastBrick() {
    if (s.charges <= 0) return;
    --s.charges;  // spent before the target is looked at
    int row = s.playerRow;
    int column = s.playerCol;
    char command = 0;
    switch (s.heading) {
        case HEADING_RIGHT:
            column += 1, command = '6';
            break;
        case HEADING_LEFT:
            column -= 1, command = '4';
            break;
        case HEADING_UP:
            row -= 1, command = '8';
            break;
        case HEADING_DOWN:
            row += 1, command = '2';
            break;
        default:
            return;
    }
    Board b = board();
    const Glyph target = b.glyphAt(row, column);
    if (b.isSolidBrick(row, column, s.solidColor)) return;
    for (int k = 1; k <= 7; ++k) {
        b.draw(row, column, GLYPH_BLAST);
        con.playTone(100 * k + 100, 1);
        b.draw(row, column, GLYPH_SPACE);
    }
    if (target == GLYPH_BRICK) s.points += s.level * 10;
    s.command = std::string(1, command);
}

}  // namespace dunvik
