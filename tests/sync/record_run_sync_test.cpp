// The record run reaches the disk before it takes its name: each file call the demo writer makes
// is seen here, in a program of its own, by this file's own fsync and rename, which stand in
// front of the C library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "console/demo.h"

namespace {

// What the writer asked of the disk, in order: "fsync PATH" and "rename FROM TO".
std::vector<std::string>& calls() {
    static std::vector<std::string> seen;
    return seen;
}

std::string pathOf(int fd) {
    char path[PATH_MAX];
    const ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "?";
}

}  // namespace

extern "C" int fsync(int fd) {
    calls().push_back("fsync " + pathOf(fd));
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    calls().push_back(std::string("rename ") + from + " " + to);
    static const auto real =
        reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

namespace dunvik {
namespace {

TEST(RecordRunSyncTest, TheRunIsOnTheDiskBeforeItsNameAndItsNameAfter) {
    char folder[] = "/tmp/dunvik-sync-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/HISCORE-1.demo";
    calls().clear();
    ASSERT_TRUE(saveDemoWhole(path, "DUNVIK-DEMO 1\nseed 5\nend 4 gameover\n"));
    const std::vector<std::string> seen = calls();
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "DUNVIK-DEMO 1\nseed 5\nend 4 gameover\n");

    // fsync of the new file, then its rename over the old name, then fsync of the folder.
    std::size_t rename = seen.size();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].rfind("rename ", 0) == 0) rename = i;
    }
    ASSERT_LT(rename, seen.size()) << "no rename";
    const std::string temporary = seen[rename].substr(7, seen[rename].find(' ', 7) - 7);
    EXPECT_EQ(seen[rename], "rename " + temporary + " " + path);
    bool fileSynced = false;
    for (std::size_t i = 0; i < rename; ++i) fileSynced |= seen[i] == "fsync " + temporary;
    EXPECT_TRUE(fileSynced) << "the run is not synced before its rename";
    bool folderSynced = false;
    for (std::size_t i = rename + 1; i < seen.size(); ++i) {
        folderSynced |= seen[i] == "fsync " + std::string(folder);
    }
    EXPECT_TRUE(folderSynced) << "the folder is not synced after the rename";
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace dunvik
