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

PlayLog::PlayLog(std::uint16_t seed) {
    text_.append("DUNVIK-PLAY 1\nseed ").append(std::to_string(seed)).append("\n");
}

void PlayLog::gameStarts(const GameState& s, std::uint64_t randomState) {
    flush();
    char line[128];
    std::snprintf(line, sizeof line, "game skill %d display %s random %llx\n", s.skill,
                  displayOf(s.colOffset, s.noColour != 1),
                  static_cast<unsigned long long>(randomState));
    text_ += line;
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
    char line[160];
    std::snprintf(line, sizeof line, "over skill %d score %.9g level %.9g display %s\n", game.skill,
                  static_cast<double>(game.score), static_cast<double>(game.level),
                  displayOf(game.colOffset, game.colour));
    text_ += line;
    gameEnds_.push_back(text_.size());
}

std::string_view PlayLog::gameText(std::size_t index) const {
    return std::string_view(text_).substr(0, gameEnds_.at(index));
}

}  // namespace dunvik
