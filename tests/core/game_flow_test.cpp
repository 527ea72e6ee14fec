// A whole run on the virtual console: start-up, prompts, board, play, game over, replay, exit.
#include <cstdint>
#include <optional>
#include <set>

#include "console/console_errors.h"
#include "game_fixture.h"
#include "tests/soak/soak_bot.h"

namespace dunvik::testing {
namespace {

// Drives the game from start-up to exit on a virtual console, with a script in place of the
// player. The early tests pin the seed, the fields a new game resets and the cells its pieces land
// on; the last one replays a thousand games in a single run. Key sources serve as probes as well
// as players: they are called when the game polls, so they can copy the state or read the screen
// before answering, and throwing InputExhausted from one breaks out of play.
class GameFlow : public GameFixture {};

TEST_F(GameFlow, StartUpSeedsFromTheSecondsOfTheTimeOfDay) {
    // Each call builds its own console and game, so nothing carries over from one board to the
    // next. The result is the text of rows 1 to 23, without colours.
    const auto boardFor = [](int secondsOfDay) {
        VirtualGame fresh;
        Game& game = fresh.game;
        fresh.platform.setTimeOfDaySeconds(secondsOfDay);
        fresh.platform.typeKeys({"Y", "1"});
        game.startUp();
        // 10:00:17 is second 36017 of the day and 23:59:17 is second 86357; both leave 17 when
        // divided by 60.
        EXPECT_EQ(game.seed(), secondsOfDay % 60) << "the game tells the seed it used";
        game.s.enemyCount = 3;
        EXPECT_TRUE(game.askOptionsAndSkill());
        game.s.level = 1;
        game.s.brickBase = 50;
        buildBoard(game.con, game.s);
        game.placePieces();
        std::string all;
        for (int row = 1; row <= 23; ++row) all += fresh.screen.rowText(row);
        return all;
    };
    // Same seconds, other hours and minutes: the same board.
    EXPECT_EQ(boardFor(10 * 3600 + 17), boardFor(23 * 3600 + 59 * 60 + 17));
    // Without this check a board that ignored its seed would pass the comparison above.
    EXPECT_NE(boardFor(17), boardFor(18));
}

TEST_F(GameFlow, AFixedSeedTakesThePlaceOfTheTimeOfDay) {
    // This time alone would give seed 17, so a seed of 4242 can only come from setSeed.
    platform.setTimeOfDaySeconds(10 * 3600 + 17);
    game.setSeed(4242);
    game.startUp();
    EXPECT_EQ(game.seed(), 4242);
    // A second generator with the same seed predicts the console's next number. They agree only if
    // startUp seeded the console and left the sequence at its beginning.
    Random expected;
    expected.seedRandom(4242);
    EXPECT_EQ(con.randomUnit(), expected.randomUnit());
}

TEST_F(GameFlow, ANewGameResetsItsOwnFieldsAndCarriesOverTheRest) {
    // What the last tick of an earlier game may have left.
    const struct {
        std::int16_t heading;
        const char* command;
        std::int16_t enemyDir;
        std::int16_t cellUnder;
    } leftOver[] = {
        {HEADING_LEFT, "*", -1, GLYPH_BAR},
        {HEADING_DOWN, "", 1, GLYPH_DOT},
        {3, "*", -1, 0},
    };
    for (const auto& c : leftOver) {
        SCOPED_TRACE(::testing::Message() << "heading " << c.heading << ", cellUnder "
                                          << c.cellUnder << ", enemyDir " << c.enemyDir);
        useColourScheme();
        s.heading = c.heading;
        s.command = c.command;
        s.enemyDir = c.enemyDir;
        s.cellUnder = c.cellUnder;
        // From here on each value differs from the one a new game must set, so a forgotten reset
        // shows.
        s.lives = 0;
        s.level = 4;
        s.brickBase = 90;
        s.charges = 2;
        s.rowStep = 0;
        s.colStep = 0;
        s.capturingEnemy = 3;
        // The first poll of play: newGame has done all it does by then.
        platform.typeKeys({"2"});
        // Stays empty if play is never polled, which the ASSERT below tells apart from a wrong
        // state.
        std::optional<GameState> atPlay;
        platform.setKeySource([&]() -> std::string {
            atPlay = s;
            throw InputExhausted{};
        });
        EXPECT_THROW(game.newGame(), InputExhausted);
        ASSERT_TRUE(atPlay.has_value());
        EXPECT_EQ(atPlay->heading, c.heading);
        EXPECT_EQ(atPlay->command, c.command);
        EXPECT_EQ(atPlay->enemyDir, c.enemyDir);
        EXPECT_EQ(atPlay->cellUnder, c.cellUnder);
        EXPECT_EQ(atPlay->lives, 3);
        EXPECT_EQ(atPlay->level, 1);
        EXPECT_EQ(atPlay->brickBase, 50);
        EXPECT_EQ(atPlay->charges, 10);
        EXPECT_EQ(atPlay->rowStep, 1);
        EXPECT_EQ(atPlay->colStep, 1);
        EXPECT_EQ(atPlay->capturingEnemy, 1);
        EXPECT_EQ(atPlay->skill, 2);
    }
}

TEST_F(GameFlow, NewGamePlacesEnemiesAndBlinkingPlayerInTheirRanges) {
    // Ordered sets, so begin and rbegin are the smallest and largest cell seen. The checks after
    // the loop want both ends of each range reached exactly, not just respected.
    std::set<int> enemyRows, enemyCols, playerRows, playerCols;
    for (int seed = 0; seed < 300; ++seed) {
        useColourScheme();
        con.seedRandom(static_cast<std::uint16_t>(seed));
        s.enemyCount = 3;
        game.placePieces();
        for (int k = 1; k <= 3; ++k) {
            enemyRows.insert(s.enemyRow[k]);
            enemyCols.insert(s.enemyCol[k]);
            EXPECT_EQ(glyphAt(s.enemyRow[k], s.enemyCol[k]) == GLYPH_FACE, true);
        }
        playerRows.insert(s.playerRow);
        playerCols.insert(s.playerCol);
        EXPECT_EQ(attributeAt(s.playerRow, s.playerCol), 7 + 128) << "the player blinks";
        EXPECT_EQ(s.capturingEnemy, 1);
    }
    EXPECT_EQ(*enemyRows.begin(), 3);
    EXPECT_EQ(*enemyRows.rbegin(), 8);
    EXPECT_EQ(*enemyCols.begin(), 3);
    EXPECT_EQ(*enemyCols.rbegin(), 38);
    EXPECT_EQ(*playerRows.begin(), 15);
    EXPECT_EQ(*playerRows.rbegin(), 20);
    EXPECT_EQ(*playerCols.begin(), 2);
    EXPECT_EQ(*playerCols.rbegin(), 39);
}

TEST_F(GameFlow, ThousandGamesInARowKeepTheStackFlat) {
    // A bot that walks at random; every game ends through the game-over screen and Enter.
    game.setSeed(3);
    int games = 0;
    int polls = 0;
    Random bot;
    bot.seedRandom(11);
    // Set at the first poll of a game-over screen and cleared once its text has left row 17, so a
    // screen polled several times counts as one game.
    bool atGameOver = false;
    platform.setKeySource([&]() -> std::string {
        ++polls;
        const std::string row17 = screen.rowText(17);
        if (row17.find("GAME OVER - PRESS") != std::string::npos && !atGameOver) {
            atGameOver = true;
            ++games;
            if (games == 1000) return "x";
            return "\r";
        }
        if (row17.find("GAME OVER") == std::string::npos) atGameOver = false;
        if (screen.rowText(25).find("COLOR") != std::string::npos) return "y";
        if (screen.rowText(23).find("SKILL LEVEL") != std::string::npos) return "3";
        const char keys[] = {'H', 'P', 'M', 'K', ' '};
        return std::string(1, keys[roundToInt(bot.randomUnit() * 4)]);
    });
    soak::WorldCheck world(soak::Display::Colour);
    // The address of a local of the observer tells how deep the stack is at every tick.
    std::uintptr_t shallowest = UINTPTR_MAX;
    // Only the span between the lowest and highest address counts, so it does not matter which way
    // the stack grows.
    std::uintptr_t deepest = 0;
    game.setTickObserver([&] {
        const int marker = 0;
        const auto depth = reinterpret_cast<std::uintptr_t>(&marker);
        shallowest = std::min(shallowest, depth);
        deepest = std::max(deepest, depth);
        // A failed ASSERT leaves only this observer; the run itself goes on.
        ASSERT_EQ(world.check(s, screen), "");
    });
    game.run();
    EXPECT_EQ(games, 1000);
    // A thousand nested replays would have about 4 bytes each to stay under this limit.
    EXPECT_LT(deepest - shallowest, 4096u) << "replays must not nest";
    // On the 40-column screen the final width change wipes the farewell.
    EXPECT_EQ(screen.width(), 80);
    EXPECT_EQ(screen.rowText(10), std::string(80, ' '));
}

}  // namespace
}  // namespace dunvik::testing
