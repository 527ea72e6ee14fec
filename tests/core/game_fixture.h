// A game on the virtual console: scripted keys, virtual time, every tone kept.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board/build_board.h"
#include "console/console.h"
#include "console/console_errors.h"
#include "console/virtual_platform.h"
#include "game/game.h"

namespace dunvik::testing {

// A keyboard that stops the run after a number of polls, the way a player's Ctrl-C would.
class StopAfter : public Keyboard {
public:
    StopAfter(Keyboard& inner, long polls) : inner_(inner), left_(polls) {}
    std::string pollKey() override {
        if (left_-- <= 0) throw InputExhausted{};
        return inner_.pollKey();
    }
    void idle() override { inner_.idle(); }

private:
    Keyboard& inner_;
    long left_;
};

// A fresh game on a virtual console: a screen of its own, virtual time, scripted keys and every
// tone kept; the best scores in memory unless a file is given.
struct VirtualGame {
    VirtualGame() : game(con, scores) {}
    explicit VirtualGame(HighScoreFile& file) : game(con, file) {}
    VirtualGame(const VirtualGame&) = delete;
    VirtualGame& operator=(const VirtualGame&) = delete;

    TextScreen screen;
    VirtualPlatform platform;
    ToneLog toneLog;
    Console con{screen, platform, platform, {&toneLog}};
    HighScoreFile scores;  // in memory
    Game game;
    GameState& s = game.s;
};

class GameFixture : public ::testing::Test, protected VirtualGame {
protected:
    GameFixture() { platform.setIdlePollLimit(100000); }

    // The state the first game's "Y" (or "N", "N") answer leaves, on a cleared 40-column screen.
    void useColourScheme(bool colour = true) {
        s.titleShown = 1;
        s.enemyCount = kEnemies;
        applyColourScheme(s, colour ? kColourScheme : kNoColourScheme);
        con.setColourDisplay(colour);
        con.setWidth(40);
    }

    // A level-1 game in play on a hand-made board: border, empty field; the player and the three
    // enemies at the given cells (board columns), nothing else, and nothing left over from an
    // earlier case (points, power mode, hand-off, tones). colOffset 20 puts it on 80 columns.
    // Without colour the no-colour scheme draws it; the 80-column screen is always without colour.
    void emptyBoard(int playerRow = 15, int playerCol = 20, int colOffset = 0, bool colour = true) {
        useColourScheme(colour && colOffset == 0);
        if (colOffset != 0) con.setWidth(80);
        s.colOffset = static_cast<std::int16_t>(colOffset);
        s.score = 0;
        s.points = 0;
        s.cellUnder = 0;
        s.powerMode = 0;
        s.powerTimer = 0;
        s.captured = 0;
        s.skill = 1;
        s.level = 1;
        s.lives = 3;
        s.brickBase = 50;
        s.charges = 10;
        s.rowStep = 1;
        s.colStep = 1;
        s.heading = 3;
        s.enemyDir = 1;
        s.capturingEnemy = 1;
        con.clearScreen();
        con.setColour(s.solidColor);
        Board b = game.board();
        for (int column = 1; column <= 40; ++column) {
            b.draw(2, column, GLYPH_BRICK, false);
            b.draw(23, column, GLYPH_BRICK, false);
        }
        for (int row = 3; row <= 22; ++row) {
            b.draw(row, 1, GLYPH_BRICK, false);
            b.draw(row, 40, GLYPH_BRICK, false);
        }
        s.playerRow = static_cast<std::int16_t>(playerRow);
        s.playerCol = static_cast<std::int16_t>(playerCol);
        con.setColour(s.playerColor);
        b.draw(playerRow, playerCol, GLYPH_FACE);
        // Enemies far away in the top-left corner unless a test moves them.
        placeEnemy(1, 3, 3);
        placeEnemy(2, 3, 4);
        placeEnemy(3, 4, 3);
        s.command.clear();
        game.con.setMusicMode(MusicMode::Background);
        toneLog.tones.clear();
    }

    void placeEnemy(int k, int row, int column) {
        s.enemyRow[k] = static_cast<std::int16_t>(row);
        s.enemyCol[k] = static_cast<std::int16_t>(column);
        con.setColour(4);
        game.board().draw(row, column, GLYPH_FACE);
    }

    void put(int row, int column, Glyph glyph, int colour) {
        con.setColour(colour);
        game.board().draw(row, column, glyph);
    }

    // One wait of the clock, with what a cell showed as it began: a terminal presents the
    // screen as it stands at a wait, so this is what the player sees of the cell.
    struct Presented {
        Nanoseconds from;
        Nanoseconds until;
        Cell cell;
    };
    // Keeps every wait from now on in `presented`, looking at (row, board column).
    void watchCellAtWaits(int row, int column) {
        presented.clear();
        platform.setWaitObserver([this, row, column](Nanoseconds until) {
            presented.push_back({platform.now(), until, screen.cell(row, column + s.colOffset)});
        });
    }
    std::vector<Presented> presented;

    Glyph glyphAt(int row, int column) { return game.board().glyphAt(row, column); }
    Attribute attributeAt(int row, int column) { return game.board().attributeAt(row, column); }

    // Row text in board columns 1..40, with colOffset taken into account.
    std::string boardRow(int row) {
        return screen.rowText(row).substr(static_cast<std::size_t>(s.colOffset), 40);
    }

    int countGlyph(Glyph glyph, int firstRow = 1, int lastRow = 25) {
        int n = 0;
        for (int row = firstRow; row <= lastRow; ++row) {
            for (int column = 1; column <= screen.width(); ++column) {
                n += screen.readGlyph(row, column) == glyph;
            }
        }
        return n;
    }

    std::vector<int> toneFrequencies(std::size_t from = 0) const {
        std::vector<int> f;
        for (std::size_t i = from; i < toneLog.tones.size(); ++i) {
            f.push_back(toneLog.tones[i].frequencyHz);
        }
        return f;
    }

    // Tone lengths in 32nds of a clock tick.
    std::vector<int> toneLengths() const {
        std::vector<int> lengths;
        for (const ScheduledTone& t : toneLog.tones) {
            const double ns = static_cast<double>((t.end - t.start).count());
            lengths.push_back(static_cast<int>(std::lround(ns * 5824.0 / 1e10)));
        }
        return lengths;
    }
};

}  // namespace dunvik::testing
