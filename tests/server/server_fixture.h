// What the score server's tests share: demos played by the soak's bot, scratch folders, a
// PostgreSQL server of the test's own, and dunvik-scores started as a program.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/soak/soak_bot.h"

namespace dunvik::scores::testing {

// A demo of the bot playing `ticks` ticks from `seed`: several games, most of them to game over.
inline std::string botDemo(std::uint16_t seed, long ticks = 3000,
                           soak::Display display = soak::Display::Colour) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    soak::playSoak(seed, display, ticks, out);
    std::fclose(out);
    std::string demo(text, size);
    std::free(text);
    return demo;
}

// A folder of its own, removed with everything in it at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        char name[] = "/tmp/dunvik-scores-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Debian's PostgreSQL 15 in a scratch folder, reached through a Unix socket there only (no TCP),
// run as the user postgres since initdb refuses root.
class PostgresServer {
public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
    static constexpr int kPort = 5433;

    PostgresServer() {
        const std::string dir = folder_.path();
        const std::string as = geteuid() == 0 ? "runuser -u postgres -- " : "";
        if (geteuid() == 0 && shell("chown postgres " + dir) != 0) return;
        if (shell(as + kBin + "/initdb -D " + dir + "/db -A trust -U dunvik > " + dir +
                  "/initdb.log 2>&1") != 0) {
            return;
        }
        started_ = shell(as + kBin + "/pg_ctl -D " + dir + "/db -o \"-k " + dir + " -p " +
                         std::to_string(kPort) + " -c listen_addresses=''\" -l " + dir +
                         "/log -w start > /dev/null 2>&1") == 0;
    }
    ~PostgresServer() { stop(); }
    // Stops it at once, as a crash of the database's machine would.
    void stop() {
        if (!started_) return;
        const std::string as = geteuid() == 0 ? "runuser -u postgres -- " : "";
        shell(as + kBin + "/pg_ctl -D " + folder_.path() +
              "/db -m immediate stop > /dev/null 2>&1");
        started_ = false;
    }
    const std::string& folder() const { return folder_.path(); }
    bool started() const { return started_; }
    std::string url() const {
        return "postgresql://dunvik@/postgres?host=" + folder_.path() +
               "&port=" + std::to_string(kPort);
    }
    std::string log() const {
        std::ifstream in(folder_.path() + "/initdb.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    ScratchFolder folder_;
    bool started_ = false;
};

// dunvik-scores as its own process, on a free port of 127.0.0.1.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        args.insert(args.begin(), {DUNVIK_SCORES, "--listen", "127.0.0.1:0"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execv(DUNVIK_SCORES, argv.data());
            _exit(127);
        }
        close(out[1]);
        // The first line says where it listens.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const std::size_t colon = line.find("127.0.0.1:");
        if (colon != std::string::npos) port_ = std::atoi(line.c_str() + colon + 10);
    }
    ~ServerProcess() { kill(SIGTERM); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Sends the signal and waits for the process to end; its exit status, or 128 + the signal.
    int kill(int signalNumber) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signalNumber);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace dunvik::scores::testing
