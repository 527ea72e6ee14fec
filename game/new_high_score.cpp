// The best scores: loading, saving, and the celebration of a new record.
#include <array>
#include <string>

#include "console/console_errors.h"
#include "game/game.h"

namespace dunvik {

void Game::loadHighScores() {
    for (int skill = 1; skill <= 3; ++skill) {
        const Result<float> best = scores_.readRecord(skill);
        // Playing on with a best score that could not be read would show a wrong record.
        if (!best) {
            throw FatalError("cannot read the high-score file " + scores_.path() + ": " +
                             best.reason());
        }
        s.highScores[skill] = best.value();
    }
}

void Game::saveHighScore(int skill, float score) {
    s.highScores[skill] = score;
    if (const Status saved = scores_.saveRecord(skill, score); !saved) {
        // The score could not be kept: say so, with the score, rather than lose it silently.
        std::string number = formatNumber(score);
        number.erase(number.find_last_not_of(' ') + 1);
        number.erase(0, number.find_first_not_of(' '));
        const std::string message = "cannot save the high score to " + scores_.path() + ": " +
                                    saved.reason() + " (the new best score of skill " +
                                    std::to_string(skill) + " was " + number + ")";
        throw FatalError(message);
    }
}

bool Game::checkNewHighScore() {
    con.setColour(kLightGreen);
    if (s.highScores[s.skill] >= s.score) return false;
    con.clearScreen();
    at(1, 13, "CONGRATULATIONS");
    at(3, 13, "New High Score");
    at(5, 14, "************");
    at(6, 14, "*          *");
    at(7, 14, "*          *");
    at(8, 14, "*          *");
    at(9, 14, "************");
    con.setCursor(7, 17 + s.colOffset);
    con.printNumber(s.score, true);
    at(11, 14, s.skill == 1 ? "  Beginner  " : s.skill == 2 ? "Intermediate" : "  Advanced  ");
    at(13, 17, "LEVEL");
    // The beeps are queued whole before the stars run, which keep a pace of their own: the
    // beeps sound just as if every step had been drawn at once, and each step is seen.
    std::array<Tone, 15 * 11> beeps;
    for (Tone& beep : beeps) beep = {roundToInt(con.randomUnit() * 4000 + 1000), 0.4f};
    con.playTones(beeps);
    const Nanoseconds start = con.now();
    int step = 0;
    for (int pass = 1; pass <= 15; ++pass) {
        for (int p = 0; p <= 10; ++p) {
            con.setColour(kLightRed);
            at(5, 14 + p, "**");
            at(9, 24 - p, "**");
            con.setColour(kLightGreen);
            at(5, 14 + p, "*");
            at(9, 25 - p, "*");
            con.waitUntil(start + ++step * pace_.shownFrame);
        }
        at(5, 25, "*");
        at(9, 14, "*");
    }
    saveHighScore(s.skill, s.score);
    return true;
}

}  // namespace dunvik
