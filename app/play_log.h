// What a run played, as text: for each game, the seed of the run, where the game began (its skill,
// its display, the random numbers' state and the rest of the game's state as its first tick
// begins: its board follows from them), what every tick made of the keys, and its result. Two
// demos whose replays play a game the same give it the same text, whatever else their lines say
// (the stored best scores, the speed, the day, keys that change nothing, polls after the end, a
// game before it that left the same state), so the text of a game, hashed, is its identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"

namespace dunvik {

class PlayLog {
public:
    explicit PlayLog(std::uint16_t seed) : seed_(seed) {}
    // A game's play begins: its board built and its pieces placed, before its first tick.
    void gameStarts(const GameState& s, std::uint64_t randomState);
    void tick(const TickPlay& play);
    void gameOver(const GameSummary& game);
    // The text of the run's game `index` (0 the first that reached game over).
    std::string_view gameText(std::size_t index) const { return games_.at(index); }
    std::size_t games() const { return games_.size(); }

private:
    void flush();

    std::uint16_t seed_;
    std::string text_;     // the game under way
    std::string pending_;  // the last tick's text, not yet written
    long repeats_ = 0;     // how many ticks in a row it stands for
    std::vector<std::string> games_;
};

}  // namespace dunvik
