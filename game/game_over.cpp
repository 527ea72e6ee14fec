// The game-over prompt and the farewell.
#include "game/game.h"

namespace dunvik {

// Ends a game and then the run. The prompt loop prints its text again on each pass, polls for one
// key and idles only when none was waiting; the answer sends playGames back to newGame or on to
// exitScreen.
bool Game::gameOverScreen() {
    for (;;) {
        con.setColour(kWhite, kBlack);
        at(17, 12, "GAME OVER - PRESS");
        con.setColour(blinking(kLightRed));
        at(19, 10, "ENTER");
        con.setColour(kWhite);
        at(19, 22, "or");
        con.setColour(blinking(kLightRed));
        at(19, 30, " 'X'");
        con.setColour(kWhite);
        at(21, 6, "TO PLAY AGAIN          TO EXIT");
        con.setColour(frameColour(s));
        con.setColour(std::nullopt, kBlack);
        const std::string key = con.pollKey();
        if (key.empty()) con.idle();
        if (key == std::string(1, kEnter)) {
            at(25, 1, std::string(35, ' '), false);
            // newGame sets lives, level and charges itself but not the score, so a replay relies
            // on this reset.
            s.score = 0;
            s.points = 0;
            return true;
        }
        if (isLetterKey(key, 'X')) return false;
    }
}

void Game::exitScreen() {
    con.clearScreen();
    at(10, 7, "THANK YOU FOR PLAYING DUNVIK.");
    board().moveTo(23, 1);
    // Presented once, however briefly, before a change of width clears it.
    con.waitUntil(con.now() + pace_.shownFrame);
    con.setWidth(80);
}

}  // namespace dunvik
