// The terminals that draw double-width lines, told by their answers.
#include "console/terminal/terminal_reports.h"

#include <charconv>

namespace dunvik {

namespace {

// Judges a terminal from text the caller already holds: environment values reveal a multiplexer,
// while the version text, or failing that the device attributes, decides on double-width lines.
bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// The first parameter of secondary device attributes (">24;279;0" gives 24); -1 for any other
// answer.
int terminalKind(std::string_view attributes) {
    if (!startsWith(attributes, ">")) return -1;
    int kind = -1;
    const auto [end, error] =
        std::from_chars(attributes.data() + 1, attributes.data() + attributes.size(), kind);
    // The number must end the text or stop at a semicolon: ">24" gives 24, ">24x" gives -1.
    // Testing for the end first keeps *end from being read past the text.
    const bool whole = end == attributes.data() + attributes.size() || *end == ';';
    return error == std::errc{} && whole ? kind : -1;
}

}  // namespace

bool insideMultiplexer(const char* tmux, const char* sty, const char* term) {
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    // A string_view must not be built from a null pointer.
    const std::string_view type = term != nullptr ? term : "";
    return set(tmux) || set(sty) || startsWith(type, "screen") || startsWith(type, "tmux");
}

bool drawsDoubleWidthLines(std::string_view version, std::string_view attributes, int colours) {
    // Any version text settles it: "XTerm(379)" with 8 colours gives false, whatever the
    // attributes say.
    if (!version.empty()) {
        return (startsWith(version, "XTerm(") && colours >= 16) || startsWith(version, "Konsole ");
    }
    constexpr int kMlterm = 24;
    return terminalKind(attributes) == kMlterm;
}

}  // namespace dunvik
