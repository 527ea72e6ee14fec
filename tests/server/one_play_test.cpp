// One play holds one place: demos edited around a game (its stored best scores, its speed, its
// day, keys that change nothing, polls after the end) are sent to the real dunvik-scores over
// HTTP, and each is answered with the place the play already holds. A game whose demo declares
// another speed ranks on that speed's own table.
#include <gtest/gtest.h>
#include <httplib.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "app/headless_replay.h"
#include "console/daily.h"
#include "server/game_identity.h"
#include "server/verify.h"
#include "tests/server/scores_client.h"

namespace dunvik::scores {
namespace {

using nlohmann::json;
using testing::botDemo;
using testing::ScratchFolder;
using testing::Server;

// The demo with its line that starts with `start` replaced (or removed, for an empty `line`).
std::string replaced(std::string demo, const std::string& start, const std::string& line) {
    const std::size_t at = demo.find("\n" + start);
    EXPECT_NE(at, std::string::npos) << start;
    const std::size_t end = demo.find('\n', at + 1);
    demo.replace(at + 1, end - at, line.empty() ? "" : line + "\n");
    return demo;
}

std::string withLineAfter(std::string demo, const std::string& start, const std::string& line) {
    const std::size_t at = demo.find("\n" + start);
    EXPECT_NE(at, std::string::npos) << start;
    const std::size_t end = demo.find('\n', at + 1);
    demo.insert(end + 1, line + "\n");
    return demo;
}

// The key lines of a demo: poll and hex.
std::vector<std::pair<long, std::string>> keyLines(const std::string& demo) {
    std::vector<std::pair<long, std::string>> keys;
    std::size_t at = 0;
    while ((at = demo.find("\nk ", at)) != std::string::npos) {
        char hex[16] = {};
        long poll = 0;
        if (std::sscanf(demo.c_str() + at, "\nk %ld %15s", &poll, hex) == 2) {
            keys.emplace_back(poll, hex);
        }
        ++at;
    }
    return keys;
}

// A key at the poll after a Right ("4d") that no other key follows for a while: Right again
// while the player already moves right, unless the key is another.
std::string withKeyAfterARight(const std::string& demo, const std::string& hex = "4d") {
    const auto keys = keyLines(demo);
    for (std::size_t i = keys.size() / 3; i + 1 < keys.size(); ++i) {
        if (keys[i].second == "4d" && keys[i + 1].first > keys[i].first + 3) {
            return withLineAfter(demo, "k " + std::to_string(keys[i].first) + " 4d",
                                 "k " + std::to_string(keys[i].first + 1) + " " + hex);
        }
    }
    ADD_FAILURE() << "no Right to repeat";
    return demo;
}

// Every key Right as the digit 6 and every key Up as the arrow key: other keys, the same command.
std::string withOtherKeysOfTheSameCommands(const std::string& demo) {
    std::string out = demo;
    for (const auto& [poll, hex] : keyLines(demo)) {
        const std::string line = "k " + std::to_string(poll) + " " + hex + "\n";
        const std::string other = hex == "4d" ? "36" : hex == "48" ? "0048" : hex;
        const std::size_t at = out.find("\n" + line);
        out.replace(at + 1, line.size(), "k " + std::to_string(poll) + " " + other + "\n");
    }
    return out;
}

std::string endedLater(const std::string& demo) {
    const std::size_t at = demo.rfind("\nend ");
    long polls = 0;
    std::sscanf(demo.c_str() + at, "\nend %ld", &polls);
    return demo.substr(0, at + 1) + "end " + std::to_string(polls + 5000) + " exit\n";
}

std::string cutAt(const std::string& demo, long polls) {
    std::string out;
    std::size_t at = 0;
    while (at < demo.size()) {
        const std::size_t end = demo.find('\n', at) + 1;
        const std::string line = demo.substr(at, end - at);
        at = end;
        long poll = 0;
        if (line.rfind("end ", 0) == 0) break;
        if (std::sscanf(line.c_str(), "k %ld", &poll) == 1 && poll > polls) break;
        out += line;
    }
    return out + "end " + std::to_string(polls) + " exit\n";
}

std::size_t finishedGames(const std::string& demo) {
    return replayHeadless(parseDemo(demo, "demo").value()).games.size();
}

// The bot's run cut just after the game over of its game `games` (of its last game by default),
// so that a later end only polls the prompt.
std::string endingAtItsLastGameOver(const std::string& demo, std::size_t games = 0) {
    long polls = 0;
    std::sscanf(demo.c_str() + demo.rfind("\nend "), "\nend %ld", &polls);
    if (games == 0) games = finishedGames(demo);
    long low = 0;
    long high = polls;  // cut at high, that many games are over
    while (high - low > 1) {
        const long middle = (low + high) / 2;
        (finishedGames(cutAt(demo, middle)) >= games ? high : low) = middle;
    }
    return cutAt(demo, high);
}

std::set<long> ids(const json& answer) {
    std::set<long> out;
    for (const json& g : answer["games"]) out.insert(g["id"].get<long>());
    return out;
}

// Every place of every skill's speed-100 table, and of one other speed.
std::multiset<long> allPlaces(Server& server, int speed = 100) {
    std::multiset<long> out;
    for (int skill = 1; skill <= 3; ++skill) {
        const json t = server.get("/api/scores?skill=" + std::to_string(skill) +
                                  "&limit=100&speed=" + std::to_string(speed));
        for (const json& g : t["games"]) out.insert(g["id"].get<long>());
    }
    return out;
}

TEST(OnePlayTest, EveryEditThatChangesNothingOfThePlayKeepsItsOnePlace) {
    ScratchFolder folder;
    Server server(folder.file("scores.db"));
    // A run of several games, the best scores stored before it all 0.
    const std::string run = endingAtItsLastGameOver(botDemo(20, 4000));
    ASSERT_NE(run.find("\nhiscore 00000000 00000000 00000000\n"), std::string::npos) << run;
    ASSERT_NE(run.find("\nspeed 100\n"), std::string::npos);
    const httplib::Result first = server.post("bot20", run);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201) << first->body;
    const std::set<long> places = ids(json::parse(first->body));
    ASSERT_GE(places.size(), 2u);
    const std::multiset<long> table = allPlaces(server);
    ASSERT_EQ(table.size(), places.size());

    const std::string notToday = "daily 2026-12-21";  // a day whose seed is not 20
    ASSERT_NE(dailySeed("2026-12-21"), 20);
    struct Case {
        const char* edit;
        std::string demo;
    };
    const Case cases[] = {
        {"other stored best scores (each still beaten)",
         replaced(run, "hiscore", "hiscore 00000081 00000081 00000081")},
        {"no stored best scores", replaced(run, "hiscore", "")},
        {"speed 250", replaced(run, "speed", "speed 250")},
        {"speed 25", replaced(run, "speed", "speed 25")},
        {"no speed line", replaced(run, "speed", "")},
        {"a day that does not fit its seed", withLineAfter(run, "speed", notToday)},
        {"today's date, not today's seed",
         withLineAfter(run, "speed", "daily " + utcDate(std::time(nullptr)))},
        {"a later end poll", endedLater(run)},
        {"Right again while moving right", withKeyAfterARight(run)},
        {"other keys of the same commands", withOtherKeysOfTheSameCommands(run)},
        {"every edit at once",
         endedLater(withKeyAfterARight(
             withLineAfter(replaced(replaced(run, "hiscore", "hiscore 00000081 00000000 00000000"),
                                    "speed", "speed 400"),
                           "seed", notToday)))},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.demo, run) << c.edit;
        const httplib::Result r = server.post("cheat", c.demo);
        ASSERT_TRUE(r) << c.edit;
        EXPECT_EQ(r->status, 200) << c.edit << ": " << r->body;
        const json answer = json::parse(r->body);
        EXPECT_FALSE(answer["stored"].get<bool>()) << c.edit;
        EXPECT_EQ(ids(answer), places) << c.edit << ": " << r->body;
        for (const json& g : answer["games"]) {
            EXPECT_EQ(g["name"], "bot20") << c.edit;
            EXPECT_EQ(g["speed"], 100) << c.edit;
        }
    }
    EXPECT_EQ(allPlaces(server), table);
    for (const int speed : {25, 250, 400}) EXPECT_TRUE(allPlaces(server, speed).empty()) << speed;

    // The run saved after its first game holds that game: it keeps its place.
    const httplib::Result firstGame = server.post("early", endingAtItsLastGameOver(run, 1));
    ASSERT_TRUE(firstGame);
    EXPECT_EQ(firstGame->status, 200) << firstGame->body;
    const std::set<long> firstPlace = ids(json::parse(firstGame->body));
    ASSERT_EQ(firstPlace.size(), 1u);
    EXPECT_EQ(*firstPlace.begin(), *places.begin());

    // Left ("4b") where Right again changed nothing is another play from there on: it ranks anew.
    const httplib::Result other = server.post("other", withKeyAfterARight(run, "4b"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 201) << other->body;
}

TEST(OnePlayTest, APlayTakenOffTheTablesStaysOffInEveryCopy) {
    ScratchFolder folder;
    const std::string db = folder.file("scores.db");
    Server server(db);
    const std::string run = endingAtItsLastGameOver(botDemo(23, 2500));
    const httplib::Result first = server.post("bot23", run);
    ASSERT_TRUE(first && first->status == 201) << (first ? first->body : "");
    for (const long id : ids(json::parse(first->body))) {
        ASSERT_EQ(testing::shell(std::string(DUNVIK_SCORES) + " --db " + db + " --remove " +
                                 std::to_string(id) + " > /dev/null"),
                  0);
    }
    for (const std::string& copy : {replaced(run, "hiscore", "hiscore 00000081 00000081 00000081"),
                                    endedLater(run), replaced(run, "speed", "speed 25")}) {
        const httplib::Result r = server.post("again", copy);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_TRUE(json::parse(r->body)["games"].empty()) << r->body;
    }
    EXPECT_TRUE(allPlaces(server).empty());
    EXPECT_TRUE(allPlaces(server, 25).empty());
}

TEST(OnePlayTest, AGameOfAnotherSpeedRanksOnItsOwnTableWithItsSpeedShown) {
    ScratchFolder folder;
    Server server(folder.file("scores.db"));
    // The same keys at a quarter of the pace: a play of its own, first sent at 25 %.
    const std::string slow =
        replaced(endingAtItsLastGameOver(botDemo(24, 2500)), "speed", "speed 25");
    const httplib::Result r = server.post("slowcoach", slow);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 201) << r->body;
    const json answer = json::parse(r->body);
    ASSERT_FALSE(answer["games"].empty());
    const json& game = answer["games"][0];
    EXPECT_EQ(game["speed"], 25);
    EXPECT_EQ(game["rank"], 1);
    const std::string skill = std::to_string(game["skill"].get<int>());

    EXPECT_TRUE(server.get("/api/scores?skill=" + skill)["games"].empty());
    const json atQuarter = server.get("/api/scores?skill=" + skill + "&speed=25");
    EXPECT_EQ(atQuarter["speed"], 25);
    ASSERT_FALSE(atQuarter["games"].empty());
    EXPECT_EQ(atQuarter["games"][0]["id"], game["id"]);
    EXPECT_EQ(server.get("/api/games/" + std::to_string(game["id"].get<long>()))["speed"], 25);
    const httplib::Result bad = server.page("/api/scores?skill=1&speed=24");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);

    // Sent again at the normal speed it is the same play: it keeps its place at 25 %.
    const httplib::Result again = server.post("slowcoach", replaced(slow, "speed", ""));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    EXPECT_TRUE(server.get("/api/scores?skill=" + skill)["games"].empty());

    const httplib::Result tables = server.page("/");
    ASSERT_TRUE(tables && tables->status == 200);
    EXPECT_NE(tables->body.find("<td class=\"n\">25 %</td><td>slowcoach</td>"), std::string::npos)
        << tables->body;
    EXPECT_NE(tables->body.find("Only a live table"), std::string::npos);
}

TEST(OnePlayTest, TodaysGameRanksOnTheDayOnceAndItsCopiesNowhere) {
    ScratchFolder folder;
    Server server(folder.file("scores.db"));
    const std::string today = utcDate(std::time(nullptr));
    const std::string daily = withLineAfter(
        endingAtItsLastGameOver(botDemo(static_cast<std::uint16_t>(dailySeed(today)), 6000)),
        "speed", "daily " + today);
    const httplib::Result first = server.post("early", daily);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201) << first->body;
    const json answer = json::parse(first->body);
    ASSERT_FALSE(answer["games"][0]["dailyRank"].is_null()) << first->body;
    const std::set<long> places = ids(answer);
    // Its copies: no day, another day, another day's date that fits no seed.
    for (const std::string& copy :
         {replaced(daily, "daily", ""), replaced(daily, "daily", "daily 2026-12-21"),
          endedLater(daily)}) {
        const httplib::Result r = server.post("late", copy);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(ids(json::parse(r->body)), places);
    }
    EXPECT_EQ(allPlaces(server).size(), places.size());
    std::set<long> onTheDay;
    for (int skill = 1; skill <= 3; ++skill) {
        const json day = server.get("/api/scores?skill=" + std::to_string(skill) +
                                    "&board=daily&limit=100&date=" + today);
        for (const json& g : day["games"]) {
            onTheDay.insert(g["id"].get<long>());
            EXPECT_EQ(g["name"], "early");
        }
    }
    EXPECT_EQ(onTheDay, places);
}

}  // namespace
}  // namespace dunvik::scores
