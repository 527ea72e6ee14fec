// A whole number read from text, as the options, the demo lines and the server's addresses take
// it: the whole text, in decimal, within bounds.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace dunvik {

// The number the whole text spells, when it lies in low..high.
inline std::optional<long> wholeNumber(std::string_view text, long low, long high) {
    long value = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, value);
    if (text.empty() || error != std::errc{} || end != last || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace dunvik
