// Three servers on one PostgreSQL database: the same and different demos submitted to all three at
// once are each ranked exactly once, and every server shows the same tables.
#include <gtest/gtest.h>
#include <httplib.h>

#include <barrier>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "server/verify.h"
#include "tests/server/server_fixture.h"

namespace dunvik::scores {
namespace {

using nlohmann::json;
using testing::botDemo;
using testing::PostgresServer;
using testing::ServerProcess;

// Starts several server processes against one new PostgreSQL database and talks to them only over
// HTTP, so agreement between them can come only from that database. The first test computes the
// expected number of games in its own process, posts from many threads at once, then checks the
// collected answers and the score tables once the threads are joined. The second posts to the
// servers one after another, as its result depends on the order.
constexpr int kServers = 3;
constexpr int kDemos = 6;

TEST(SharedDatabaseTest, ThreeServersRankEachGameOnceAndShowTheSameTables) {
    PostgresServer postgres;
    ASSERT_TRUE(postgres.started()) << postgres.log();
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int i = 0; i < kServers; ++i) {
        // A limit of 0 turns limiting off, which this test needs because its 18 posts all come
        // from 127.0.0.1.
        servers.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{
            "--db", postgres.url(), "--submissions-per-minute", "0", "--workers", "2"}));
        // The constructor waits for the server's first line of output; the port stays 0 if that
        // line names no address.
        ASSERT_GT(servers.back()->port(), 0);
    }
    std::vector<std::string> demos;
    std::size_t expectedGames = 0;
    for (int d = 0; d < kDemos; ++d) {
        demos.push_back(botDemo(static_cast<std::uint16_t>(300 + d), 4000));
        // Verifying here gives a count that does not depend on what the servers answer.
        expectedGames += LocalVerifier().verify(demos.back()).games.size();
    }

    // Every demo goes to every server, all at the same moment.
    struct Answer {
        // Stays 0 when no reply came, so the status check after the join fails and names the demo.
        int status = 0;
        std::vector<long> ids;
    };
    std::map<std::pair<int, int>, Answer> answers;
    std::mutex mutex;
    // The count must equal the number of threads, 3 * 6 = 18: with fewer arrivals, those waiting
    // would never be released.
    std::barrier start(kServers * kDemos);
    std::vector<std::thread> clients;
    for (int d = 0; d < kDemos; ++d) {
        for (int s = 0; s < kServers; ++s) {
            clients.emplace_back([&, d, s] {
                httplib::Client http("127.0.0.1", servers[s]->port());
                http.set_read_timeout(std::chrono::seconds(30));
                start.arrive_and_wait();
                const httplib::Result r = http.Post(
                    ("/api/games?name=s" + std::to_string(s)).c_str(), demos[d], "text/plain");
                Answer a;
                if (r) {
                    a.status = r->status;
                    if (r->status == 200 || r->status == 201) {
                        const json games = json::parse(r->body)["games"];
                        for (const json& g : games) {
                            a.ids.push_back(g["id"].get<long>());
                        }
                    }
                }
                // The map is shared and operator[] may insert, so writes take turns; the requests
                // stay outside the lock and can overlap.
                std::lock_guard lock(mutex);
                answers[{d, s}] = a;
            });
        }
    }
    for (std::thread& t : clients) t.join();

    // An id given to two demos would collapse here and leave the set smaller than expectedGames.
    std::set<long> ranked;
    for (int d = 0; d < kDemos; ++d) {
        int stored = 0;
        for (int s = 0; s < kServers; ++s) {
            const Answer& a = answers[{d, s}];
            ASSERT_TRUE(a.status == 200 || a.status == 201) << "demo " << d << ": " << a.status;
            stored += a.status == 201;
            // The inner parentheses keep the macro from splitting its argument at the comma in {d,
            // 0}.
            EXPECT_EQ(a.ids, (answers[{d, 0}].ids)) << "demo " << d << " from server " << s;
        }
        EXPECT_EQ(stored, 1) << "demo " << d;
        ranked.insert(answers[{d, 0}].ids.begin(), answers[{d, 0}].ids.end());
    }
    EXPECT_EQ(ranked.size(), expectedGames);

    // Counted from server 0 alone, since the others must return the same body. The sum matches
    // only if every game has skill 1 to 3 and no table is cut off at 100.
    std::size_t listed = 0;
    for (int skill = 1; skill <= 3; ++skill) {
        const std::string query = "/api/scores?limit=100&skill=" + std::to_string(skill);
        std::string first;
        for (int s = 0; s < kServers; ++s) {
            httplib::Client http("127.0.0.1", servers[s]->port());
            const httplib::Result r = http.Get(query.c_str());
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200);
            if (s == 0) {
                first = r->body;
                listed += json::parse(r->body)["games"].size();
            }
            EXPECT_EQ(r->body, first) << query << " from server " << s;
        }
    }
    EXPECT_EQ(listed, expectedGames);
}

// The wait below runs through seconds 51 to 59, so the posts start with about ten seconds or more
// of the minute left.
TEST(SharedDatabaseTest, ThreeServersHoldAnAddressToOneLimit) {
    PostgresServer postgres;
    ASSERT_TRUE(postgres.started()) << postgres.log();
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<ServerProcess>(std::vector<std::string>{
            "--db", postgres.url(), "--submissions-per-minute", "2", "--workers", "1"}));
        ASSERT_GT(servers.back()->port(), 0);
    }
    // The count is of a minute of the clock: not one about to end.
    while (std::time(nullptr) % 60 > 50) std::this_thread::sleep_for(std::chrono::seconds(1));
    // Only 429 or not is checked, so the test does not depend on the demo being accepted.
    const std::string demo = "DUNVIK-DEMO 1\nseed 5\nend 4 exit\n";
    std::vector<int> statuses;
    for (int s = 0; s < kServers; ++s) {
        httplib::Client http("127.0.0.1", servers[s]->port());
        const httplib::Result r = http.Post("/api/games?name=ann", demo, "text/plain");
        ASSERT_TRUE(r);
        statuses.push_back(r->status);
        if (r->status == 429) {
            EXPECT_NE(r->body.find("too many submissions from this address"), std::string::npos);
            EXPECT_FALSE(r->get_header_value("Retry-After").empty());
        }
    }
    // Two a minute in all, not two on each server.
    EXPECT_NE(statuses[0], 429);
    EXPECT_NE(statuses[1], 429);
    EXPECT_EQ(statuses[2], 429);
}

}  // namespace
}  // namespace dunvik::scores
