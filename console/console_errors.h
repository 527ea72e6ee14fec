// Ways out of the game that are not part of its rules: each unwinds the game to the program's
// top, which tells the player or ends the replay.
#pragma once

#include <exception>
#include <stdexcept>

namespace dunvik {

// Something the game cannot go on without (the high-score file): the program stops with it.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A signal asked the program to end; thrown from a wait so that clean-up runs on the way out.
struct Interrupted : std::exception {
    explicit Interrupted(int signal) : signalNumber(signal) {}
    const char* what() const noexcept override { return "ended by a signal"; }
    int signalNumber = 0;
};

// The player chose to leave from the pause: the program ends as a normal exit does.
struct QuitAsked : std::exception {
    const char* what() const noexcept override { return "the player chose to leave"; }
};

// The keys a recording or a script held have run out.
struct InputExhausted : std::exception {
    const char* what() const noexcept override { return "the recorded keys have run out"; }
};

}  // namespace dunvik
