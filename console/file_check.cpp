// Whether a file could be opened, told without touching it.
#include "console/file_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dunvik {

Status checkCanOpen(const std::string& path, int openFlags) {
    const int fd = ::open(path.c_str(), openFlags | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno != ENOENT) return Failure{std::strerror(errno)};
    // Missing: it could be created if its folder takes new files.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return Failure{std::strerror(errno)};
    return {};
}

}  // namespace dunvik
