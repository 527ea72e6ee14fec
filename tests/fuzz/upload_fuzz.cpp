// Arbitrary bytes as an upload to the score server (a name, then a demo): refused with a reason
// or accepted with a name that may rank a game, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t nameLength = std::min<std::size_t>(data[0] % 20, size - 1);
    const std::string name(reinterpret_cast<const char*>(data) + 1, nameLength);
    const std::string body(reinterpret_cast<const char*>(data) + 1 + nameLength,
                           size - 1 - nameLength);
    const dunvik::Result<dunvik::scores::Upload> upload = dunvik::scores::parseUpload(name, body);
    if (!upload) {
        if (upload.reason().empty()) __builtin_trap();
        return 0;
    }
    if (dunvik::scores::nameProblem(upload.value().name) || upload.value().hash.size() != 64) {
        __builtin_trap();
    }
    // Any demo, on any day: the daily board is a date or nothing.
    for (const std::time_t when : {std::time_t{0}, std::time_t{1'797'854'400}, std::time_t{-1}}) {
        const auto board = dunvik::scores::dailyBoardOf(upload.value().demo, when);
        if (board && board->size() != 10) __builtin_trap();
    }
    return 0;
}
