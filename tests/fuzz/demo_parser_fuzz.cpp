// Arbitrary bytes as a demo recording: the reader refuses or accepts, never crashes or hangs, and
// a refusal is one short line of printable text whatever bytes the recording held.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console_errors.h"
#include "console/demo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const dunvik::Result<dunvik::DemoRecording> parsed = dunvik::parseDemo(text, "fuzz.demo");
    if (!parsed) {
        if (parsed.reason().empty() || parsed.reason().size() > 200) __builtin_trap();
        for (const char c : parsed.reason()) {
            if (c < 0x20 || c > 0x7e) __builtin_trap();
        }
        return 0;
    }
    // An accepted recording replays its keys in order and then runs out.
    dunvik::DemoPlayer player(parsed.value());
    std::size_t keys = 0;
    try {
        for (long i = 0; i < 100000; ++i) keys += !player.pollKey().empty();
    } catch (const dunvik::InputExhausted&) {
    }
    if (keys > parsed.value().keys.size()) __builtin_trap();
    return 0;
}
