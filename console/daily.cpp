// Today's board: dates and their seeds.
#include "console/daily.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace dunvik {

// Turns dates into day numbers and seeds, and moments into date text. A date is accepted only in
// the exact ten-character form with both dashes in place, each field made up wholly of its number,
// and a day the calendar has, so 2026-02-30 gives nothing. The seed is built on that day number,
// and utcDate writes the form that dayNumber reads.
std::optional<long> dayNumber(std::string_view isoDate) {
    if (isoDate.size() != 10 || isoDate[4] != '-' || isoDate[7] != '-') return std::nullopt;
    const auto field = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        const char* first = isoDate.data() + at;
        const auto [end, error] = std::from_chars(first, first + length, value);
        if (error != std::errc{} || end != first + length) return std::nullopt;
        return value;
    };
    const auto y = field(0, 4), m = field(5, 2), d = field(8, 2);
    if (!y || !m || !d) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{*y},
                                           std::chrono::month{static_cast<unsigned>(*m)},
                                           std::chrono::day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

// Text that is no date counts as day 0 and so gets seed 0, as 1970-01-01 does. Day 1 gives 40503,
// and day 2 gives 81006 - 65536 = 15470.
std::uint16_t dailySeed(std::string_view isoDate) {
    const long day = dayNumber(isoDate).value_or(0);
    return static_cast<std::uint16_t>(static_cast<unsigned long>(day) * 40503u);
}

std::string utcDate(std::time_t when) {
    const auto days =
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::from_time_t(when));
    const std::chrono::year_month_day date{days};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

}  // namespace dunvik
