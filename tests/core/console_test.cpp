// The console services the game relies on: screen read-back, numbers, keys, clock, random.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "console/console.h"
#include "console/virtual_platform.h"

namespace dunvik {
namespace {

// Checks the console layer against a virtual platform, so that keys and time come from the test
// and nothing depends on a real terminal or clock. The fixture tests write through con and read
// the result back from con or from screen, which see the same cells. The platform is handed to the
// console twice, once as keyboard and once as clock, and con is declared last because it is built
// from the two members before it. Number formatting, rounding and random draws are tested on their
// own, without a console.
struct ConsoleFixture : ::testing::Test {
    TextScreen screen;
    VirtualPlatform platform;
    Console con{screen, platform, platform};
};

// Off-screen cursor positions and colours out of range are the caller's fault: development and
// sanitizer builds stop at once, a player's build ignores them.
TEST(TextScreenDeathTest, OffTheScreenOrOutOfRangeStopsADevelopmentBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are compiled out of this build";
#else
    // The threadsafe style runs the test binary afresh for the child process instead of only
    // forking, so the child does not inherit a half-copied threaded state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        void (*fault)(TextScreen&);
    } cases[] = {
        {"row 0", [](TextScreen& s) { s.setCursor(0, 1); }},
        {"row 26", [](TextScreen& s) { s.setCursor(26, 1); }},
        {"column 41 of 40", [](TextScreen& s) { s.setCursor(1, 41); }},
        {"foreground 32", [](TextScreen& s) { s.setColour(32); }},
        {"foreground -1", [](TextScreen& s) { s.setColour(-1); }},
        {"background 8", [](TextScreen& s) { s.setColour(7, 8); }},
        {"cell of row 26", [](TextScreen& s) { (void)s.cell(26, 1); }},
        {"cell of column 41 of 40", [](TextScreen& s) { (void)s.cell(1, 41); }},
    };
    for (const auto& c : cases) {
        TextScreen screen;
        EXPECT_DEATH(c.fault(screen), "Assertion") << c.name;
    }
    // The edges themselves are fine.
    TextScreen screen;
    // A new screen is 40 columns wide, so column 80 becomes legal only after this call.
    screen.setWidth(80);
    screen.setCursor(25, 80);
    screen.setColour(31, 7);
    EXPECT_EQ(screen.cell(25, 80).glyph, 32);
#endif
}

// A number that is not negative gets a space where the minus sign would stand, and a space follows
// either kind. Seven significant digits are kept: 9999999 still prints whole, while 12345678 needs
// eight and becomes 1.234568E+07. Negative zero prints without a sign.
TEST(NumberFormat, PrintsLikeTheOldScreen) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, " 0 "},
        {1.0f, " 1 "},
        {1000.0f, " 1000 "},
        {-5.0f, "-5 "},
        {9999999.0f, " 9999999 "},
        {10000000.0f, " 1E+07 "},
        {12345678.0f, " 1.234568E+07 "},
        {16777216.0f, " 1.677722E+07 "},
        {0.5f, " .5 "},
        {1234.5f, " 1234.5 "},
        {-0.0f, " 0 "},
        {123456789.0f, " 1.234568E+08 "},
    };
    for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
}

// Foregrounds 16 to 31 are the first sixteen with blinking: 20 is 4 + 16 and reads back as 4 + 128
// = 132, and 31 reads back as 15 + 128 = 143.
TEST_F(ConsoleFixture, CellsReadBackAsWrittenWithBlinkAddingTheHighBit) {
    con.setWidth(40);
    const struct {
        int colour;
        Attribute attribute;
    } cases[] = {{4, 4}, {20, 132}, {7, 7}, {23, 135}, {14, 14}, {31, 143}, {0, 0}};
    int column = 1;
    for (const auto& c : cases) {
        con.setColour(c.colour, 0);
        con.setCursor(5, column);
        con.printText("\x02", true);
        EXPECT_EQ(con.readGlyph(5, column), 2);
        EXPECT_EQ(con.readAttribute(5, column), c.attribute) << "colour " << c.colour;
        ++column;
    }
}

TEST_F(ConsoleFixture, OmittedColourOrCursorValueStays) {
    con.setColour(12, 0);
    con.setColour(std::nullopt, 0);
    con.setCursor(3, 9);
    con.setCursor(std::nullopt, 4);
    con.printText("A", false);
    EXPECT_EQ(con.readGlyph(3, 4), 'A');
    EXPECT_EQ(con.readAttribute(3, 4), 12);
}

TEST_F(ConsoleFixture, LineFeedGoesToColumnOneOfTheNextRowAndTheScreenNeverScrolls) {
    con.setCursor(10, 20);
    con.printText("ab", true);
    EXPECT_EQ(screen.cursorRow(), 11);
    EXPECT_EQ(screen.cursorColumn(), 1);
    con.setCursor(1, 1);
    con.printText("top", false);
    con.setCursor(25, 1);
    con.printText("bottom", true);
    EXPECT_EQ(screen.cursorRow(), 25);
    EXPECT_EQ(con.readGlyph(1, 1), 't');
}

TEST_F(ConsoleFixture, WritesPastTheLastColumnAreDroppedWithoutShiftingAnything) {
    con.setWidth(40);
    con.setCursor(24, 35);
    con.printText(" 1.234568E+07 ", false);
    // From column 35 of 40 there is room for six characters; substr counts from 0, hence 34. The
    // other eight must not wrap on to row 25.
    EXPECT_EQ(screen.rowText(24).substr(34), " 1.234");
    EXPECT_EQ(con.readGlyph(25, 1), ' ');
    con.setWidth(80);
    con.setCursor(25, 75);
    con.printText("0123456789", false);
    EXPECT_EQ(screen.rowText(25).substr(74), "012345");
}

TEST_F(ConsoleFixture, NewWidthClearsAndHomesButTheSameWidthChangesNothing) {
    con.setWidth(40);
    con.setCursor(10, 7);
    con.printText("kept", false);
    con.setWidth(40);
    EXPECT_EQ(con.readGlyph(10, 7), 'k');
    con.setWidth(80);
    EXPECT_EQ(con.readGlyph(10, 7), ' ');
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), 1);
    EXPECT_EQ(screen.width(), 80);
}

TEST_F(ConsoleFixture, ClearScreenUsesTheColoursInForce) {
    con.setColour(14, 1);
    con.clearScreen();
    // The background sits above the four foreground bits: 14 + 1 * 16 = 30.
    EXPECT_EQ(con.readAttribute(25, 40), 14 + 16);
    EXPECT_EQ(con.readGlyph(25, 40), ' ');
}

TEST_F(ConsoleFixture, KeysComeOnePerPollInTheOrderTyped) {
    platform.typeKeys({"a", extendedKey(scan::kUp), "\r"});
    for (int i = 0; i < 20; ++i) platform.typeText("z");
    EXPECT_EQ(con.pollKey(), "a");
    const std::string up = con.pollKey();
    // The zero byte counts as part of the key, so the length is checked before either byte is
    // read.
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0], '\0');
    EXPECT_EQ(up[1], 'H');
    EXPECT_EQ(con.pollKey(), "\r");
    int zs = 0;
    while (con.pollKey() == "z") ++zs;
    EXPECT_EQ(zs, 20);
    EXPECT_EQ(con.pollKey(), "");
}

TEST_F(ConsoleFixture, ClockShowsTimeOfDayUntilResetThenElapsedRoundedToTheSecond) {
    platform.setTimeOfDaySeconds(13 * 3600 + 5 * 60 + 42);
    EXPECT_EQ(con.clockText(), "13:05:42");
    con.resetClock();
    EXPECT_EQ(con.clockText(), "00:00:00");
    const struct {
        long long ms;
        const char* text;
    } cases[] = {{499, "00:00:00"},
                 {500, "00:00:01"},
                 {61'499, "00:01:01"},
                 {3'599'500, "01:00:00"},
                 {3'725'000, "01:02:05"}};
    // Taken once, right after the reset, so each case is measured from the reset and not from the
    // case before. Rounding carries upward: 3599.5 s becomes 3600 s and shows 01:00:00.
    Nanoseconds at = platform.now();
    for (const auto& c : cases) {
        platform.waitUntil(at + std::chrono::milliseconds(c.ms));
        EXPECT_EQ(con.clockText(), c.text) << c.ms;
    }
}

TEST(Rounding, HalvesAwayFromZeroAndFloorDown) {
    const struct {
        float x;
        int rounded;
        int floored;
    } cases[] = {{2.5f, 3, 2},
                 {-2.5f, -3, -3},
                 {2.4999f, 2, 2},
                 {0.5f, 1, 0},
                 {-0.5f, -1, -1},
                 {37.5f, 38, 37},
                 {3.0f, 3, 3},
                 {-0.1f, 0, -1},
                 {0.49999997f, 0, 0},  // the float just below a half: adding 0.5 would give 1
                 {-0.49999997f, 0, -1},
                 {8388609.0f, 8388609, 8388609},  // past 2^23 every float is whole
                 {16777215.0f, 16777215, 16777215},
                 {-1.0e9f, -1000000000, -1000000000}};
    for (const auto& c : cases) {
        EXPECT_EQ(roundToInt(c.x), c.rounded) << c.x;
        EXPECT_EQ(floorToInt(c.x), c.floored) << c.x;
    }
    // And as the standard library rounds, over floats of every size the game could meet.
    std::uint32_t bits = 12345;
    for (int i = 0; i < 200'000; ++i) {
        bits = bits * 1664525u + 1013904223u;
        float x = 0;
        // The sign and the 23 fraction bits are kept and the exponent field is replaced by 100 to
        // 163, which is 2^-27 to 2^36 once the bias of 127 is taken off. That rules out NaN,
        // infinity and denormals.
        const std::uint32_t pattern = (bits & 0x807FFFFFu) | ((bits >> 8 & 0x3Fu) + 100u) << 23;
        std::memcpy(&x, &pattern, sizeof x);  // |x| from 2^-27 up, to 2^31
        // From 2^31 up the value does not fit an int, and converting it would be undefined
        // behaviour.
        if (std::fabs(x) >= 2147483648.0f) continue;
        ASSERT_EQ(roundToInt(x), static_cast<int>(std::round(x))) << x;
    }
}

TEST(RandomNumbers, SameSeedSameSequenceAndValuesStayBelowOne) {
    Random a;
    Random b;
    a.seedRandom(59);
    b.seedRandom(59);
    float lowest = 1;
    float highest = 0;
    for (int i = 0; i < 100000; ++i) {
        const float x = a.randomUnit();
        ASSERT_EQ(x, b.randomUnit());
        ASSERT_GE(x, 0.0f);
        ASSERT_LT(x, 1.0f);
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
    }
    EXPECT_LT(lowest, 0.001f);
    EXPECT_GT(highest, 0.999f);
    // Another seed must give another sequence; a few chance matches in 100 draws are tolerated.
    b.seedRandom(58);
    a.seedRandom(59);
    int same = 0;
    for (int i = 0; i < 100; ++i) same += a.randomUnit() == b.randomUnit();
    EXPECT_LT(same, 5);
}

TEST(RandomNumbers, RoundedDrawsGiveHalfWeightToTheEnds) {
    // roundToInt(x * 35 + 3): 3 and 38 half as likely as each inner value.
    Random r;
    r.seedRandom(7);
    std::array<int, 40> counts{};
    const int draws = 720000;
    // The sum lies between 3 and 38, so 3 takes only 3 to 3.5 and 38 only 37.5 to 38, while 4
    // takes the full 3.5 to 4.5. Slots 2 and 39 are there to show a draw that strays.
    for (int i = 0; i < draws; ++i) ++counts[roundToInt(r.randomUnit() * 35 + 3)];
    const double inner = draws / 35.0;
    // 720000 / 35 is about 20571, so the margin is about 1029 draws either way; the two ends are
    // expected near 10286.
    for (int v = 4; v <= 37; ++v) EXPECT_NEAR(counts[v], inner, inner * 0.05) << v;
    EXPECT_NEAR(counts[3], inner / 2, inner * 0.05);
    EXPECT_NEAR(counts[38], inner / 2, inner * 0.05);
    EXPECT_EQ(counts[2] + counts[39], 0);
}

}  // namespace
}  // namespace dunvik
