// Nothing answered as ranked is lost: the server is killed (SIGKILL) at random moments while
// submissions stream in, restarted on the same database, and every game it answered for is
// there, with no demo stored without all its games.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "server/verify.h"
#include "tests/server/server_fixture.h"

namespace dunvik::scores {
namespace {

using nlohmann::json;
using testing::botDemo;
using testing::ScratchFolder;
using testing::ServerProcess;

constexpr int kKills = 30;
constexpr std::size_t kDemosPerRound = 40;
constexpr std::size_t kMakers = 6;

struct Answered {
    long id;
    double score;
};

TEST(KillTest, EveryGameAnsweredAsRankedOutlivesAKill) {
    ScratchFolder folder;
    const std::string db = folder.file("scores.db");
    const std::vector<std::string> args = {"--db", db,          "--submissions-per-minute",
                                           "0",    "--workers", "2"};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::printf("kill moments from seed %u\n", seed);

    // Demos made beforehand, so that the stream is submissions only.
    std::vector<std::string> demos(kKills * kDemosPerRound);
    {
        std::vector<std::thread> makers;
        for (std::size_t t = 0; t < kMakers; ++t) {
            makers.emplace_back([&, t] {
                for (std::size_t i = t; i < demos.size(); i += kMakers) {
                    demos[i] = botDemo(static_cast<std::uint16_t>(1000 + i), 2500);
                }
            });
        }
        for (std::thread& m : makers) m.join();
    }

    std::map<long, Answered> answered;    // every game some answer called ranked
    std::vector<std::string> unanswered;  // demos in flight when the server died
    std::size_t next = 0;
    // The moments are spread over the time a few submissions take on this build.
    long submissionMs = 0;
    for (int round = 1; round <= kKills; ++round) {
        ServerProcess server(args);
        ASSERT_GT(server.port(), 0);
        std::atomic<bool> stop = false;
        std::mutex mutex;
        const auto began = std::chrono::steady_clock::now();
        std::thread client([&] {
            httplib::Client http("127.0.0.1", server.port());
            while (!stop && next < demos.size()) {
                const std::string& demo = demos[next++];
                const auto sent = std::chrono::steady_clock::now();
                const httplib::Result r = http.Post("/api/games?name=kill", demo, "text/plain");
                std::lock_guard lock(mutex);
                if (!r) {
                    unanswered.push_back(demo);
                    return;
                }
                submissionMs = std::max<long>(submissionMs,
                                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - sent)
                                                  .count());
                if (r->status == 422) continue;  // no game over in this one
                if (r->status != 201 && r->status != 200) {
                    ADD_FAILURE() << r->status << " " << r->body;
                    return;
                }
                const json games = json::parse(r->body)["games"];
                for (const json& g : games) {
                    answered[g["id"].get<long>()] = {g["id"].get<long>(), g["score"].get<double>()};
                }
            }
        });
        long span = 0;
        {
            std::lock_guard lock(mutex);
            span = std::max<long>(400, 6 * submissionMs);
        }
        const long moment = std::uniform_int_distribution<long>(10, span)(random);
        std::this_thread::sleep_until(began + std::chrono::milliseconds(moment));
        server.kill(SIGKILL);
        stop = true;
        client.join();
        std::printf("kill %d at %ld ms; %zu games answered as ranked so far\n", round, moment,
                    answered.size());
    }

    // The database is whole, and holds every game answered for.
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &check), SQLITE_OK);
    std::string integrity;
    sqlite3_exec(
        check, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0];
            return 0;
        },
        &integrity, nullptr);
    sqlite3_close(check);
    EXPECT_EQ(integrity, "ok");

    ServerProcess server(args);
    httplib::Client http("127.0.0.1", server.port());
    ASSERT_FALSE(answered.empty());
    for (const auto& [id, game] : answered) {
        const httplib::Result r = http.Get(("/api/games/" + std::to_string(id)).c_str());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << "game " << id << " is lost";
        EXPECT_EQ(json::parse(r->body)["score"].get<double>(), game.score);
    }
    // A demo the server died over is stored whole or not at all.
    for (const std::string& demo : unanswered) {
        const Verification expected = LocalVerifier().verify(demo);
        const httplib::Result r = http.Post("/api/games?name=again", demo, "text/plain");
        ASSERT_TRUE(r);
        if (expected.games.empty()) continue;
        ASSERT_TRUE(r->status == 200 || r->status == 201) << r->body;
        EXPECT_EQ(json::parse(r->body)["games"].size(), expected.games.size());
    }
}

}  // namespace
}  // namespace dunvik::scores
