// The player put back after a capture: the new cell, the spare lives, the enemies sent away from
// it, the blinking player and the level jingle.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "game_fixture.h"

namespace dunvik::testing {
namespace {

class Respawn : public GameFixture {
protected:
    static constexpr int kRow = 12;
    static constexpr int kCol = 20;

    // Caught on (12, 20) by enemy 2; the capture has blanked the cell and a life is gone.
    void caught(int lives = 2, float level = 1, bool colour = true) {
        emptyBoard(kRow, kCol, 0, colour);
        s.level = level;
        s.lives = static_cast<std::int16_t>(lives);
        setEnemy(1, 5, 30);
        setEnemy(2, kRow, kCol);
        setEnemy(3, 20, 35);
        put(kRow, kCol, GLYPH_SPACE, 14);
        s.capturingEnemy = 2;
        s.command = "*";
    }

    // Moves an enemy's face from its cell to another.
    void setEnemy(int k, int row, int col) {
        put(s.enemyRow[k], s.enemyCol[k], GLYPH_SPACE, 14);
        placeEnemy(k, row, col);
    }

    bool near(int k) const {
        return std::abs(s.playerCol - s.enemyCol[k]) < 9 &&
               std::abs(s.playerRow - s.enemyRow[k]) < 9;
    }
};

TEST_F(Respawn, EveryEnemyEndsNineCellsAwayOnOneAxisAndFarOnesStay) {
    Random place;
    place.seedRandom(77);
    int minCol = 99, maxCol = 0, minRow = 99, maxRow = 0;
    int relocated = 0;
    for (int seed = 0; seed < 500; ++seed) {
        SCOPED_TRACE(seed);
        caught();
        // Caught in the left part, where the player comes back: enemy 2 is always near. The
        // others anywhere in the field.
        put(kRow, kCol, GLYPH_SPACE, 14);
        const int capRow = 11;
        const int capCol = 6;
        s.playerRow = capRow;
        s.playerCol = capCol;
        for (int k = 1; k <= 3; ++k) {
            const int col = k == 2 ? capCol : roundToInt(place.randomUnit() * 37 + 2);
            const int row = k == 2 ? capRow : roundToInt(place.randomUnit() * 19 + 3);
            setEnemy(k, row, col);
        }
        put(capRow, capCol, GLYPH_SPACE, 14);
        const auto before = s;
        con.seedRandom(static_cast<std::uint16_t>(seed));
        game.respawnPlayer();
        ASSERT_GE(s.playerCol, 2);
        ASSERT_LE(s.playerCol, 9);
        ASSERT_GE(s.playerRow, 3);
        ASSERT_LE(s.playerRow, 19);
        minCol = std::min<int>(minCol, s.playerCol);
        maxCol = std::max<int>(maxCol, s.playerCol);
        minRow = std::min<int>(minRow, s.playerRow);
        maxRow = std::max<int>(maxRow, s.playerRow);
        for (int k = 1; k <= 3; ++k) {
            ASSERT_FALSE(near(k)) << "enemy " << k;
            const bool moved =
                s.enemyRow[k] != before.enemyRow[k] || s.enemyCol[k] != before.enemyCol[k];
            // Whether the enemy was near the new player cell before.
            const bool wasNear = std::abs(s.playerCol - before.enemyCol[k]) < 9 &&
                                 std::abs(s.playerRow - before.enemyRow[k]) < 9;
            if (!wasNear) {
                ASSERT_FALSE(moved) << "a far enemy keeps its cell, enemy " << k;
            }
            if (moved) {
                ++relocated;
                ASSERT_GE(s.enemyCol[k], 2);
                ASSERT_LE(s.enemyCol[k], 39);
                ASSERT_GE(s.enemyRow[k], 3);
                ASSERT_LE(s.enemyRow[k], 19);
            }
            ASSERT_EQ(glyphAt(s.enemyRow[k], s.enemyCol[k]), GLYPH_FACE) << "enemy " << k;
            ASSERT_EQ(attributeAt(s.enemyRow[k], s.enemyCol[k]), 4) << "enemy " << k;
        }
        ASSERT_EQ(glyphAt(s.playerRow, s.playerCol), GLYPH_FACE);
        ASSERT_EQ(attributeAt(s.playerRow, s.playerCol), 7 + 128);
        // The capture cell is blank unless a face was put back on it.
        bool occupied = false;
        occupied |= s.playerRow == capRow && s.playerCol == capCol;
        for (int k = 1; k <= 3; ++k) {
            occupied |= s.enemyRow[k] == capRow && s.enemyCol[k] == capCol;
        }
        if (!occupied) {
            ASSERT_EQ(glyphAt(capRow, capCol), GLYPH_SPACE);
        }
        // No stray faces: the player and the enemies only.
        int faces = 0;
        for (int r = 3; r <= 22; ++r) {
            for (int c = 2; c <= 39; ++c) faces += glyphAt(r, c) == GLYPH_FACE;
        }
        int cells = 1;
        for (int k = 1; k <= 3; ++k) {
            bool shared = false;
            for (int j = 1; j < k; ++j) {
                shared |= s.enemyRow[j] == s.enemyRow[k] && s.enemyCol[j] == s.enemyCol[k];
            }
            cells += !shared;
        }
        ASSERT_EQ(faces, cells);
        ASSERT_EQ(s.command, "*");
    }
    EXPECT_EQ(minCol, 2);
    EXPECT_EQ(maxCol, 9);
    EXPECT_EQ(minRow, 3);
    EXPECT_EQ(maxRow, 19);
    EXPECT_GT(relocated, 500) << "the capturing enemy is always near";
}

TEST_F(Respawn, RelocatingEnemyTwoOrThreeDrawsTheEnemyBeforeItAgain) {
    // From any player cell of the left part, (11, 5) is near and column 30 is far. With the same
    // seed the player and the relocations land alike whichever enemy is the near one, so the
    // screen writes tell how many extra drawings each relocation of enemy 2 or 3 makes.
    const auto writesWithNearEnemy = [this](int nearOne, std::uint16_t seed) {
        caught();
        for (int k = 1; k <= 3; ++k) setEnemy(k, 4 + 6 * k, 30);
        if (nearOne != 0) setEnemy(nearOne, 11, 5);
        s.capturingEnemy = 1;
        con.seedRandom(seed);
        const auto v = screen.version();
        game.respawnPlayer();
        return static_cast<long>(screen.version() - v);
    };
    for (std::uint16_t seed = 0; seed < 30; ++seed) {
        SCOPED_TRACE(seed);
        const long none = writesWithNearEnemy(0, seed);
        const long first = writesWithNearEnemy(1, seed);
        const long second = writesWithNearEnemy(2, seed);
        const long third = writesWithNearEnemy(3, seed);
        // Each relocation blanks the old cell and draws the new one: two drawings.
        const long perRelocation = first - none;
        ASSERT_GT(perRelocation, 0);
        ASSERT_EQ(perRelocation % 2, 0);
        // Enemy 2 or 3 adds a third drawing: the enemy before it.
        EXPECT_EQ(second - first, perRelocation / 2);
        EXPECT_EQ(third - first, perRelocation / 2);
    }
}

TEST_F(Respawn, SpareLivesLineShowsOneFaceFewerThenABlank) {
    for (const bool wide : {false, true}) {
        for (int lives = 1; lives <= 6; ++lives) {
            SCOPED_TRACE(::testing::Message() << "lives " << lives << (wide ? " wide" : ""));
            caught(lives);
            if (wide) {
                s.colOffset = 20;
                con.setWidth(80);
            }
            // The line as it was before the life was lost, and a mark after it.
            con.setColour(14);
            game.board().moveTo(24, 16);
            con.printText(glyphs(GLYPH_FACE, lives) + "#", false);
            con.seedRandom(3);
            game.respawnPlayer();
            const std::string expected = glyphs(GLYPH_FACE, lives - 1) + " #";
            EXPECT_EQ(boardRow(24).substr(15, expected.size()), expected);
            for (int c = 16; c < 16 + lives; ++c) {
                EXPECT_EQ(attributeAt(24, c), 14) << "column " << c;
            }
            if (wide) {
                EXPECT_EQ(screen.rowText(24).substr(0, 20), std::string(20, ' '));
            }
        }
    }
}

TEST_F(Respawn, PlayerReturnsBlinkingInItsOwnColour) {
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "no colour");
        for (std::uint16_t seed = 0; seed < 20; ++seed) {
            caught(2, 1, colour);
            // The new cell may hold a brick: the face replaces it.
            for (int r = 3; r <= 19; ++r) {
                for (int c = 2; c <= 9; ++c) put(r, c, GLYPH_BRICK, s.softColor);
            }
            con.seedRandom(seed);
            game.respawnPlayer();
            ASSERT_EQ(glyphAt(s.playerRow, s.playerCol), GLYPH_FACE);
            ASSERT_EQ(attributeAt(s.playerRow, s.playerCol), s.playerColor + 128);
        }
    }
}

TEST_F(Respawn, JinglePlaysTwentyRisingTonesPerLevelAndTheGameWaitsForIt) {
    for (const float level : {1.0f, 2.0f, 5.0f}) {
        SCOPED_TRACE(level);
        toneLog.tones.clear();
        caught(2, level);
        platform.advance(std::chrono::seconds(60));
        const auto start = platform.now();
        con.seedRandom(1);
        game.respawnPlayer();
        const auto runs = static_cast<std::size_t>(level);
        ASSERT_EQ(toneLog.tones.size(), 20 * runs);
        for (std::size_t i = 0; i < toneLog.tones.size(); ++i) {
            const auto& t = toneLog.tones[i];
            ASSERT_EQ(t.frequencyHz, 100 * static_cast<int>(i % 20 + 1) + 100) << i;
            if (i > 0) {
                ASSERT_EQ(t.start, toneLog.tones[i - 1].end);
            }
        }
        EXPECT_EQ(toneLog.tones.front().start, start);
        EXPECT_NEAR((toneLog.tones.back().end - start).count(),
                    ticks32ToDuration(static_cast<std::int64_t>(32 * 20 * runs)).count(), 1000)
            << "one tick each";
        // Foreground: the routine returns as the last tone starts.
        EXPECT_EQ(platform.now(), toneLog.tones.back().start);
        EXPECT_EQ(con.tones().musicMode(), MusicMode::Background);
    }
}

TEST_F(Respawn, EnemiesAreDrawnOnTheFreshBoardOfANewLevel) {
    caught(3, 2);
    con.seedRandom(5);
    buildBoard(con, s);  // the level advance draws no faces
    game.respawnPlayer();
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(glyphAt(s.enemyRow[k], s.enemyCol[k]), GLYPH_FACE) << k;
        EXPECT_EQ(attributeAt(s.enemyRow[k], s.enemyCol[k]), 4) << k;
    }
    EXPECT_EQ(glyphAt(s.playerRow, s.playerCol), GLYPH_FACE);
}

}  // namespace
}  // namespace dunvik::testing
