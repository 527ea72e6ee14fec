// Arbitrary high-score files: read without complaint, and a save changes only its own record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/high_score_file.h"
#include "game/mbf.h"

// Writes the input to a temporary file, opens that as a high-score file, saves 1234 for one skill
// and reads all three records back, trapping on any difference. The values read before the save
// are what the two other skills must still hold.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/dunvik-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        unlink(path);
        return 0;
    }
    close(fd);
    {
        dunvik::HighScoreFile file;
        if (!file.open(path)) __builtin_trap();
        float before[4] = {};
        for (int skill = 1; skill <= 3; ++skill) before[skill] = file.readRecord(skill).value();
        // The input's first byte picks the skill: 7 % 3 = 1 gives skill 2.
        const int skill = size > 0 ? 1 + data[0] % 3 : 2;
        if (!file.saveRecord(skill, 1234.0f)) __builtin_trap();
        const dunvik::HighScoreHeader after = file.readHeader().value();
        for (int other = 1; other <= 3; ++other) {
            const float expected = other == skill ? 1234.0f : before[other];
            const float got = file.readRecord(other).value();
            // A NaN is unequal even to itself, so a record that reads as NaN both times counts as
            // unchanged.
            if (!(got == expected || (got != got && expected != expected))) __builtin_trap();
        }
        // Bytes 30..127 are written back as read.
        for (std::size_t i = 30; i < 128; ++i) {
            // Past the end of a short input the header must hold zeros.
            const std::uint8_t original = i < size ? data[i] : 0;
            if (after[i] != original) __builtin_trap();
        }
    }
    unlink(path);
    return 0;
}
