// Arbitrary command lines: the option parser answers with options or a message, never crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Arguments are separated by zero bytes, as in a process's argument block.
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    const dunvik::Result<dunvik::Options> parsed = dunvik::parseOptions(args);
    if (parsed) {
        const auto& o = parsed.value();
        if (o.speedPercent < 25 || o.speedPercent > 400) __builtin_trap();
        if (o.headless && o.replayPath.empty()) __builtin_trap();
    }
    return 0;
}
