// Gives back the memory the terminal's start-up touched only once.
#pragma once

namespace dunvik {

// Reading the terminfo entry (ncurses reads it into a 32 kB buffer on the stack) and setting up
// the keys leave pages of the stack and of the heap that nothing uses again; the kernel takes
// them back, and hands out fresh zeroed pages should they ever be needed. Call it from the
// main thread, from a shallow frame, once the terminal is set up.
void releaseStartUpMemory();

}  // namespace dunvik
