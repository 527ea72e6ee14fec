// The real server as someone who wants the table down meets it: slow and idle connections by
// the thousand, many connections from one address, submissions past the default limit, and a
// stop while submissions are under way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "server/verify.h"
#include "tests/server/server_fixture.h"

namespace dunvik::scores {
namespace {

using testing::botDemo;
using testing::ScratchFolder;
using testing::ServerProcess;
using Clock = std::chrono::steady_clock;

// Every connection is a file, the test's as the server's.
rlim_t takeAllFiles() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
    files.rlim_cur = files.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 0;
}

// A connection to the server from `source`, an address of 127.0.0.0/8: on loopback every one of
// them is this machine, so each connection can come from a client of its own.
int connectFrom(const std::string& source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string addressNumber(int i) {
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

// True once the server has closed the connection (it reads as ended or failed).
bool closedByServer(int fd) {
    char c = 0;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST(AttackTest, SlowAndIdleConnectionsFromManyAddressesLeaveTheTableAnswering) {
    if (takeAllFiles() < 4000) GTEST_SKIP() << "this system allows too few open files";
    ScratchFolder folder;
    ServerProcess server({"--db", folder.file("scores.db"), "--threads", "1"});
    ASSERT_GT(server.port(), 0);
    // 1,500 clients of their own: half send a request's head a byte a second, half nothing.
    constexpr int kClients = 1500;
    std::vector<int> slow;
    for (int i = 0; i < kClients; ++i) {
        const int fd = connectFrom(addressNumber(i), server.port());
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
        slow.push_back(fd);
    }
    const std::string head = "GET /api/scores?skill=1 HTTP/1.1\r\nHost: x\r\n";
    httplib::Client table("127.0.0.1", server.port());
    table.set_connection_timeout(std::chrono::seconds(5));
    table.set_read_timeout(std::chrono::seconds(5));
    Clock::duration slowest{};
    int answered = 0;
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < slow.size(); i += 2) {
            send(slow[i], head.data() + round, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // A player's look at the table, on a connection of its own.
        const Clock::time_point asked = Clock::now();
        table.stop();
        const httplib::Result r = table.Get("/api/scores?skill=1");
        slowest = std::max(slowest, Clock::now() - asked);
        answered += r && r->status == 200;
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
    EXPECT_EQ(answered, kRounds);
    EXPECT_LT(slowest, std::chrono::seconds(1));
    // Past the deadline of a request's head (5 s by default), none of them holds a slot.
    int closed = 0;
    for (const int fd : slow) {
        closed += closedByServer(fd);
        close(fd);
    }
    EXPECT_EQ(closed, kClients);
}

TEST(AttackTest, OneAddressHoldsOnlyItsShareOfConnectionsUnlessItIsTheProxy) {
    ScratchFolder folder;
    constexpr int kConnections = 40;  // the default share is 32
    for (const bool proxy : {false, true}) {
        std::vector<std::string> args = {"--db", folder.file("scores.db")};
        if (proxy) args.insert(args.end(), {"--trusted-proxy", "127.0.0.1"});
        ServerProcess server(args);
        ASSERT_GT(server.port(), 0);
        std::vector<int> fds;
        for (int i = 0; i < kConnections; ++i) {
            fds.push_back(connectFrom("127.0.0.1", server.port()));
            ASSERT_GE(fds.back(), 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int refused = 0;
        for (const int fd : fds) {
            char answer[512] = "";
            const ssize_t n = recv(fd, answer, sizeof answer - 1, MSG_DONTWAIT);
            if (n > 0) {
                EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 503", 0), 0u) << answer;
                EXPECT_NE(std::string(answer).find("too many connections from this address"),
                          std::string::npos)
                    << answer;
                ++refused;
            }
            close(fd);
        }
        EXPECT_EQ(refused, proxy ? 0 : kConnections - 32) << (proxy ? "the proxy" : "a client");
        // Closed, they count no more.
        httplib::Client table("127.0.0.1", server.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const httplib::Result r = table.Get("/api/scores?skill=1");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
}

TEST(AttackTest, WithNoOptionGivenAnAddressSubmitsSixTimesAMinute) {
    ScratchFolder folder;
    ServerProcess server({"--db", folder.file("scores.db"), "--workers", "1"});
    ASSERT_GT(server.port(), 0);
    httplib::Client http("127.0.0.1", server.port());
    const std::string demo = "DUNVIK-DEMO 1\nseed 5\nend 4 exit\n";
    for (int i = 0; i < 6; ++i) {
        const httplib::Result r = http.Post("/api/games?name=ann", demo, "text/plain");
        ASSERT_TRUE(r);
        EXPECT_NE(r->status, 429) << i;
    }
    const httplib::Result seventh = http.Post("/api/games?name=ann", demo, "text/plain");
    ASSERT_TRUE(seventh);
    EXPECT_EQ(seventh->status, 429);
    EXPECT_NE(seventh->body.find("too many submissions from this address"), std::string::npos);
    // Six a minute come back one every ten seconds, not one every second.
    const int wait = std::atoi(seventh->get_header_value("Retry-After").c_str());
    EXPECT_GE(wait, 8) << seventh->body;
    EXPECT_LE(wait, 10) << seventh->body;
}

TEST(AttackTest, AStopAnswersTheSubmissionsUnderWayFirst) {
    std::vector<std::string> demos;
    for (int i = 0; i < 4; ++i) demos.push_back(botDemo(static_cast<std::uint16_t>(60 + i), 6000));
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        ScratchFolder folder;
        ServerProcess server(
            {"--db", folder.file("scores.db"), "--workers", "1", "--submissions-per-minute", "0"});
        ASSERT_GT(server.port(), 0);
        // One submission half sent when the signal comes, the rest of it sent after.
        const int half = connectFrom("127.0.0.1", server.port());
        ASSERT_GE(half, 0);
        const std::string& demo = demos[0];
        const std::string head =
            "POST /api/games?name=ann HTTP/1.1\r\nHost: x\r\nContent-Length: " +
            std::to_string(demo.size()) + "\r\n\r\n";
        const std::string first = head + demo.substr(0, demo.size() / 2);
        ASSERT_EQ(send(half, first.data(), first.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(first.size()));
        // Others sent whole, waiting for their replays one at a time.
        std::vector<int> status(demos.size(), 0);
        std::vector<std::thread> clients;
        for (std::size_t i = 1; i < demos.size(); ++i) {
            clients.emplace_back([&, i] {
                httplib::Client http("127.0.0.1", server.port());
                http.set_read_timeout(std::chrono::seconds(60));
                const httplib::Result r = http.Post("/api/games?name=bob", demos[i], "text/plain");
                status[i] = r ? r->status : -1;
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(server.pid(), signalNumber);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string rest = demo.substr(demo.size() / 2);
        EXPECT_EQ(send(half, rest.data(), rest.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(rest.size()))
            << strsignal(signalNumber);
        timeval limit{30, 0};
        setsockopt(half, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char answer[64] = "";
        const ssize_t n = recv(half, answer, sizeof answer - 1, MSG_WAITALL);
        close(half);
        EXPECT_EQ(std::string(answer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)))
                      .rfind("HTTP/1.1 201", 0),
                  0u)
            << strsignal(signalNumber) << ": " << answer;
        for (std::thread& c : clients) c.join();
        for (std::size_t i = 1; i < demos.size(); ++i) {
            EXPECT_EQ(status[i], 201) << strsignal(signalNumber) << ", submission " << i;
        }
        EXPECT_EQ(server.kill(0), 0) << strsignal(signalNumber);
    }
}

}  // namespace
}  // namespace dunvik::scores
