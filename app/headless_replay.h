// A demo replayed in virtual time with no terminal and no sound: what `--headless` prints and what
// the score server ranks.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "app/play_log.h"
#include "console/demo.h"
#include "console/text_screen.h"
#include "console/tone_service.h"
#include "game/game.h"
#include "game/game_state.h"

namespace dunvik {

// Bounds for replaying a demo from someone else: a recording may claim any number of polls.
struct ReplayLimits {
    // Steps of play in all, each tick and each enemy step of the stop loop; 0: no cap.
    long maxTicks = 0;
    long maxPolls = 0;  // polls in all; 0: no cap
    // The run's own time on its virtual clock, play, stop loop and prompts; 0: no cap.
    Nanoseconds maxPlayTime{0};
    std::chrono::steady_clock::duration timeBudget{0};  // the machine's time; 0: no budget
    // Set by a signal handler to the signal that asks the program to end: the replay then stops
    // at its next poll with Interrupted, so that its files can still be finished.
    const volatile std::sig_atomic_t* endSignal = nullptr;
};

struct HeadlessRun {
    // Empty when the replay reached the recording's end; else why it stopped early.
    std::string failure;
    // True when a limit stopped it (the failure says which).
    bool overLimit = false;
    TextScreen screen;
    GameState state;
    long polls = 0;
    long ticks = 0;                  // steps of play: ticks and the stop loop's enemy steps
    std::vector<GameSummary> games;  // every game that reached game over, in order
    PlayLog play{0};                 // what the run played, up to each game over
};

// Replays the demo from the best scores it was recorded with, at its recorded speed. Sinks, when
// given, receive every tone in virtual time (a WAV file of the run).
HeadlessRun replayHeadless(const DemoRecording& demo, const ReplayLimits& limits = {},
                           std::vector<ToneSink*> sinks = {});

}  // namespace dunvik
