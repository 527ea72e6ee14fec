// What a terminal says it is, and what the game draws on it for that.
#pragma once

#include <string_view>

namespace dunvik {

// Whether the game runs inside tmux or GNU screen (by TMUX, STY and TERM): they answer for
// themselves, whatever terminal shows them, and draw no double-width lines.
bool insideMultiplexer(const char* tmux, const char* sty, const char* term);

// Whether the terminal that gave these answers draws DEC double-width lines (Esc "#6") right:
// `version` is the text of its XTVERSION answer ("XTerm(379)"), empty when it gave none;
// `attributes` the parameters of its device attributes (">41;379;0"). No question asks it, so
// only the terminals seen drawing them get them: xterm and Konsole by name, mlterm (which
// answers no XTVERSION) by its device attributes.
bool drawsDoubleWidthLines(std::string_view version, std::string_view attributes);

}  // namespace dunvik
