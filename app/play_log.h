// What a run played, as text: its seed, each game's start, what every tick made of the keys, and
// each game's result. Two demos whose replays play the same give the same text, whatever else
// their lines say (the stored best scores, the speed, the day, keys that change nothing, polls
// after the end), so the text of a game, hashed, is its identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"

namespace dunvik {

class PlayLog {
public:
    explicit PlayLog(std::uint16_t seed);
    // A game's play begins: its skill, its display and where the random numbers stand.
    void gameStarts(const GameState& s, std::uint64_t randomState);
    void tick(const TickPlay& play);
    void gameOver(const GameSummary& game);
    // The text of the run from its start to the game over of its game `index` (0 the first).
    std::string_view gameText(std::size_t index) const;
    std::size_t games() const { return gameEnds_.size(); }

private:
    void flush();

    std::string text_;
    std::string pending_;  // the last tick's text, not yet written
    long repeats_ = 0;     // how many ticks in a row it stands for
    std::vector<std::size_t> gameEnds_;
};

}  // namespace dunvik
