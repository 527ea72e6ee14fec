// A game's identity: what its replay played, not the text of its demo. It is the SHA-256, in hex,
// of the game's play text (app/play_log.h): the run's seed, where the game began (its skill, its
// display, the random numbers' state and the rest of the game's state as its first tick begins),
// what every tick up to its game over made of the keys (the stop loop's steps, a blast that spent
// a charge, the way the command in force moved the player) and its result. The speed, the stored
// best scores, the day, keys that change nothing and the polls after the game over are not in it,
// nor the games before it but for the state they left, so one play is one place however its demo
// is edited around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunvik::scores {

std::string gameIdentity(std::string_view playText);

// What a stored demo ranks as, replayed again (a database made before games had identities).
struct DemoPlays {
    int speed = 100;
    std::vector<std::string> identities;  // one a game that reached game over, in order
};
// Without the caps of a submission: the demo was verified when it was stored. Nothing when it
// no longer parses or replays.
std::optional<DemoPlays> replayStoredDemo(const std::string& demo);

// The identities of a demo as the store keeps them beside it: separated by spaces.
std::string joinedIdentities(const std::vector<std::string>& identities);
std::vector<std::string> splitIdentities(std::string_view joined);

}  // namespace dunvik::scores
