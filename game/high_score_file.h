// The high-score file: three 10-byte records of MBF scores in the first 128 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace dunvik {

inline constexpr const char* kHighScoreFileName = "HISCORE.dvk";
inline constexpr int kHighScoreHeaderBytes = 128;
inline constexpr int kHighScoreRecordBytes = 10;

using HighScoreHeader = std::array<std::uint8_t, kHighScoreHeaderBytes>;

class HighScoreFile {
public:
    HighScoreFile() = default;  // kept in memory only, for replays and tests
    explicit HighScoreFile(const HighScoreHeader& bytes) : memory_(bytes) {}
    ~HighScoreFile();
    HighScoreFile(const HighScoreFile&) = delete;
    HighScoreFile& operator=(const HighScoreFile&) = delete;

    // Opens the file for reading and writing, creating it empty when missing. Returns the
    // reason when it can be neither opened nor created.
    std::optional<std::string> open(const std::string& path);
    const std::string& path() const { return path_; }

    // The score of a record (skill 1..3); bytes past the end of the file read as 0.
    float readRecord(int skill);
    // Rewrites the first 128 bytes with the skill's record replaced, and makes it reach the disk.
    // Returns the reason when that fails.
    std::optional<std::string> saveRecord(int skill, float score);

    // The first 128 bytes as the game sees them, zero past the end of the file.
    HighScoreHeader readHeader();

private:
    // Reads the first 128 bytes, zero past the end of the file; returns the reason of a failed
    // read.
    std::optional<std::string> readHeaderInto(HighScoreHeader& header);

    int fd_ = -1;
    std::string path_;
    HighScoreHeader memory_{};
};

}  // namespace dunvik
