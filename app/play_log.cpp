// The text of what a run played.
#include "app/play_log.h"

#include <cstdio>

namespace dunvik {

namespace {

const char* displayOf(int colOffset, bool colour) {
    if (colOffset != 0) return "monochrome";
    return colour ? "colour" : "grey";
}

}  // namespace

void PlayLog::gameStarts(const GameState& s, std::uint64_t randomState) {
    // A game that never reached its first tick (a stored best below 0) leaves nothing.
    pending_.clear();
    repeats_ = 0;
    text_.clear();
    char line[512];
    std::snprintf(line, sizeof line,
                  "DUNVIK-PLAY 1\nseed %u\ngame skill %d display %s random %llx\n"
                  "state %d %d,%d,%d %d,%d,%d %d %d %.9g %d %d %d %d %d %d %d %d %d %d %d %d %.9g "
                  "%.9g [%s] %d %d %d %d %d %d\n",
                  static_cast<unsigned>(seed_), s.skill, displayOf(s.colOffset, s.noColour != 1),
                  static_cast<unsigned long long>(randomState), s.enemyCount, s.enemyCol[1],
                  s.enemyCol[2], s.enemyCol[3], s.enemyRow[1], s.enemyRow[2], s.enemyRow[3],
                  s.heading, s.lives, static_cast<double>(s.level), s.brickBase, s.colOffset,
                  s.playerColor, s.solidColor, s.softColor, s.noColour, s.titleShown, s.playerCol,
                  s.playerRow, s.rowStep, s.colStep, s.charges, static_cast<double>(s.score),
                  static_cast<double>(s.points), s.command.c_str(), s.cellUnder, s.powerMode,
                  s.powerTimer, s.captured, s.capturingEnemy, s.enemyDir);
    text_ = line;
}

void PlayLog::tick(const TickPlay& play) {
    // A tick is written as its move, after the stop loop's steps and the blast when it had them;
    // ticks in a row that did the same are written once with their count, as "R*12".
    char token[32];
    std::snprintf(token, sizeof token, "%s%.0ld%s%c", play.stopSteps > 0 ? "s" : "", play.stopSteps,
                  play.blasted ? "b" : "", play.move);
    if (token == pending_) {
        ++repeats_;
        return;
    }
    flush();
    pending_ = token;
    repeats_ = 1;
}

void PlayLog::flush() {
    if (repeats_ == 0) return;
    text_ += pending_;
    if (repeats_ > 1) text_.append("*").append(std::to_string(repeats_));
    text_ += '\n';
    pending_.clear();
    repeats_ = 0;
}

void PlayLog::gameOver(const GameSummary& game) {
    flush();
    // A game over before the first tick began no play: the run's seed stands for its start.
    if (text_.empty()) text_.append("DUNVIK-PLAY 1\nseed ").append(std::to_string(seed_)) += '\n';
    char line[160];
    std::snprintf(line, sizeof line, "over skill %d score %.9g level %.9g display %s\n", game.skill,
                  static_cast<double>(game.score), static_cast<double>(game.level),
                  displayOf(game.colOffset, game.colour));
    text_ += line;
    games_.push_back(std::move(text_));
    text_.clear();
}

}  // namespace dunvik
