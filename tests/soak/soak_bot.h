// The soak: a bot that plays game after game with every kind of key, and the rules of the world
// that must hold after every tick. The long soak program and the short soak test share it.
//
// The bot reads the screen to know what is being asked: the display questions, the skill prompt,
// the game-over prompt, or play. At a prompt it answers (after some keys the prompt must ignore);
// in play it steers with arrows, digits and letters, blasts, holds, opens the stop loop and types
// junk: any byte, function keys, Enter. A run is recorded as a demo, so a failure can be replayed.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "console/console.h"
#include "console/console_errors.h"
#include "console/demo.h"
#include "console/scan_codes.h"
#include "console/virtual_platform.h"
#include "game/game.h"

namespace dunvik::soak {

// The three screens the first game's questions lead to.
enum class Display {
    Colour,  // "Y": colour, 40 columns
    Wide,    // "N", then "Y" for the monochrome monitor: no colour, 80 columns
    Narrow,  // "N", then "N": no colour, 40 columns
};

inline constexpr Display kDisplays[] = {Display::Colour, Display::Wide, Display::Narrow};

inline const char* displayName(Display display) {
    switch (display) {
        case Display::Colour:
            return "colour";
        case Display::Wide:
            return "wide";
        case Display::Narrow:
            return "narrow";
    }
    return "?";
}

inline std::optional<Display> displayNamed(std::string_view name) {
    for (const Display d : kDisplays) {
        if (name == displayName(d)) return d;
    }
    return std::nullopt;
}

// What the answers fix for the whole run.
struct DisplaySettings {
    int colOffset;
    int width;
    ColourScheme scheme;
    bool colourShown;
    bool operator==(const DisplaySettings&) const = default;
};

inline DisplaySettings settingsOf(Display display) {
    switch (display) {
        case Display::Colour:
            return {0, 40, kColourScheme, true};
        case Display::Wide:
            return {20, 80, kNoColourScheme, false};
        case Display::Narrow:
            return {0, 40, kNoColourScheme, false};
    }
    return {};
}

inline DisplaySettings settingsNow(const GameState& s, const TextScreen& screen) {
    return {s.colOffset,
            screen.width(),
            {s.playerColor, s.solidColor, s.softColor, s.noColour},
            screen.colourDisplay()};
}

inline std::string describe(const DisplaySettings& d) {
    return "colOffset " + std::to_string(d.colOffset) + ", width " + std::to_string(d.width) +
           ", playerColor " + std::to_string(d.scheme.playerColor) + ", solidColor " +
           std::to_string(d.scheme.solidColor) + ", softColor " +
           std::to_string(d.scheme.softColor) + ", noColour " + std::to_string(d.scheme.noColour) +
           ", colour " + (d.colourShown ? "shown" : "off");
}

// The rules of the world after a tick. The display is the one the answers asked for, or, when
// not given, the one the first checked tick shows; it must then stay the same.
class WorldCheck {
public:
    explicit WorldCheck(std::optional<Display> expected = std::nullopt) : display_(expected) {}

    // The first rule the state and the screen break, or "" when they keep them all.
    std::string check(const GameState& s, const TextScreen& screen) {
        if (!display_) {
            display_ = s.colOffset == 20 ? Display::Wide
                       : s.noColour == 1 ? Display::Narrow
                                         : Display::Colour;
        }
        const DisplaySettings want = settingsOf(*display_);
        const DisplaySettings now = settingsNow(s, screen);
        if (now != want) {
            return "display settings " + describe(now) + " where the " + displayName(*display_) +
                   " display has " + describe(want);
        }
        if (s.enemyCount != kEnemies) {
            return "enemyCount is " + std::to_string(s.enemyCount) + ", not 3";
        }
        if (!inField(s.playerRow, s.playerCol)) {
            return "the player is at " + cell(s.playerRow, s.playerCol) + outside;
        }
        for (int k = 1; k <= kEnemies; ++k) {
            if (!inField(s.enemyRow[k], s.enemyCol[k])) {
                return "enemy " + std::to_string(k) + " is at " +
                       cell(s.enemyRow[k], s.enemyCol[k]) + outside;
            }
        }
        if (s.powerMode != (s.powerTimer >= 1 ? 1 : 0)) {
            return "powerMode is " + std::to_string(s.powerMode) + " with powerTimer " +
                   std::to_string(s.powerTimer);
        }
        if (s.enemyDir != (s.powerMode == 1 ? -1 : 1)) {
            return "enemyDir is " + std::to_string(s.enemyDir) + " with powerMode " +
                   std::to_string(s.powerMode);
        }
        if (s.lives < 0 || s.lives > 6) return "lives is " + std::to_string(s.lives);
        if (s.command.size() > 1) {
            return "command is " + std::to_string(s.command.size()) + " characters long";
        }
        if (s.captured != 0) return "a capture hand-off is still pending at the end of the tick";
        if (s.charges < 0) return "charges is " + std::to_string(s.charges);
        if (!(s.score >= 0) || s.score != std::floor(s.score)) {
            return "the score" + formatNumber(s.score) + "is not a whole number of points";
        }
        for (int column = 1; column <= kBoardColumns; ++column) {
            for (const int row : {kTopBorderRow, kBottomBorderRow}) {
                if (auto broken = brokenBorder(s, screen, row, column)) return *broken;
            }
        }
        for (int row = kFirstFieldRow; row <= kLastFieldRow; ++row) {
            for (const int column : {1, kBoardColumns}) {
                if (auto broken = brokenBorder(s, screen, row, column)) return *broken;
            }
        }
        // On the 80-column screen nothing stands beside the board.
        if (s.colOffset == 20) {
            for (int row = 1; row <= TextScreen::kRows; ++row) {
                for (const int column : {1, 20, 61, 80}) {
                    if (screen.readGlyph(row, column) != GLYPH_SPACE) {
                        return "screen column " + std::to_string(column) + " of row " +
                               std::to_string(row) + ", beside the board, shows glyph " +
                               std::to_string(screen.readGlyph(row, column));
                    }
                }
            }
        }
        return "";
    }

private:
    static constexpr const char* outside = ", outside rows 3..22 and columns 2..39";

    static bool inField(int row, int column) {
        return row >= kFirstFieldRow && row <= kLastFieldRow && column >= kFirstFieldColumn &&
               column <= kLastFieldColumn;
    }
    static std::string cell(int row, int column) {
        return "row " + std::to_string(row) + ", column " + std::to_string(column);
    }
    static std::optional<std::string> brokenBorder(const GameState& s, const TextScreen& screen,
                                                   int row, int column) {
        const Glyph glyph = screen.readGlyph(row, column + s.colOffset);
        const Attribute attribute = screen.readAttribute(row, column + s.colOffset);
        if (glyph == GLYPH_BRICK && attribute == s.solidColor) return std::nullopt;
        return "the border at " + cell(row, column) + " shows glyph " + std::to_string(glyph) +
               " in attribute " + std::to_string(attribute) + ", not a solid brick";
    }

    std::optional<Display> display_;
};

// What the screen is asking for, read from its text.
enum class Asked { Play, ColourQuestion, MonitorQuestion, SkillPrompt, GameOver };

inline bool showsText(const TextScreen& screen, int row, int column, std::string_view text) {
    if (column < 1 || column + static_cast<int>(text.size()) - 1 > screen.width()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (screen.readGlyph(row, column + static_cast<int>(i)) != static_cast<Glyph>(text[i])) {
            return false;
        }
    }
    return true;
}

inline Asked whatIsAsked(const TextScreen& screen, int colOffset) {
    // None of these texts can appear on a board: in play these rows hold the border, the
    // playfield and the level row, drawn in glyphs that are no capital letters.
    if (showsText(screen, 17, 12 + colOffset, "GAME OVER - PRESS")) return Asked::GameOver;
    if (showsText(screen, 23, 4 + colOffset, "ENTER SKILL LEVEL")) return Asked::SkillPrompt;
    if (showsText(screen, 25, 8, "DO YOU WANT COLOR")) return Asked::ColourQuestion;
    if (showsText(screen, 25, 5, "IBM MONOCHROME MONITOR")) return Asked::MonitorQuestion;
    return Asked::Play;
}

// What a run went through, so a soak that stopped playing shows it.
struct Coverage {
    long ticks = 0;
    long powerTicks = 0;
    long wideTicks = 0;
    long gamesStarted = 0;
    long gamesOver = 0;
    long highestLevel = 0;
    long levelsCompleted = 0;
    long mostLives = 0;
    long stopKeys = 0;
    long blastKeys = 0;
    long junkKeys = 0;
    long promptKeysIgnored = 0;

    void add(const Coverage& other) {
        ticks += other.ticks;
        powerTicks += other.powerTicks;
        wideTicks += other.wideTicks;
        gamesStarted += other.gamesStarted;
        gamesOver += other.gamesOver;
        highestLevel = highestLevel > other.highestLevel ? highestLevel : other.highestLevel;
        levelsCompleted += other.levelsCompleted;
        mostLives = mostLives > other.mostLives ? mostLives : other.mostLives;
        stopKeys += other.stopKeys;
        blastKeys += other.blastKeys;
        junkKeys += other.junkKeys;
        promptKeysIgnored += other.promptKeysIgnored;
    }
};

// The bot's own random numbers, apart from the game's.
class BotRandom {
public:
    explicit BotRandom(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1p-53 < p; }

private:
    std::uint64_t state_;
};

// The player: a key for every poll, "" for none.
class Bot {
public:
    Bot(const TextScreen& screen, const GameState& s, Display display, std::uint16_t seed)
        : screen_(screen), s_(s), display_(display), random_(seed ^ 0x50A4u) {}

    std::string operator()() {
        const Asked asked = whatIsAsked(screen_, s_.colOffset);
        const bool fresh = asked != lastAsked_;
        lastAsked_ = asked;
        switch (asked) {
            case Asked::ColourQuestion:
                return answer(display_ == Display::Colour ? 'y' : 'n', "YyNn");
            case Asked::MonitorQuestion:
                return answer(display_ == Display::Wide ? 'y' : 'n', "YyNn");
            case Asked::SkillPrompt: {
                const std::string key = answer(static_cast<char>('1' + random_.below(3)), "123Xx");
                if (key.size() == 1 && key[0] >= '1' && key[0] <= '3') startGame();
                return key;
            }
            case Asked::GameOver:
                if (fresh) ++coverage_.gamesOver;
                return answer(kEnter, "\rXx");
            case Asked::Play:
                break;
        }
        return playKey();
    }

    // Called after every tick of play.
    void onTick() {
        ++coverage_.ticks;
        coverage_.powerTicks += s_.powerMode == 1;
        coverage_.wideTicks += s_.colOffset == 20;
        if (s_.level > static_cast<float>(coverage_.highestLevel)) {
            coverage_.highestLevel = static_cast<long>(s_.level);
        }
        if (s_.level > levelOfLastTick_ && levelOfLastTick_ >= 1) ++coverage_.levelsCompleted;
        levelOfLastTick_ = s_.level;
        if (s_.lives > coverage_.mostLives) coverage_.mostLives = s_.lives;
    }

    const Coverage& coverage() const { return coverage_; }

private:
    // Any extended key of a PC keyboard: one of its keys without a character, alone or with
    // Shift, Ctrl or Alt, or Alt with a key of the main block.
    std::string randomExtendedKey() {
        const auto& key = pc::kExtendedKeys[static_cast<std::size_t>(
            random_.below(static_cast<int>(pc::kExtendedKeys.size())))];
        std::uint8_t scan = key.scan[static_cast<std::size_t>(random_.below(4))];
        if (scan == 0) scan = pc::altScanCode(static_cast<char>(33 + random_.below(94)));
        return extendedKey(static_cast<char>(scan != 0 ? scan : pc::kOtherKey));
    }

    // Each game is played in a mood: how often a key is pressed during play, or hunting the
    // soft bricks down so that levels get completed.
    void startGame() {
        ++coverage_.gamesStarted;
        constexpr double kKeyRates[] = {0.02, 0.08, 0.25, 0.6};
        const int mood = random_.below(6);
        hunting_ = mood >= 4;
        keyRate_ = kKeyRates[mood % 4];
    }

    // The answer, or now and then nothing or a key the prompt must ignore.
    std::string answer(char key, std::string_view refused) {
        if (random_.chance(0.3)) {
            ++coverage_.promptKeysIgnored;
            return random_.chance(0.3) ? "" : junkKey(refused);
        }
        if (key >= 'a' && key <= 'z' && random_.chance(0.5)) key = static_cast<char>(key - 32);
        return std::string(1, key);
    }

    std::string junkKey(std::string_view refused) {
        for (;;) {
            const int kind = random_.below(10);
            std::string key;
            if (kind < 5) {
                key = std::string(1, static_cast<char>(1 + random_.below(255)));  // any byte but 0
            } else if (kind < 9) {
                key = randomExtendedKey();
            } else {
                key = std::string(1, kEnter);
            }
            if (key.size() == 1 && refused.find(key[0]) != std::string_view::npos) continue;
            return key;
        }
    }

    std::string playKey() {
        if (hunting_ && !random_.chance(0.05)) return huntKey();
        if (!random_.chance(keyRate_)) return "";
        const int pick = random_.below(100);
        if (pick < 50) {
            const int direction = random_.below(4);
            switch (random_.below(3)) {
                case 0:
                    return extendedKey("HPMK"[direction]);
                case 1:
                    return std::string(1, "HPMK"[direction]);
                default:
                    return std::string(1, "8264"[direction]);
            }
        }
        if (pick < 62) {
            ++coverage_.blastKeys;
            return " ";
        }
        if (pick < 68) {
            ++coverage_.stopKeys;
            return std::string(1, STOP_COMMAND);
        }
        if (pick < 74) return std::string(1, HOLD_COMMAND);
        ++coverage_.junkKeys;
        if (pick < 80) return std::string(1, kEnter);
        return junkKey("");
    }

    struct Step {
        char key;
        std::int16_t heading;
        int rowDelta;
        int columnDelta;
    };
    static constexpr Step kSteps[] = {{'H', HEADING_UP, -1, 0},
                                      {'P', HEADING_DOWN, 1, 0},
                                      {'M', HEADING_RIGHT, 0, 1},
                                      {'K', HEADING_LEFT, 0, -1}};

    Glyph glyphAt(int row, int column) const {
        return screen_.readGlyph(row, column + s_.colOffset);
    }
    bool softBrickAt(int row, int column) const {
        return glyphAt(row, column) == GLYPH_BRICK &&
               screen_.readAttribute(row, column + s_.colOffset) == s_.softColor;
    }
    // The key of a step, in one of the three forms that steer.
    std::string stepKey(const Step& step) {
        switch (random_.below(3)) {
            case 0:
                return extendedKey(step.key);
            case 1:
                return std::string(1, step.key);
            default:
                return std::string(1, "8264"[&step - kSteps]);
        }
    }

    // The step (in the field, onto a cell the player may enter) that ends nearest to or
    // farthest from a cell; nullptr when no step gets nearer (or farther) than staying.
    const Step* stepRelativeTo(int row, int column, bool away) const {
        const auto distance = [&](int r, int c) {
            return std::abs(r - row) + std::abs(c - column);
        };
        const Step* best = nullptr;
        int bestDistance = distance(s_.playerRow, s_.playerCol);
        for (const Step& step : kSteps) {
            const int r = s_.playerRow + step.rowDelta;
            const int c = s_.playerCol + step.columnDelta;
            if (r < kFirstFieldRow || r > kLastFieldRow || c < kFirstFieldColumn ||
                c > kLastFieldColumn || !isPassable(glyphAt(r, c))) {
                continue;
            }
            if (away ? distance(r, c) > bestDistance : distance(r, c) < bestDistance) {
                best = &step;
                bestDistance = distance(r, c);
            }
        }
        return best;
    }

    // Away from a chasing enemy that comes close, after a fleeing one, else towards the nearest
    // soft brick; facing it, a blast.
    std::string huntKey() {
        int nearest = 0;
        int nearestDistance = 1 << 30;
        for (int k = 1; k <= kEnemies; ++k) {
            const int distance =
                std::abs(s_.enemyRow[k] - s_.playerRow) + std::abs(s_.enemyCol[k] - s_.playerCol);
            if (distance < nearestDistance) {
                nearestDistance = distance;
                nearest = k;
            }
        }
        if (nearest != 0 && nearestDistance <= (s_.powerMode == 1 ? 8 : 5)) {
            const bool away = s_.powerMode == 0;
            if (const Step* step =
                    stepRelativeTo(s_.enemyRow[nearest], s_.enemyCol[nearest], away)) {
                return stepKey(*step);
            }
        }
        int bestRow = 0;
        int bestColumn = 0;
        int bestDistance = 1 << 30;
        for (int row = kFirstFieldRow; row <= kLastFieldRow; ++row) {
            for (int column = kFirstFieldColumn; column <= kLastFieldColumn; ++column) {
                const int distance = std::abs(row - s_.playerRow) + std::abs(column - s_.playerCol);
                if (distance < bestDistance && softBrickAt(row, column)) {
                    bestDistance = distance;
                    bestRow = row;
                    bestColumn = column;
                }
            }
        }
        if (bestDistance == 1 << 30) {
            return random_.chance(0.1) ? stepKey(kSteps[random_.below(4)]) : "";
        }
        const int dr = bestRow - s_.playerRow;
        const int dc = bestColumn - s_.playerCol;
        const Step& vertical = kSteps[dr < 0 ? 0 : 1];
        const Step& horizontal = kSteps[dc < 0 ? 3 : 2];
        if (bestDistance == 1) {
            const Step& towards = dr != 0 ? vertical : horizontal;
            if (s_.heading == towards.heading && s_.charges > 0) {
                ++coverage_.blastKeys;
                return " ";
            }
            return stepKey(towards);
        }
        // The longer way first, now and then the other; a step that is blocked gives way.
        const bool rowsFirst = (std::abs(dr) > std::abs(dc)) != random_.chance(0.2);
        const Step* order[] = {rowsFirst ? &vertical : &horizontal,
                               rowsFirst ? &horizontal : &vertical};
        for (const Step* step : order) {
            if ((step == &vertical ? dr : dc) == 0) continue;
            if (isPassable(
                    glyphAt(s_.playerRow + step->rowDelta, s_.playerCol + step->columnDelta))) {
                return stepKey(*step);
            }
        }
        return stepKey(kSteps[random_.below(4)]);
    }

    const TextScreen& screen_;
    const GameState& s_;
    Display display_;
    bool hunting_ = false;
    float levelOfLastTick_ = 0;
    BotRandom random_;
    Asked lastAsked_ = Asked::Play;
    double keyRate_ = 0.25;
    Coverage coverage_;
};

// The outcome of a run: how far it got, and the first broken rule, if any.
struct RunResult {
    long ticks = 0;
    long polls = 0;
    Coverage coverage;
    std::string failure;  // "" when every tick kept the rules
    long failedTick = 0;  // the tick after which the failure was found, counted from 1
    long failedPoll = 0;  // the number of polls made by then
    std::string board;    // rows 1..24 (glyph and attribute) at the end, to compare replays
    bool failed() const { return !failure.empty(); }
};

// Where a run is, kept up to date for a report written while the process dies.
struct RunProgress {
    long ticks = 0;
    long polls = 0;
};

// What ends a run early once a tick has been played; empty for none.
using StopWhen = std::function<bool(const GameState&)>;

namespace detail {

// Unwinds a run the soak has seen enough of.
struct StopRun : std::exception {
    const char* what() const noexcept override { return "the soak stopped the run"; }
};

// A prompt or a stop loop answers within a few polls; this many without a tick is a hang.
inline constexpr long kMostPollsBetweenTicks = 1'000'000;

inline std::string boardPicture(const TextScreen& screen) {
    std::string picture;
    for (int row = 1; row <= kScoreRow; ++row) {
        for (int column = 1; column <= screen.width(); ++column) {
            picture += static_cast<char>(screen.cell(row, column).glyph);
            picture += static_cast<char>(screen.cell(row, column).attribute);
        }
    }
    return picture;
}

// Runs the game until the keyboard, the tick budget, `stopWhen` or a broken rule ends it.
template <typename PollCount>
void runChecked(Game& game, const TextScreen& screen, WorldCheck& check, long tickBudget,
                PollCount polls, Bot* bot, RunProgress* progress, RunResult& result,
                const StopWhen& stopWhen = {}) {
    const auto fail = [&](std::string what) {
        result.failure = std::move(what);
        result.failedTick = result.ticks;
        result.failedPoll = polls();
    };
    game.setTickObserver([&] {
        ++result.ticks;
        if (bot != nullptr) bot->onTick();
        if (progress != nullptr) progress->ticks = result.ticks;
        std::string broken = check.check(game.s, screen);
        if (!broken.empty()) {
            fail(std::move(broken));
            throw StopRun{};
        }
        if (tickBudget > 0 && result.ticks >= tickBudget) throw StopRun{};
        if (stopWhen && stopWhen(game.s)) throw StopRun{};
    });
    try {
        game.run();
        // The bot never answers X, so the run should only end when the soak stops it.
        fail("the program ended at the skill or game-over prompt");
    } catch (const StopRun&) {
    } catch (const InputExhausted&) {
        // A replay that used up its recording.
    } catch (const FatalError& error) {
        fail(std::string("fatal error: ") + error.what());
    } catch (const std::exception& error) {
        fail(std::string("exception: ") + error.what());
    }
    result.polls = polls();
    result.board = boardPicture(screen);
}

}  // namespace detail

// Plays `ticks` ticks (over as many games as they take) with the bot on the given display, or
// fewer when `stopWhen` holds after a tick, writing the run as a demo recording to `recording`.
inline RunResult playSoak(std::uint16_t seed, Display display, long ticks, std::FILE* recording,
                          RunProgress* progress = nullptr, const StopWhen& stopWhen = {}) {
    RunResult result;
    TextScreen screen;
    VirtualPlatform platform;
    platform.setIdlePollLimit(0);
    DemoRecorder recorder(platform, recording);
    recorder.writeHeader(seed, {});
    Console console(screen, recorder, platform);
    HighScoreFile scores;
    Game game(console, scores);
    game.setSeed(seed);
    Bot bot(screen, game.s, display, seed);
    long ticksSeen = 0;
    long pollsAtLastTick = 0;
    platform.setKeySource([&]() -> std::string {
        const long poll = recorder.polls() + 1;
        if (progress != nullptr) progress->polls = poll;
        if (result.ticks != ticksSeen) {
            ticksSeen = result.ticks;
            pollsAtLastTick = poll;
        }
        if (poll - pollsAtLastTick > detail::kMostPollsBetweenTicks) {
            result.failure =
                "no tick in " + std::to_string(detail::kMostPollsBetweenTicks) + " polls";
            result.failedTick = result.ticks;
            result.failedPoll = poll - 1;
            throw detail::StopRun{};
        }
        return bot();
    });
    WorldCheck check(display);
    detail::runChecked(
        game, screen, check, ticks, [&] { return recorder.polls(); }, &bot, progress, result,
        stopWhen);
    recorder.finish(result.failed() ? "error" : "signal 2");
    result.coverage = bot.coverage();
    return result;
}

// Replays a recording, checking the same rules after every tick.
inline RunResult replaySoak(const DemoRecording& demo, std::optional<Display> display) {
    RunResult result;
    TextScreen screen;
    VirtualPlatform platform;
    platform.setIdlePollLimit(0);
    DemoPlayer player(demo, &platform);
    Console console(screen, player, platform);
    HighScoreFile scores(headerOf(demo.highScores));
    Game game(console, scores);
    game.setSeed(demo.seed);
    WorldCheck check(display);
    detail::runChecked(
        game, screen, check, 0, [&] { return player.polls(); }, nullptr, nullptr, result);
    return result;
}

}  // namespace dunvik::soak
