// How long a tick takes: its own work plus the pacing passes, scaled by the player's speed.
#pragma once

#include <chrono>

#include "console/clock.h"

namespace dunvik {

struct PaceSettings {
    // What a tick's own work took on the old machine, kept so that the game stays playable
    // where the pacing delay reaches zero.
    Nanoseconds tickWork = std::chrono::milliseconds(80);
    Nanoseconds pass = std::chrono::microseconds(50);
    // How long a picture stands so that a display of 60 frames a second surely presents it: each
    // star of a blast and the blank after it where the tick leaves room, each step of the stop
    // loop, each step of the stars round a new best score, and the farewell before the width
    // change clears it.
    // A higher speed never shortens it.
    Nanoseconds shownFrame = std::chrono::milliseconds(20);

    // 100 is the normal speed; 200 plays twice as fast, 50 half as fast.
    static PaceSettings forSpeed(int percent);
};

// Passes of the pacing count for a skill and score: none from (4 - skill) x 5000 points up.
int pacingPasses(int skill, float score);
// The whole time of one tick at that skill and score.
Nanoseconds tickDuration(const PaceSettings& pace, int skill, float score);
// Each enemy step of the stop loop: half a tick, so that the enemies run twice as fast as in
// play and a player can still watch them and answer; never less than a picture stands.
Nanoseconds stopLoopStep(const PaceSettings& pace, int skill, float score);
// The blast's seven stars and the blanks after them, fourteen pictures of equal length. They
// take the place of the tick's own wait, and where that is too short for a picture to stand
// each, the tick is lengthened by at most half.
Nanoseconds blastAnimation(const PaceSettings& pace, int skill, float score);
inline constexpr int kBlastPictures = 14;

}  // namespace dunvik
