// What an upload must be before its demo is replayed: a name to rank it under and a demo that
// parses. The checks that need no replay, so a bad upload costs the server next to nothing.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "console/demo.h"
#include "console/result.h"
#include "server/score_store.h"

namespace dunvik::scores {

// A demo has a line a poll that returned a key, about 14 bytes: 1 MiB holds an hour of a key
// every tick, and an honest game of any length stays far below it.
inline constexpr std::size_t kMaxUploadBytes = 1u << 20;
inline constexpr std::size_t kMaxNameLength = 16;

// Why a name cannot rank a game, or nothing when it can: 1 to 16 printable ASCII characters.
std::optional<std::string> nameProblem(std::string_view name);

struct Upload {
    std::string name;
    DemoRecording demo;
    std::string hash;  // SHA-256 of the demo's bytes, in hex: the same file is stored once
};

// Checks the name and parses the demo; the reason of a refusal names the demo's line.
Result<Upload> parseUpload(std::string_view name, const std::string& body);

// The UTC date of the daily board a demo's games rank on when submitted at the moment given:
// the demo must say it is that day's game and carry that day's seed, and the day must be the
// day of submission or the one before (a game that ends after midnight).
std::optional<std::string> dailyBoardOf(const DemoRecording& demo, std::time_t submittedAt);

std::string sha256Hex(std::string_view bytes);

}  // namespace dunvik::scores
