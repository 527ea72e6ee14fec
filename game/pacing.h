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
    // Each enemy step of the stop loop, so the fast-forward stays visible.
    Nanoseconds stopLoopStep = std::chrono::milliseconds(10);
    // One frame of the capture's flashing, a tenth of a clock tick: its hundred frames last
    // about as long as their falling tone.
    Nanoseconds captureFrame = std::chrono::nanoseconds(1'000'000'000 / 182);
    // How long a picture stands so that a display of 60 frames a second surely presents it: each
    // star of a blast and the blank after it, each step of the stars round a new best score, and
    // the farewell before the width change clears it.
    // A higher speed never shortens it.
    Nanoseconds shownFrame = std::chrono::milliseconds(20);

    // 100 is the normal speed; 200 plays twice as fast, 50 half as fast.
    static PaceSettings forSpeed(int percent);
};

// Passes of the pacing count for a skill and score: none from (4 - skill) x 5000 points up.
int pacingPasses(int skill, float score);
// The whole time of one tick at that skill and score.
Nanoseconds tickDuration(const PaceSettings& pace, int skill, float score);

}  // namespace dunvik
