// The tick that drives a game: key, command, blast, move, pace, clock, enemies, score, enemy step.
#include <string_view>

#include "game/game.h"

namespace dunvik {

namespace {
bool isKeptCommand(const std::string& command) {
    constexpr std::string_view kCommands = "2468HPMK /";
    return command.size() == 1 && kCommands.find(command[0]) != std::string_view::npos;
}

// The way a command moves the player, whichever of its keys gave it.
char moveOf(const std::string& command) {
    if (command.size() != 1) return '-';
    switch (command[0]) {
        case 'H':
        case '8':
            return 'U';
        case 'P':
        case '2':
            return 'D';
        case 'M':
        case '6':
            return 'R';
        case 'K':
        case '4':
            return 'L';
        default:
            return '-';
    }
}
}  // namespace

void Game::playLoop() {
    while (!gameEnded_) tick();
}

void Game::tick() {
    ++gameTicks_;
    if (stepObserver_) stepObserver_();
    TickPlay play;
    const std::string key = con.pollKey();
    con.setColour(s.playerColor);
    if (!key.empty()) {
        s.command = key.substr(key.size() - 1);
        while (s.command == std::string(1, STOP_COMMAND)) {
            if (stepObserver_) stepObserver_();
            const std::string next = con.pollKey();
            if (!next.empty()) s.command = next.substr(next.size() - 1);
            const Nanoseconds stepStart = con.now();
            enemyStep();
            ++play.stopSteps;
            if (gameEnded_) {
                play.move = '.';
                if (tickPlayObserver_) tickPlayObserver_(play);
                return;
            }
            // Each step is presented and stands long enough to be watched and answered.
            con.waitUntil(stepStart + stopLoopStep(pace_, s.skill, s.score));
        }
    }
    // The tick's own time runs from here, or from where a blast's frames begin: the stop loop
    // keeps its own pace.
    tickStart_ = con.now();
    if (!key.empty()) {
        const std::int16_t charges = s.charges;
        if (s.command == " ") blastBrick();
        play.blasted = s.charges != charges;
        con.setColour(s.playerColor);
    }
    play.move = moveOf(s.command);
    if (tickPlayObserver_) tickPlayObserver_(play);
    movePlayer();
    pacingDelay(tickStart_);

    con.setColour(kYellow);
    con.setCursor(kLevelRow, s.colOffset + 33);
    con.printText(con.clockText().substr(3, 5), false);

    for (int k = 1; k <= s.enemyCount; ++k) drawEnemy(k);
    con.setColour(kWhite, kBlack);
    scoreEnteredCell();
    enemyStep();
    if (gameEnded_) return;
    if (!isKeptCommand(s.command)) s.command = std::string(1, STOP_COMMAND);
    if (tickObserver_) tickObserver_();
}

void Game::drawEnemy(int k) {
    con.setCursor(s.enemyRow[k], s.enemyCol[k] + s.colOffset);
    con.setColour(s.powerMode == 1 ? kBlinkingRed : kRed, kBlack);
    con.printText(glyphs(GLYPH_FACE), true);
}

void Game::pacingDelay(Nanoseconds tickStart) {
    // The tick's own work and the passes of the count, measured from the move on.
    con.waitUntil(tickStart + tickDuration(pace_, s.skill, s.score));
}

}  // namespace dunvik
