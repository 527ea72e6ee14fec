// What a terminal says it is, and what the game draws on it for that.
#pragma once

#include <string_view>

namespace dunvik {

// Whether the game runs inside tmux or GNU screen (by TMUX, STY and TERM): they answer for
// themselves, whatever terminal shows them, and draw no double-width lines.
bool insideMultiplexer(const char* tmux, const char* sty, const char* term);

// Whether the terminal that gave these answers draws DEC double-width lines (Esc "#6") right,
// for a terminal type (TERM) of `colours` colours: `version` is the text of its XTVERSION answer
// ("XTerm(379)"), empty when it gave none; `attributes` the parameters of its device attributes
// (">41;379;0"). No question asks it, so only the terminals seen drawing them get them: xterm
// and Konsole by name, mlterm (which answers no XTVERSION) by its device attributes. xterm only
// with 16 colours or more: with fewer the bright colours are bold, and the bold double-width
// fonts it makes of its default ones have no glyphs outside Latin-1 (no faces, clubs, blocks).
bool drawsDoubleWidthLines(std::string_view version, std::string_view attributes, int colours);

}  // namespace dunvik
