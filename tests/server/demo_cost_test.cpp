// What a demo may cost the server, and what a refusal says: sent to the real dunvik-scores over
// HTTP as an attacker would send them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "server/upload.h"
#include "server/verify.h"
#include "tests/server/scores_client.h"

namespace dunvik::scores {
namespace {

using nlohmann::json;
using testing::botDemo;
using testing::ScratchFolder;
using testing::Server;

// The start of a run: colour, skill 1, and play from poll 3.
const std::string kStart =
    "DUNVIK-DEMO 1\nseed 5\nspeed 100\nhiscore 00000000 00000000 00000000\nk 1 59\nk 2 31\n";

std::string error(const httplib::Result& r) {
    return json::parse(r->body)["error"].get<std::string>();
}

TEST(DemoCostTest, NoDemoAsksForMoreThanTheLongestSittingAndEachRefusalSaysWhy) {
    ScratchFolder folder;
    Server server(folder.file("scores.db"));
    // The key "*" opens the stop loop: only the enemies move, for as many polls as the end
    // line claims. And a run that waits at the game-over prompt for ever, and the keys of a
    // game played at 400 % for longer than the cap.
    const std::string stopLoop = kStart + "k 40 2a\nend 49999999 exit\n";
    std::string stopLoopHeld = kStart + "k 40 2a\n";
    for (long poll = 100; poll < 3'000'000; poll += 100) {
        stopLoopHeld += "k " + std::to_string(poll) + " 2a\n";
        if (stopLoopHeld.size() > kMaxUploadBytes - 100) break;
    }
    stopLoopHeld += "end 3000000 exit\n";
    struct Case {
        const char* what;
        std::string demo;
        std::string says;
    };
    const Case cases[] = {
        {"the stop loop for 50 million polls", stopLoop, "minutes of the game's time"},
        {"the stop loop held by a key every 100 polls", stopLoopHeld, "minutes"},
        {"a prompt polled for ever", "DUNVIK-DEMO 1\nseed 1\nend 1000000000000 exit\n",
         "minutes of the game's time"},
    };
    for (const Case& c : cases) {
        // Sent twice: a refused demo is not stored, and is refused again.
        for (int time = 0; time < 2; ++time) {
            const httplib::Result r = server.post("cheap", c.demo);
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(r->status, 422) << c.what << ": " << r->body;
            EXPECT_NE(error(r).find(c.says), std::string::npos) << c.what << ": " << r->body;
            EXPECT_EQ(error(r).find('\n'), std::string::npos) << c.what;
        }
    }
    EXPECT_TRUE(server.get("/api/scores?skill=1")["games"].empty());
}

TEST(DemoCostTest, ALineNoDemoHoldsIsRefusedNamingItInAFewDozenCharacters) {
    ScratchFolder folder;
    Server server(folder.file("scores.db"));
    const std::string longWord(1'000'000, 'A');
    struct Case {
        const char* what;
        std::string demo;
        std::string says;
    };
    const Case cases[] = {
        {"a byte 0xFF as a key", kStart + "k 40 \xff\nend 50 exit\n",
         "demo:7: no keyboard gives the key \\xff"},
        {"a byte 0xFF as a line", kStart + "\xff\xfe\nend 50 exit\n",
         "demo:7: unknown line \"\\xff\\xfe\""},
        {"control bytes in a poll number", kStart + "k 50 59\nk 4\x01\x02 59\nend 50 exit\n",
         "demo:8: a poll number"},
        {"a line of a million bytes", kStart + longWord + "\nend 50 exit\n",
         "demo:7: unknown line \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA... (1000000 bytes)\""},
        {"a key of a million bytes", kStart + "k 40 " + longWord + "\n",
         "demo:7: no keyboard gives the key AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA... (1000000 "
         "bytes)"},
        {"a version of a million bytes", "DUNVIK-DEMO " + longWord + "\nseed 1\n",
         "demo:1: unknown demo version AAAA"},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.demo.size(), kMaxUploadBytes) << c.what;
        const httplib::Result r = server.post("bytes", c.demo);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 400) << c.what << ": " << r->body.substr(0, 200);
        EXPECT_LT(r->body.size(), 200u) << c.what;
        EXPECT_NE(error(r).find(c.says), std::string::npos) << c.what << ": " << r->body;
    }
}

TEST(DemoCostTest, ADemoStoredBeforeIsAnsweredWithoutAReplay) {
    ScratchFolder folder;
    const std::string db = folder.file("scores.db");
    const std::string run = botDemo(31, 4000);
    json first;
    {
        Server server(db);
        const httplib::Result r = server.post("ann", run);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 201) << r->body;
        first = json::parse(r->body);
    }
    // The same database, but a server whose replays all stop at their first tick: the demo it
    // holds is answered, from the store alone, and any other is refused.
    Server strict(db, {"--tick-cap", "1"});
    const httplib::Result again = strict.post("bob", run);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200) << again->body;
    const json answer = json::parse(again->body);
    EXPECT_FALSE(answer["stored"].get<bool>());
    EXPECT_EQ(answer["games"], first["games"]);
    const httplib::Result other = strict.post("bob", botDemo(32, 4000));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 422) << other->body;
}

TEST(DemoCostTest, ADatabaseThatCannotBeReachedIsSaidSoAndNotWhere) {
    testing::PostgresServer postgres;
    ASSERT_TRUE(postgres.started()) << postgres.log();
    Server server(postgres.url());
    const httplib::Result ranked = server.post("ann", botDemo(33, 4000));
    ASSERT_TRUE(ranked);
    ASSERT_EQ(ranked->status, 201) << ranked->body;
    postgres.stop();
    const std::string unreachable = "the database cannot be reached now";
    for (const char* path : {"/api/scores?skill=1", "/api/games/1", "/api/games/1/demo"}) {
        const httplib::Result r = server.page(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 503) << path;
        EXPECT_NE(error(r).find(unreachable), std::string::npos) << path << ": " << r->body;
        EXPECT_EQ(r->body.find(postgres.folder()), std::string::npos) << path << ": " << r->body;
    }
    const httplib::Result submitted = server.post("bob", botDemo(34, 4000));
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->status, 503);
    EXPECT_NE(error(submitted).find(unreachable), std::string::npos) << submitted->body;
    EXPECT_FALSE(submitted->get_header_value("Retry-After").empty());
    const httplib::Result tables = server.page("/");
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->status, 503);
    EXPECT_EQ(tables->body, "The database cannot be reached now.\n");
}

}  // namespace
}  // namespace dunvik::scores
