// Ways out of the game that are not part of its rules.
#pragma once

#include <stdexcept>
#include <string>

namespace dunvik {

// Something the game cannot go on without (the high-score file): the program stops with it.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A signal asked the program to end; thrown from a wait so that clean-up runs on the way out.
struct Interrupted {
    int signalNumber = 0;
};

// The keys a recording or a script held have run out.
struct InputExhausted {};

}  // namespace dunvik
