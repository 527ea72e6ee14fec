// Reading and saving the high-score file.
#include "game/high_score_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "console/file_check.h"

namespace dunvik {

namespace {

// Keeps the best score of each skill as four MBF bytes inside a 128-byte block. The block comes
// from the open file, or from memory_ while fd_ is negative, and readHeader is where the two cases
// meet. A save reads the block, replaces one record in it and stores the block whole, so
// saveRecord depends on readHeader succeeding first. scoresAsWritten works on bytes alone and
// accepts just what such saves could leave.
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC;

// skill must be 1..3: skill 2 starts at byte 10 and skill 3 at byte 20, so the records end at byte
// 29.
std::size_t recordStart(int skill) {
    return static_cast<std::size_t>(kHighScoreRecordBytes * (skill - 1));
}

Failure lastError() {
    return Failure{std::strerror(errno)};
}

}  // namespace

RecordedScores recordedScores(const HighScoreHeader& header) {
    RecordedScores scores{};
    for (int skill = 1; skill <= 3; ++skill) {
        for (std::size_t b = 0; b < 4; ++b) scores[skill - 1][b] = header[recordStart(skill) + b];
    }
    return scores;
}

HighScoreHeader headerOf(const RecordedScores& scores) {
    HighScoreHeader header{};
    for (int skill = 1; skill <= 3; ++skill) {
        for (std::size_t b = 0; b < 4; ++b) header[recordStart(skill) + b] = scores[skill - 1][b];
    }
    return header;
}

Result<std::array<float, 3>> scoresAsWritten(const HighScoreHeader& header, std::size_t fileSize) {
    if (fileSize == 0) return std::array<float, 3>{};
    if (fileSize < static_cast<std::size_t>(kHighScoreHeaderBytes)) {
        return Failure{"it is " + std::to_string(fileSize) +
                       " bytes long, and the game's score files are empty or 128 bytes"};
    }
    std::array<float, 3> scores{};
    const RecordedScores recorded = recordedScores(header);
    for (int skill = 1; skill <= 3; ++skill) {
        const auto record = header.begin() + recordStart(skill);
        const auto spaces = record + 4;
        const std::string which = "its record for skill " + std::to_string(skill);
        // Ten zero bytes stand for a skill never saved and pass the later tests as score 0; a
        // saved 0 differs by its six spaces.
        const bool unsaved = std::all_of(record, record + kHighScoreRecordBytes,
                                         [](std::uint8_t b) { return b == 0; });
        if (!unsaved && !std::all_of(spaces, spaces + 6, [](std::uint8_t b) { return b == ' '; })) {
            return Failure{which + " is not followed by the six spaces the game writes"};
        }
        const MbfBytes& bytes = recorded[static_cast<std::size_t>(skill - 1)];
        const float score = decodeMbf(bytes);
        if (score < 0.0f) return Failure{which + " holds a score below 0"};
        if (score != std::trunc(score)) return Failure{which + " holds no whole score"};
        // Several byte patterns decode to 0, since decodeMbf looks no further once the exponent
        // byte is 0. Encoding again catches them: 1, 0, 0, 0 decodes to 0 but encodes to 0, 0, 0,
        // 0.
        if (encodeMbf(score) != bytes)
            return Failure{which + " is not a score as the game writes it"};
        scores[static_cast<std::size_t>(skill - 1)] = score;
    }
    return scores;
}

HighScoreFile::~HighScoreFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status HighScoreFile::open(const std::string& path) {
    path_ = path;
    // A folder cannot be opened for writing, so the open alone tells it apart from a file.
    const int fd = ::open(path.c_str(), kOpenFlags | O_CREAT, 0644);
    // fd_ is set only on success, so after a failure on a new object, reads and saves use memory_
    // instead.
    if (fd < 0) return lastError();
    fd_ = fd;
    return {};
}

Status HighScoreFile::check(const std::string& path) {
    return checkCanOpen(path, kOpenFlags);
}

Result<HighScoreHeader> HighScoreFile::readHeader() {
    if (fd_ < 0) return memory_;
    HighScoreHeader header{};
    std::size_t got = 0;
    // pread may return fewer bytes than asked for, so each pass continues at got.
    while (got < header.size()) {
        const ssize_t n =
            ::pread(fd_, header.data() + got, header.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        if (n == 0) break;  // the end of the file: the rest reads as 0
        got += static_cast<std::size_t>(n);
    }
    return header;
}

Result<float> HighScoreFile::readRecord(int skill) {
    const Result<HighScoreHeader> header = readHeader();
    if (!header) return Failure{header.reason()};
    return decodeMbf(recordedScores(header.value())[static_cast<std::size_t>(skill - 1)]);
}

Status HighScoreFile::saveRecord(int skill, float score) {
    // A save writes the other records back as read: never over bytes it could not read.
    Result<HighScoreHeader> read = readHeader();
    if (!read) return Failure{read.reason()};
    HighScoreHeader& header = read.value();
    const std::size_t at = recordStart(skill);
    const MbfBytes bytes = encodeMbf(score);
    for (std::size_t i = 0; i < 4; ++i) header[at + i] = bytes[i];
    for (std::size_t i = 4; i < 10; ++i) header[at + i] = ' ';
    if (fd_ < 0) {
        memory_ = header;
        return {};
    }
    // One write of the whole block, so a record is never left half old, half new.
    ssize_t n = 0;
    // Writing at offset 0 leaves bytes from 128 on untouched, while a shorter or empty file grows
    // to 128 bytes.
    do {
        n = ::pwrite(fd_, header.data(), header.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return lastError();
    if (static_cast<std::size_t>(n) != header.size()) return Failure{"short write"};
    // When this fails, the new bytes have already been written to the file, though the caller is
    // told of a failure.
    if (::fsync(fd_) != 0) return lastError();
    return {};
}

}  // namespace dunvik
