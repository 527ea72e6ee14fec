// Today's board: one seed for every player on the same UTC day.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace dunvik {

// The seed of a day given as "YYYY-MM-DD": the day's number counted from 1970-01-01, times
// 40503, keeping the low 16 bits. Consecutive days get seeds far apart, and the same seed comes
// back only after 65,536 days.
std::uint16_t dailySeed(std::string_view isoDate);
// The UTC date of a moment as "YYYY-MM-DD".
std::string utcDate(std::time_t when);
// The day's number counted from 1970-01-01, or nothing when the text is no real date.
std::optional<long> dayNumber(std::string_view isoDate);

}  // namespace dunvik
