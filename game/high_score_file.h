// The high-score file: three 10-byte records of MBF scores in the first 128 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/result.h"
#include "game/mbf.h"

namespace dunvik {

inline constexpr const char* kHighScoreFileName = "HISCORE.dvk";
inline constexpr int kHighScoreHeaderBytes = 128;
inline constexpr int kHighScoreRecordBytes = 10;

using HighScoreHeader = std::array<std::uint8_t, kHighScoreHeaderBytes>;
// The score bytes of the three records, skill 1 first: what a demo keeps of the file.
using RecordedScores = std::array<MbfBytes, 3>;

// The score bytes of each record of a header, and a header holding just those records.
RecordedScores recordedScores(const HighScoreHeader& header);
HighScoreHeader headerOf(const RecordedScores& scores);

// The three best scores of a file of `fileSize` bytes whose first 128 (or fewer) are `header`,
// if the game could have written it: empty (as the game creates it) or at least 128 bytes, each
// record a whole score that is not negative, written as the game writes it and followed by six
// spaces, or ten zero bytes where nothing was saved. Otherwise why not, for the player to read.
Result<std::array<float, 3>> scoresAsWritten(const HighScoreHeader& header, std::size_t fileSize);

class HighScoreFile {
public:
    HighScoreFile() = default;  // kept in memory only, for replays and tests
    explicit HighScoreFile(const HighScoreHeader& bytes) : memory_(bytes) {}
    ~HighScoreFile();
    HighScoreFile(const HighScoreFile&) = delete;
    HighScoreFile& operator=(const HighScoreFile&) = delete;

    // Opens the file for reading and writing, creating it empty when missing; fails when it can
    // be neither opened nor created.
    Status open(const std::string& path);
    // Whether open(path) would succeed, found out without creating or changing anything.
    static Status check(const std::string& path);
    const std::string& path() const { return path_; }

    // The score of a record (skill 1..3); bytes past the end of the file read as 0.
    Result<float> readRecord(int skill);
    // Rewrites the first 128 bytes with the skill's record replaced, and makes it reach the disk.
    Status saveRecord(int skill, float score);

    // The first 128 bytes as the game sees them, zero past the end of the file.
    Result<HighScoreHeader> readHeader();

private:
    int fd_ = -1;
    std::string path_;
    HighScoreHeader memory_{};
};

}  // namespace dunvik
