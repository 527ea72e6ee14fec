// Drawing a level's board.
#pragma once

#include "console/console.h"
#include "game/game_state.h"

namespace dunvik {

// Draws a level's board from an empty screen at the pace of its tones: the banner, the border,
// dots, the level's bricks and pills, and the status rows. Reads the level, brick base, display
// settings, score, lives and best score from the state and changes none of it; leaves the tones
// in background mode.
void buildBoard(Console& con, const GameState& s);

}  // namespace dunvik
