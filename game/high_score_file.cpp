// Reading and saving the high-score file.
#include "game/high_score_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "game/mbf.h"

namespace dunvik {

HighScoreFile::~HighScoreFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> HighScoreFile::open(const std::string& path) {
    path_ = path;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::string(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::string(std::strerror(EISDIR));
    }
    fd_ = fd;
    return std::nullopt;
}

HighScoreHeader HighScoreFile::readHeader() {
    HighScoreHeader header{};
    readHeaderInto(header);  // an unreadable file reads as zeros, like a short one
    return header;
}

std::optional<std::string> HighScoreFile::readHeaderInto(HighScoreHeader& header) {
    header = memory_;
    if (fd_ < 0) return std::nullopt;
    header.fill(0);
    std::size_t got = 0;
    while (got < header.size()) {
        const ssize_t n =
            ::pread(fd_, header.data() + got, header.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string(std::strerror(errno));
        if (n == 0) break;  // the end of the file: the rest reads as 0
        got += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

float HighScoreFile::readRecord(int skill) {
    const HighScoreHeader header = readHeader();
    const std::size_t at = static_cast<std::size_t>(kHighScoreRecordBytes * (skill - 1));
    return decodeMbf({header[at], header[at + 1], header[at + 2], header[at + 3]});
}

std::optional<std::string> HighScoreFile::saveRecord(int skill, float score) {
    HighScoreHeader header{};
    // A save writes the other records back as read: never over bytes it could not read.
    if (auto reason = readHeaderInto(header)) return reason;
    const std::size_t at = static_cast<std::size_t>(kHighScoreRecordBytes * (skill - 1));
    const MbfBytes bytes = encodeMbf(score);
    for (std::size_t i = 0; i < 4; ++i) header[at + i] = bytes[i];
    for (std::size_t i = 4; i < 10; ++i) header[at + i] = ' ';
    if (fd_ < 0) {
        memory_ = header;
        return std::nullopt;
    }
    // One write of the whole block, so a record is never left half old, half new.
    ssize_t n = 0;
    do {
        n = ::pwrite(fd_, header.data(), header.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::string(std::strerror(errno));
    if (static_cast<std::size_t>(n) != header.size()) return std::string("short write");
    if (::fsync(fd_) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace dunvik
