// The space bar's blast at the cell in front of the player.
#include "game/game.h"
#include "game/points.h"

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
    // The rising tones are queued before the frames, which keep a pace of their own. The star
    // and the blank after it are each presented: the terminal sends only changes, so a blank
    // never shown would leave the next star unseen.
    for (int k = 1; k <= 7; ++k) con.playTone(100 * k + 100, 1);
    // The frames fill the tick's own wait, which runs from here: a wait for room in a full tone
    // queue lengthens the tick instead of eating its time.
    const Nanoseconds start = con.now();
    tickStart_ = start;
    const Nanoseconds length = blastAnimation(pace_, s.skill, s.score);
    for (int n = 1; n <= kBlastPictures; ++n) {
        b.draw(row, column, n % 2 == 1 ? GLYPH_BLAST : GLYPH_SPACE);
        // Every picture reaches the terminal, even one shorter than its frames.
        con.waitShowing(start + length * n / kBlastPictures);
    }
    if (target == GLYPH_BRICK) s.points += s.level * kSoftBrickPoints;
    s.command = std::string(1, command);
}

}  // namespace dunvik
