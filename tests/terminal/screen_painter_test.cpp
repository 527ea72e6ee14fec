// The picture the terminal gets: glyphs, colours, blinking, doubling, layout and what is sent.
#include "console/terminal/screen_painter.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "console/terminal/cp437.h"

namespace dunvik {
namespace {

// A curses screen of a 256-colour terminal writing into a temporary file, so that what is
// drawn can be read back from curses and the bytes sent can be counted.
class PainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the platform runs: a UTF-8 locale, or the glyphs could not be sent.
        savedLocale_ = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "C.UTF-8");
        output_ = std::tmpfile();
        input_ = std::fopen("/dev/null", "r");
        ASSERT_NE(output_, nullptr);
        ASSERT_NE(input_, nullptr);
        terminal_ = newterm("xterm-256color", output_, input_);
        ASSERT_NE(terminal_, nullptr);
        set_term(terminal_);
        resize(25, 80);
    }

    void TearDown() override {
        painter_.reset();
        if (terminal_ != nullptr) {
            endwin();
            delscreen(terminal_);
        }
        if (output_ != nullptr) std::fclose(output_);
        if (input_ != nullptr) std::fclose(input_);
        std::setlocale(LC_ALL, savedLocale_.c_str());
    }

    void resize(int lines, int columns) { resize_term(lines, columns); }

    ScreenPainter& painter(bool unicode = true) {
        if (!painter_) painter_ = std::make_unique<ScreenPainter>(screen_, unicode);
        return *painter_;
    }

    void put(int row, int column, Glyph glyph, int foreground) {
        screen_.setColour(foreground, 0);
        screen_.setCursor(row, column);
        screen_.printText(std::string(1, static_cast<char>(glyph)), false);
    }

    struct Shown {
        wchar_t ch = 0;
        short foreground = -1;
        short background = -1;
        attr_t attrs = 0;
    };

    // The terminal cell at (y, x), from 0.
    static Shown at(int y, int x) {
        cchar_t cell;
        mvwin_wch(stdscr, y, x, &cell);
        wchar_t text[CCHARW_MAX + 1] = {};
        attr_t attrs = 0;
        short pair = 0;
        getcchar(&cell, text, &attrs, &pair, nullptr);
        Shown shown;
        shown.ch = text[0];
        pair_content(pair, &shown.foreground, &shown.background);
        shown.attrs = attrs & (A_BOLD | A_REVERSE | A_BLINK);
        return shown;
    }

    static std::string rowText(int y) {
        std::string text;
        for (int x = 0; x < COLS; ++x) {
            const wchar_t ch = at(y, x).ch;
            text += ch < 128 ? static_cast<char>(ch) : '?';
        }
        const auto end = text.find_last_not_of(' ');
        const auto start = text.find_first_not_of(' ');
        return end == std::string::npos ? "" : text.substr(start, end - start + 1);
    }

    long bytesSent() const {
        std::fflush(output_);
        return static_cast<long>(lseek(fileno(output_), 0, SEEK_END));
    }

    TextScreen screen_;
    std::string savedLocale_;
    FILE* output_ = nullptr;
    FILE* input_ = nullptr;
    SCREEN* terminal_ = nullptr;
    std::unique_ptr<ScreenPainter> painter_;
};

TEST_F(PainterTest, EveryGlyphIsDrawnInItsUnicodeForm) {
    screen_.setWidth(80);
    for (int code = 0; code < 256; ++code) put(1 + code / 80, 1 + code % 80, code, 7);
    painter().paint(true);
    for (int code = 0; code < 256; ++code) {
        const char32_t form = cp437ToUnicode(static_cast<Glyph>(code));
        const wchar_t expected = code == 0 ? L' ' : static_cast<wchar_t>(form);
        EXPECT_EQ(at(code / 80, code % 80).ch, expected) << code;
    }
}

TEST_F(PainterTest, WithoutUtf8EveryGlyphIsItsAsciiStandIn) {
    screen_.setWidth(80);
    for (int code = 0; code < 256; ++code) put(1 + code / 80, 1 + code % 80, code, 7);
    painter(false).paint(true);
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(at(code / 80, code % 80).ch,
                  static_cast<wchar_t>(cp437ToAscii(static_cast<Glyph>(code))))
            << code;
    }
}

TEST_F(PainterTest, PcColoursBecomeTheirCursesColours) {
    // PC order is black, blue, green, cyan, red, magenta, brown, grey; then the bright ones.
    const short expected[16] = {
        COLOR_BLACK,     COLOR_BLUE,        COLOR_GREEN,      COLOR_CYAN,
        COLOR_RED,       COLOR_MAGENTA,     COLOR_YELLOW,     COLOR_WHITE,
        COLOR_BLACK + 8, COLOR_BLUE + 8,    COLOR_GREEN + 8,  COLOR_CYAN + 8,
        COLOR_RED + 8,   COLOR_MAGENTA + 8, COLOR_YELLOW + 8, COLOR_WHITE + 8};
    screen_.setWidth(80);
    for (int colour = 0; colour < 16; ++colour) put(1, 1 + colour, 'X', colour);
    screen_.setColour(14, 1);
    screen_.setCursor(2, 1);
    screen_.printText("B", false);
    painter().paint(true);
    for (int colour = 0; colour < 16; ++colour) {
        const Shown shown = at(0, colour);
        EXPECT_EQ(shown.foreground, expected[colour]) << colour;
        EXPECT_EQ(shown.background, COLOR_BLACK) << colour;
        EXPECT_EQ(shown.attrs, 0U) << colour;  // 16 colours need no bold
    }
    EXPECT_EQ(at(1, 0).foreground, COLOR_YELLOW + 8);
    EXPECT_EQ(at(1, 0).background, COLOR_BLUE);
}

TEST_F(PainterTest, WithoutColourOnlyBrightnessIsShown) {
    struct Case {
        int attribute;
        short foreground;
    };
    // The no-colour roles: light green and yellow bright, green and red normal.
    const std::vector<Case> cases = {
        {10, COLOR_WHITE + 8}, {14, COLOR_WHITE + 8}, {2, COLOR_WHITE},     {4, COLOR_WHITE},
        {7, COLOR_WHITE},      {1, COLOR_WHITE},      {9, COLOR_WHITE + 8}, {15, COLOR_WHITE + 8},
        {8, COLOR_WHITE + 8},  {0, COLOR_BLACK}};
    screen_.setWidth(80);
    screen_.setColourDisplay(false);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        put(1, 1 + static_cast<int>(i), 219, cases[i].attribute);
    }
    painter().paint(true);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Shown shown = at(0, static_cast<int>(i));
        EXPECT_EQ(shown.foreground, cases[i].foreground) << cases[i].attribute;
        EXPECT_EQ(shown.background, COLOR_BLACK) << cases[i].attribute;
    }
}

TEST_F(PainterTest, BlinkingCellsVanishTogetherInTheOffPhase) {
    screen_.setWidth(80);
    put(5, 10, 2, 4 + 16);  // a fleeing enemy: blinking red
    put(5, 20, 2, 7 + 16);  // a blinking player
    put(5, 30, 2, 4);       // a steady enemy
    ScreenPainter& p = painter();
    p.paint(true);
    EXPECT_TRUE(p.blinking());
    EXPECT_EQ(at(4, 9).ch, L'\u263B');
    EXPECT_EQ(at(4, 9).foreground, COLOR_RED);
    EXPECT_EQ(at(4, 19).ch, L'\u263B');
    EXPECT_FALSE(p.needsPaint(true));
    EXPECT_TRUE(p.needsPaint(false));

    p.paint(false);
    for (const int x : {9, 19}) {
        const Shown off = at(4, x);
        EXPECT_EQ(off.ch, L' ') << x;
        EXPECT_EQ(off.foreground, off.background) << x;
        EXPECT_EQ(off.attrs & A_BLINK, 0U) << x;  // the terminal's own blink is never used
    }
    EXPECT_EQ(at(4, 29).ch, L'\u263B');
    EXPECT_EQ(at(4, 29).foreground, COLOR_RED);

    p.paint(true);
    EXPECT_EQ(at(4, 9).ch, L'\u263B');
}

TEST_F(PainterTest, WithoutBlinkingCellsThePhaseChangesNothing) {
    put(3, 3, 250, 14);
    ScreenPainter& p = painter();
    p.paint(true);
    EXPECT_FALSE(p.blinking());
    EXPECT_FALSE(p.needsPaint(false));
    put(3, 4, 2, 20);
    EXPECT_TRUE(p.needsPaint(true));
}

struct DoublingCase {
    Glyph glyph;
    Glyph left;
    Glyph right;
};

TEST(DoubledCell, FillerContinuesLinesAndSolidShapes) {
    const std::vector<DoublingCase> cases = {
        {'A', 'A', ' '}, {250, 250, ' '}, {2, 2, ' '},     {32, 32, ' '},   {196, 196, 196},
        {218, 218, 196}, {192, 192, 196}, {197, 197, 196}, {195, 195, 196}, {215, 215, 196},
        {205, 205, 205}, {201, 201, 205}, {200, 200, 205}, {206, 206, 205}, {216, 216, 205},
        {209, 209, 205}, {179, 179, ' '}, {191, 191, ' '}, {217, 217, ' '}, {180, 180, ' '},
        {187, 187, ' '}, {186, 186, ' '}, {176, 176, 176}, {177, 177, 177}, {178, 178, 178},
        {219, 219, 219}, {220, 220, 220}, {223, 223, 223}, {221, 219, ' '}, {222, ' ', 219},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doubledCell(c.glyph), (DoubledCell{c.left, c.right})) << int{c.glyph};
    }
}

TEST(DoubledCell, EveryBoxPieceThatReachesRightIsContinued) {
    // Each horizontal-reaching piece is continued by a line of its own weight, no other is.
    for (int glyph = 179; glyph <= 218; ++glyph) {
        const Glyph right = doubledCell(static_cast<Glyph>(glyph)).right;
        EXPECT_TRUE(right == ' ' || right == 196 || right == 205) << glyph;
    }
}

TEST_F(PainterTest, FortyColumnCellsTakeTwoTerminalColumnsInOneColour) {
    screen_.setWidth(40);
    put(3, 5, 219, 1);
    put(3, 6, 'A', 14);
    put(3, 7, 196, 7);
    put(3, 40, 250, 14);
    painter().paint(true);
    EXPECT_EQ(at(2, 8).ch, L'\u2588');
    EXPECT_EQ(at(2, 9).ch, L'\u2588');
    EXPECT_EQ(at(2, 9).foreground, COLOR_BLUE);
    EXPECT_EQ(at(2, 10).ch, L'A');
    EXPECT_EQ(at(2, 11).ch, L' ');
    EXPECT_EQ(at(2, 11).foreground, COLOR_YELLOW + 8);
    EXPECT_EQ(at(2, 12).ch, L'\u2500');
    EXPECT_EQ(at(2, 13).ch, L'\u2500');
    EXPECT_EQ(at(2, 78).ch, L'\u00B7');
    EXPECT_EQ(at(2, 79).ch, L' ');
}

TEST_F(PainterTest, ThePictureIsCentredInALargerTerminal) {
    resize(31, 100);
    screen_.setWidth(80);
    put(1, 1, 'T', 7);
    put(25, 80, 'B', 7);
    painter().paint(true);
    EXPECT_EQ(at(3, 10).ch, L'T');
    EXPECT_EQ(at(27, 89).ch, L'B');
    EXPECT_EQ(at(0, 0).ch, L' ');
    EXPECT_EQ(at(2, 10).ch, L' ');
}

struct SmallTerminal {
    int lines;
    int columns;
    std::vector<std::string> message;
};

TEST_F(PainterTest, ASmallTerminalGetsTheSizeItNeedsAndHas) {
    // clang-format off
    const std::vector<SmallTerminal> cases = {
        {20, 60, {"DUNVIK needs a terminal of 80 x 25;", "this one is 60 x 20.", "Please enlarge it."}},
        {30, 74, {"DUNVIK needs a terminal of 80 x 25;", "this one is 74 x 30.", "Please enlarge it."}},
        {25, 79, {"DUNVIK needs a terminal of 80 x 25; this one is 79 x 25. Please enlarge it."}},
        {24, 100, {"DUNVIK needs a terminal of 80 x 25; this one is 100 x 24. Please enlarge it."}},
        {8, 20, {"DUNVIK needs a", "terminal of 80 x 25;", "this one is 20 x 8.", "Please enlarge it."}},
        {4, 12, {"DUNVIK needs", "a terminal", "of 80 x 25;", "this one is"}},  // as much as fits
    };
    // clang-format on
    put(1, 1, 'G', 7);
    for (const auto& c : cases) {
        resize(c.lines, c.columns);
        ScreenPainter& p = painter();
        ASSERT_TRUE(p.needsPaint(true));
        p.paint(true);
        std::vector<std::string> shown;
        for (int y = 0; y < LINES; ++y) {
            if (!rowText(y).empty()) shown.push_back(rowText(y));
        }
        EXPECT_EQ(shown, c.message) << c.columns << " x " << c.lines;
        EXPECT_FALSE(p.needsPaint(true));
    }
}

TEST_F(PainterTest, ResizingToAnySizeAndBackRestoresThePicture) {
    screen_.setWidth(40);
    put(1, 1, 'G', 14);
    put(25, 40, 219, 1);
    ScreenPainter& p = painter();
    p.paint(true);
    for (const auto& [lines, columns] : std::vector<std::pair<int, int>>{
             {1, 1}, {2, 3}, {1, 200}, {60, 2}, {24, 80}, {25, 80}, {3, 17}, {30, 90}}) {
        resize(lines, columns);
        p.paint(true);
        put(2, 2, 'x', 7);  // the game goes on while the message shows
        p.paint(false);
    }
    resize(25, 80);
    p.paint(true);
    EXPECT_EQ(at(0, 0).ch, L'G');
    EXPECT_EQ(at(1, 2).ch, L'x');
    EXPECT_EQ(at(24, 78).ch, L'\u2588');
    EXPECT_EQ(at(24, 79).ch, L'\u2588');
    EXPECT_EQ(rowText(12).find("needs"), std::string::npos);
}

TEST_F(PainterTest, OnlyWhatChangedIsSent) {
    screen_.setWidth(40);
    for (int row = 3; row <= 22; ++row) {
        screen_.setColour(14, 0);
        screen_.setCursor(row, 2);
        screen_.printText(std::string(38, static_cast<char>(250)), false);
    }
    ScreenPainter& p = painter();
    p.paint(true);
    const long firstFrame = bytesSent();
    EXPECT_GT(firstFrame, 1000);

    EXPECT_FALSE(p.needsPaint(true));
    p.paint(true);
    EXPECT_EQ(bytesSent(), firstFrame);

    put(10, 10, 2, 7);  // the player steps onto a dot
    put(10, 9, 32, 7);
    EXPECT_TRUE(p.needsPaint(true));
    p.paint(true);
    const long step = bytesSent() - firstFrame;
    EXPECT_GT(step, 0);
    // A cursor move, a colour, four terminal cells and the reset ncurses ends each update with.
    EXPECT_LT(step, 100);
}

TEST_F(PainterTest, TheCursorStandsOnItsCellWhenShown) {
    screen_.setWidth(40);
    ScreenPainter& p = painter();
    screen_.setCursorVisible(false);
    p.paint(true);
    EXPECT_TRUE(is_leaveok(stdscr));

    struct Case {
        int row;
        int column;
        int y;
        int x;
    };
    screen_.setCursorVisible(true);
    for (const Case& c : {Case{1, 1, 0, 0}, Case{5, 10, 4, 18}, Case{25, 40, 24, 78}}) {
        screen_.setCursor(c.row, c.column);
        p.paint(true);
        EXPECT_FALSE(is_leaveok(stdscr));
        EXPECT_EQ(getcury(stdscr), c.y) << c.row << "," << c.column;
        EXPECT_EQ(getcurx(stdscr), c.x) << c.row << "," << c.column;
    }
    // Past the last glyph of a row the cursor waits on the last cell.
    screen_.setCursor(25, 40);
    screen_.printText("A", false);
    p.paint(true);
    EXPECT_EQ(getcurx(stdscr), 78);

    resize(20, 60);
    p.paint(true);
    EXPECT_TRUE(is_leaveok(stdscr));  // no cursor over the size message
}

TEST_F(PainterTest, ANoteStandsOverThePictureAndGoesWithoutAMark) {
    screen_.setWidth(40);
    for (int row = 1; row <= 25; ++row) {
        screen_.setColour(14, 0);
        screen_.setCursor(row, 1);
        screen_.printText(std::string(40, static_cast<char>(250)), false);
    }
    const std::uint64_t version = screen_.version();
    ScreenPainter& p = painter();
    p.paint(true);
    std::vector<std::string> before;
    for (int y = 0; y < 25; ++y) before.push_back(rowText(y));

    p.setNote("PAUSED\nPRESS A KEY");
    EXPECT_TRUE(p.needsPaint(true));
    p.paint(true);
    // A box of four rows in the middle: its frame, the two lines, its frame.
    EXPECT_NE(rowText(10).find("?????????????"), std::string::npos);
    EXPECT_NE(rowText(11).find("? PAUSED      ?"), std::string::npos) << rowText(11);
    EXPECT_NE(rowText(12).find("? PRESS A KEY ?"), std::string::npos) << rowText(12);
    EXPECT_EQ(at(11, 32).ch, L'\u2502');
    EXPECT_EQ(at(10, 32).ch, L'\u250C');
    EXPECT_EQ(at(13, 46).ch, L'\u2518');
    EXPECT_EQ(rowText(9), before[9]);
    EXPECT_EQ(rowText(14), before[14]);
    EXPECT_EQ(screen_.version(), version);
    EXPECT_EQ(screen_.rowText(12), std::string(40, static_cast<char>(250)));
    EXPECT_FALSE(p.needsPaint(true));

    p.setNote("PAUSED\nPRESS A KEY");  // the same note again changes nothing
    EXPECT_FALSE(p.needsPaint(true));
    p.setNote("");
    EXPECT_TRUE(p.needsPaint(true));
    p.paint(true);
    for (int y = 0; y < 25; ++y) EXPECT_EQ(rowText(y), before[static_cast<std::size_t>(y)]) << y;
}

TEST_F(PainterTest, TooSmallFollowsTheTerminalSize) {
    ScreenPainter& p = painter();
    for (const auto& [lines, columns, small] : std::vector<std::tuple<int, int, bool>>{
             {25, 80, false}, {40, 120, false}, {25, 79, true}, {10, 20, true}, {30, 60, true}}) {
        resize(lines, columns);
        EXPECT_EQ(p.tooSmall(), small) << columns << " x " << lines;
    }
}

}  // namespace
}  // namespace dunvik
