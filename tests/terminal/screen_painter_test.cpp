// The picture the terminal gets: glyphs, looks, blinking, doubling, layout, the 24-row view, the
// note, and the bytes sent, read back through a terminal emulator.
#include "console/terminal/screen_painter.h"

// Before term.h, whose capability macros would rename their fields.
#include <vterm.h>

#include "board/board.h"
#include "game/colour_scheme.h"
//
#include <curses.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "console/palette.h"
#include "console/terminal/cp437.h"
#include "console/web/pixel_painter.h"

#undef lines
#undef columns

namespace dunvik {
namespace {

// The surroundings that tell how many colours a terminal draws, none of them set but those a test
// sets, and all as they were once it is done.
class ColourEnvironment {
public:
    ColourEnvironment() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (const char* value = std::getenv(kNames[i])) saved_[i] = value;
            unsetenv(kNames[i]);
        }
    }
    ~ColourEnvironment() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (saved_[i]) {
                setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    ColourEnvironment(const ColourEnvironment&) = delete;
    ColourEnvironment& operator=(const ColourEnvironment&) = delete;

private:
    static constexpr std::array<const char*, 3> kNames = {"COLORTERM", "STY", "TMUX"};
    std::array<std::optional<std::string>, 3> saved_;
};

// A terminal of a given type and size: the painter writes to a memory file whose bytes go on
// into an emulated terminal, which can then be read cell by cell.
class PainterTest : public ::testing::Test {
protected:
    void TearDown() override {
        painter_.reset();
        if (terminal_ != nullptr) vterm_free(terminal_);
        terminal_ = nullptr;
        if (output_ >= 0) close(output_);
        output_ = -1;
        read_ = 0;
        if (cur_term != nullptr) del_curterm(cur_term);
    }

    // Starts over on another terminal, with a fresh screen.
    void restart(const char* type) {
        TearDown();
        screen_ = TextScreen{};
        start(type);
    }

    void start(const char* type = "xterm-256color", int lines = 25, int columns = 80,
               bool unicode = true) {
        output_ = memfd_create("terminal", 0);
        ASSERT_GE(output_, 0);
        int status = 0;
        ASSERT_EQ(setupterm(type, output_, &status), OK) << type;
        lines_ = lines;
        columns_ = columns;
        terminal_ = vterm_new(lines, columns);
        vterm_set_utf8(terminal_, unicode ? 1 : 0);
        VTermScreen* vscreen = vterm_obtain_screen(terminal_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE) {
                static_cast<PainterTest*>(user)->cursorVisible_ = value->boolean != 0;
            }
            return 1;
        };
        vterm_screen_set_callbacks(vscreen, &callbacks_, this);
        vterm_screen_reset(vscreen, 1);
        ScreenPainter::Setup setup;
        setup.unicode = unicode;
        setup.output = output_;
        setup.size = [this] { return TerminalSize{lines_, columns_}; };
        setup.banner = kBanner;
        setup.cursorHidden = cursorHidden_;
        setup.themeColours = themeColours_;
        painter_ = std::make_unique<ScreenPainter>(screen_, std::move(setup));
    }

    // As the terminal platform does on a resize.
    void resize(int lines, int columns) {
        lines_ = lines;
        columns_ = columns;
        vterm_set_size(terminal_, lines, columns);
        painter_->invalidate();
    }

    ScreenPainter& painter() { return *painter_; }

    // Paints and passes what was sent on to the terminal; what was sent is kept.
    void paint(bool blinkOn = true) {
        painter_->paint(blinkOn);
        pump();
    }
    void pump() {
        const off_t end = lseek(output_, 0, SEEK_END);
        sent_.assign(static_cast<std::size_t>(end - read_), '\0');
        if (!sent_.empty()) {
            ASSERT_EQ(pread(output_, sent_.data(), sent_.size(), read_),
                      static_cast<ssize_t>(sent_.size()));
        }
        read_ = end;
        // The emulated terminal knows no dim: it gets italic, which the game never sends, instead.
        std::string shown = sent_;
        for (std::size_t at = shown.find("\033[2m"); at != std::string::npos;
             at = shown.find("\033[2m", at)) {
            shown[at + 2] = '3';
        }
        vterm_input_write(terminal_, shown.data(), shown.size());
    }

    void put(int row, int column, Glyph glyph, int foreground, int background = 0) {
        screen_.setColour(foreground, background);
        screen_.setCursor(row, column);
        screen_.printText(std::string(1, static_cast<char>(glyph)), false);
    }

    VTermScreenCell cellAt(int y, int x) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(vterm_obtain_screen(terminal_), VTermPos{y, x}, &cell);
        return cell;
    }
    char32_t at(int y, int x) const {
        const char32_t c = cellAt(y, x).chars[0];
        return c == 0 ? U' ' : c;
    }
    // A colour as looks number them: a 24-bit one as the PC colour it is (-99 for any other).
    static std::int16_t colour(const VTermColor& c, bool foreground) {
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
        if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
        for (int pc = 0; pc < 16; ++pc) {
            if (Rgb{c.rgb.red, c.rgb.green, c.rgb.blue} ==
                kPcColours[static_cast<std::size_t>(pc)]) {
                return exactColour(pc);
            }
        }
        return -99;
    }
    // The cell's look as the painter describes looks; blanks by their background alone.
    Look lookAt(int y, int x) const {
        const VTermScreenCell cell = cellAt(y, x);
        Look look{colour(cell.fg, true),     colour(cell.bg, false),  cell.attrs.bold != 0,
                  cell.attrs.underline != 0, cell.attrs.reverse != 0, false,
                  cell.attrs.italic != 0};
        if (at(y, x) == U' ' && !look.underline) {
            return Look{0,   look.reverse ? look.foreground : look.background, false, false, false,
                        true};
        }
        return look;
    }
    static Look blankLook(const Look& look) {
        return Look{0, look.reverse ? look.foreground : look.background, false, false, false, true};
    }

    // Whether line y is a DEC double-width line, which shows only its first half of the cells.
    bool doubleLine(int y) const {
        return vterm_state_get_lineinfo(vterm_obtain_state(terminal_), y)->doublewidth != 0;
    }
    int shownColumns(int y) const { return doubleLine(y) ? columns_ / 2 : columns_; }

    std::string rowText(int y) const {
        std::string text;
        for (int x = 0; x < shownColumns(y); ++x) {
            const char32_t c = at(y, x);
            text += c < 128 ? static_cast<char>(c) : '?';
        }
        const auto end = text.find_last_not_of(' ');
        const auto start = text.find_first_not_of(' ');
        return end == std::string::npos ? "" : text.substr(start, end - start + 1);
    }

    VTermPos cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &pos);
        return pos;
    }

    TextScreen screen_;
    int output_ = -1;
    off_t read_ = 0;
    std::string sent_;  // what the last paint sent
    int lines_ = 25;
    int columns_ = 80;
    VTerm* terminal_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    bool cursorVisible_ = true;
    bool cursorHidden_ = false;  // the painter is told the cursor is hidden already
    bool themeColours_ = false;  // the colour screen in the theme's 16 colours
    ColourEnvironment environment_;
    std::unique_ptr<ScreenPainter> painter_;
};

TEST_F(PainterTest, EveryGlyphIsDrawnInItsUnicodeForm) {
    start();
    screen_.setWidth(80);
    for (int code = 0; code < 256; ++code) put(1 + code / 80, 1 + code % 80, code, 7);
    paint();
    for (int code = 0; code < 256; ++code) {
        const char32_t form = cp437ToUnicode(static_cast<Glyph>(code));
        EXPECT_EQ(at(code / 80, code % 80), code == 0 ? U' ' : form) << code;
    }
}

TEST_F(PainterTest, WithoutUtf8EveryGlyphIsItsAsciiStandIn) {
    start("xterm-256color", 25, 80, false);
    screen_.setWidth(80);
    for (int code = 0; code < 256; ++code) put(1 + code / 80, 1 + code % 80, code, 7);
    paint();
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(at(code / 80, code % 80),
                  static_cast<char32_t>(cp437ToAscii(static_cast<Glyph>(code))))
            << code;
    }
}

struct LookCase {
    Attribute attribute;
    Display display;
    int colours;
    Look look;
    std::int16_t black = -1;  // the colour the PC's black is drawn in
    bool dim = false;         // the terminal has the dim attribute
    PcInks inks = PcInks::kTheme;
};

// Colours -1 are the terminal's own; blanks show only background.
TEST(LookOf, EveryDisplayShowsTheAttributesAsItsMonitorDid) {
    // clang-format off
    const std::vector<LookCase> cases = {
        // Colour: the 16 colours in the terminal's order, bright ones as bold where only 8.
        {0x07, Display::kColour, 256, {7, -1}},
        {0x01, Display::kColour, 256, {4, -1}},
        {0x04, Display::kColour, 16, {1, -1}},
        {0x0E, Display::kColour, 256, {11, -1}},
        {0x09, Display::kColour, 16, {12, -1}},
        {0x1E, Display::kColour, 256, {11, 4}},
        {0x0E, Display::kColour, 8, {3, -1, true}},
        {0x08, Display::kColour, 8, {0, -1, true}},
        {0x0C, Display::kColour, 0, {-1, -1, true, true}},
        {0x70, Display::kColour, 0, {-1, -1, false, false, true}},
        {0x00, Display::kColour, 256, {0, -1, false, false, false, true}},
        // A colour card on a monochrome monitor: a grey of each colour's brightness.
        {0x00, Display::kGreyCard, 256, {16, -1, false, false, false, true}},
        {0x01, Display::kGreyCard, 256, {241}},
        {0x04, Display::kGreyCard, 256, {242}},
        {0x05, Display::kGreyCard, 256, {243}},
        {0x08, Display::kGreyCard, 256, {244}},
        {0x02, Display::kGreyCard, 256, {245}},
        {0x06, Display::kGreyCard, 256, {246}},
        {0x09, Display::kGreyCard, 256, {247}},
        {0x03, Display::kGreyCard, 256, {248}},
        {0x0C, Display::kGreyCard, 256, {249}},
        {0x0D, Display::kGreyCard, 256, {250}},
        {0x07, Display::kGreyCard, 256, {251}},
        {0x0A, Display::kGreyCard, 256, {252}},
        {0x0B, Display::kGreyCard, 256, {253}},
        {0x0E, Display::kGreyCard, 256, {254}},
        {0x0F, Display::kGreyCard, 256, {231}},
        {0x4E, Display::kGreyCard, 256, {254, 242}},
        // ... and with fewer colours, normal and bright white as before.
        {0x0A, Display::kGreyCard, 16, {15, -1}},
        {0x02, Display::kGreyCard, 16, {7, -1}},
        {0x0A, Display::kGreyCard, 8, {7, -1, true}},
        {0x04, Display::kGreyCard, 8, {7, -1}},
        {0x0A, Display::kGreyCard, 0, {-1, -1, true}},
        {0x70, Display::kGreyCard, 16, {7, -1, false, false, true}},
        // A monochrome adapter: normal, intense, underlined blue, reverse, black unseen.
        {0x07, Display::kMonochromeAdapter, 256, {248, -1}},
        {0x02, Display::kMonochromeAdapter, 256, {248, -1}},
        {0x0A, Display::kMonochromeAdapter, 256, {231, -1}},
        {0x0E, Display::kMonochromeAdapter, 16, {15, -1}},
        {0x01, Display::kMonochromeAdapter, 256, {248, -1, false, true}},
        {0x09, Display::kMonochromeAdapter, 256, {231, -1, false, true}},
        {0x09, Display::kMonochromeAdapter, 8, {7, -1, true, true}},
        {0x01, Display::kMonochromeAdapter, 0, {-1, -1, false, true}},
        {0x0C, Display::kMonochromeAdapter, 0, {-1, -1, true}},
        {0x70, Display::kMonochromeAdapter, 256, {248, -1, false, false, true}},
        {0x70, Display::kMonochromeAdapter, 0, {-1, -1, false, false, true}},
        {0x00, Display::kMonochromeAdapter, 256, {7, -1, false, false, false, true}},
        {0x08, Display::kMonochromeAdapter, 256, {15, -1, false, false, false, true}},
        {0x17, Display::kMonochromeAdapter, 256, {248, -1}},
        // Black drawn as a colour of its own, wherever the PC has a black background.
        {0x07, Display::kColour, 256, {7, 0}, 0},
        {0x00, Display::kColour, 256, {0, 0, false, false, false, true}, 0},
        {0x1E, Display::kColour, 256, {11, 4}, 0},
        {0x0E, Display::kColour, 8, {3, 0, true}, 0},
        {0x0C, Display::kColour, 0, {-1, -1, true, true}, 0},
        {0x00, Display::kGreyCard, 256, {16, 0, false, false, false, true}, 0},
        {0x4E, Display::kGreyCard, 256, {254, 242}, 0},
        {0x0A, Display::kGreyCard, 8, {7, 0, true}, 0},
        {0x70, Display::kGreyCard, 16, {7, 0, false, false, true}, 0},
        {0x01, Display::kMonochromeAdapter, 256, {248, 0, false, true}, 0},
        {0x70, Display::kMonochromeAdapter, 256, {248, 0, false, false, true}, 0},
        {0x00, Display::kMonochromeAdapter, 16, {7, 0, false, false, false, true}, 0},
        {0x70, Display::kMonochromeAdapter, 0, {-1, -1, false, false, true}, 0},
        // Where the terminal has dim, normal ink is dim beside intense, which has no grey of
        // its own below 256 colours; a reverse cell and the colour display keep their ink.
        {0x07, Display::kGreyCard, 8, {7, -1, false, false, false, false, true}, -1, true},
        {0x0F, Display::kGreyCard, 8, {7, -1, true}, -1, true},
        {0x02, Display::kGreyCard, 16, {7, 0, false, false, false, false, true}, 0, true},
        {0x0A, Display::kGreyCard, 16, {15, 0}, 0, true},
        {0x07, Display::kMonochromeAdapter, 16, {7, -1, false, false, false, false, true}, -1, true},
        {0x0F, Display::kMonochromeAdapter, 8, {7, -1, true}, -1, true},
        {0x01, Display::kMonochromeAdapter, 8, {7, -1, false, true, false, false, true}, -1, true},
        {0x70, Display::kMonochromeAdapter, 8, {7, -1, false, false, true}, -1, true},
        {0x07, Display::kMonochromeAdapter, 256, {248, -1}, -1, true},
        {0x07, Display::kColour, 8, {7, -1}, -1, true},
        // A terminal without colours shows the colour screen's bright colours bold, its reds
        // underlined and a coloured paper in reverse, whatever the inks asked for ...
        {0x04, Display::kColour, 0, {-1, -1, false, true, false, false, true}, -1, true},
        {0x84, Display::kColour, 0, {-1, -1, false, true}},
        {0x0E, Display::kColour, 0, {-1, -1, true}, -1, true},
        {0x01, Display::kColour, 0, {-1, -1, false, false, false, false, true}, -1, true},
        {0x09, Display::kColour, 0, {-1, -1, true}},
        {0x07, Display::kColour, 0, {-1, -1}},
        {0x1E, Display::kColour, 0, {-1, -1, false, false, true}, 0},
        {0x4E, Display::kColour, 0, {-1, -1, false, false, true}},
        {0x00, Display::kColour, 0, {-1, -1, false, false, false, true}},
        {0x04, Display::kColour, 0, {-1, -1, false, true}, -1, false, PcInks::kExact},
        {0x09, Display::kColour, 0, {-1, -1, true}, -1, false, PcInks::kNearest256},
        // ... and the other displays as the monochrome adapter did.
        {0x04, Display::kGreyCard, 0, {-1, -1, false, false, false, false, true}, -1, true},
        {0x4E, Display::kGreyCard, 0, {-1, -1, true}},
        {0x07, Display::kMonochromeAdapter, 0, {-1, -1}},
        // The PC's own colours: the nearest of the 256, or exactly; black as asked for.
        {0x07, Display::kColour, 256, {248, -1}, -1, false, PcInks::kNearest256},
        {0x1E, Display::kColour, 256, {227, 19}, 16, false, PcInks::kNearest256},
        {0x70, Display::kColour, 256, {16, 248}, 16, false, PcInks::kNearest256},
        {0x00, Display::kColour, 256, {0, 16, false, false, false, true}, 16, false,
         PcInks::kNearest256},
        {0x0C, Display::kColour, 256, {exactColour(12), -1}, -1, false, PcInks::kExact},
        {0x07, Display::kColour, 256, {exactColour(7), 16}, 16, false, PcInks::kExact},
        {0x4E, Display::kColour, 8, {exactColour(14), exactColour(4)}, exactColour(0), false,
         PcInks::kExact},
        {0x70, Display::kColour, 8, {exactColour(0), exactColour(7)}, exactColour(0), false,
         PcInks::kExact},
        // The displays without colour keep their greys and attributes.
        {0x01, Display::kGreyCard, 256, {241}, -1, false, PcInks::kExact},
        {0x0A, Display::kGreyCard, 16, {15, 0}, 0, true, PcInks::kExact},
        {0x09, Display::kMonochromeAdapter, 256, {231, -1, false, true}, -1, false,
         PcInks::kNearest256},
    };
    // clang-format on
    for (const auto& c : cases) {
        const Look look = lookOf(c.attribute, c.display, c.colours, c.black, c.dim, c.inks);
        const auto shown = [](const Look& l) {
            return l.blank
                       ? std::tuple(-1, static_cast<int>(l.background), false, false, false, true,
                                    false)
                       : std::tuple(static_cast<int>(l.foreground), static_cast<int>(l.background),
                                    l.bold, l.underline, l.reverse, false, l.dim);
        };
        EXPECT_EQ(shown(look), shown(c.look))
            << "attribute " << int{c.attribute} << ", display " << static_cast<int>(c.display)
            << ", " << c.colours << " colours, black " << c.black << ", dim " << c.dim << ", inks "
            << static_cast<int>(c.inks);
    }
}

TEST(LookOf, ThePcColoursAreThePagesAndTheNearestOfThe256) {
    struct Case {
        Rgb rgb;
        std::int16_t nearest;  // the 256-colour palette's cube (16-231) or grey ramp (232-255)
    };
    const std::array<Case, 16> cases = {{{{0x00, 0x00, 0x00}, 16},
                                         {{0x00, 0x00, 0xAA}, 19},
                                         {{0x00, 0xAA, 0x00}, 34},
                                         {{0x00, 0xAA, 0xAA}, 37},
                                         {{0xAA, 0x00, 0x00}, 124},
                                         {{0xAA, 0x00, 0xAA}, 127},
                                         {{0xAA, 0x55, 0x00}, 130},
                                         {{0xAA, 0xAA, 0xAA}, 248},
                                         {{0x55, 0x55, 0x55}, 240},
                                         {{0x55, 0x55, 0xFF}, 63},
                                         {{0x55, 0xFF, 0x55}, 83},
                                         {{0x55, 0xFF, 0xFF}, 87},
                                         {{0xFF, 0x55, 0x55}, 203},
                                         {{0xFF, 0x55, 0xFF}, 207},
                                         {{0xFF, 0xFF, 0x55}, 227},
                                         {{0xFF, 0xFF, 0xFF}, 231}}};
    for (int pc = 0; pc < 16; ++pc) {
        SCOPED_TRACE(pc);
        const Case& c = cases[static_cast<std::size_t>(pc)];
        EXPECT_EQ(kPcColours[static_cast<std::size_t>(pc)], c.rgb);
        EXPECT_EQ(nearest256(pc), c.nearest);
        const auto attribute = static_cast<Attribute>(pc);
        EXPECT_EQ(lookOf(attribute, true, 40).ink, rgb(c.rgb.red, c.rgb.green, c.rgb.blue));
        const auto paper = static_cast<Attribute>(15 + 16 * (pc & 7));
        EXPECT_EQ(lookOf(paper, true, 40).paper,
                  rgb(cases[static_cast<std::size_t>(pc & 7)].rgb.red,
                      cases[static_cast<std::size_t>(pc & 7)].rgb.green,
                      cases[static_cast<std::size_t>(pc & 7)].rgb.blue));
        EXPECT_EQ(
            lookOf(attribute, Display::kColour, 256, 16, false, PcInks::kNearest256).foreground,
            c.nearest);
    }
}

TEST(LookOf, WithoutColoursTheColourScreenTellsItsPairsApart) {
    // The pieces the colour screen tells apart by colour alone: the player's face and the
    // enemies' (steady and fleeing), solid bricks and soft ones. On a terminal with dim or
    // without, each pair differs in what the terminal shows.
    const std::vector<std::pair<int, int>> pairs = {
        {kColourScheme.playerColor, kRed},
        {kColourScheme.solidColor, kColourScheme.softColor},
    };
    for (const bool dim : {false, true}) {
        for (const auto& [one, other] : pairs) {
            const Look a = lookOf(static_cast<Attribute>(one), Display::kColour, 0, -1, dim);
            const Look b = lookOf(static_cast<Attribute>(other), Display::kColour, 0, -1, dim);
            EXPECT_FALSE(a.blank);
            EXPECT_FALSE(b.blank);
            // Without dim (a vt100), by bold, underline or reverse.
            EXPECT_TRUE(a.bold != b.bold || a.underline != b.underline || a.reverse != b.reverse)
                << one << " and " << other << ", dim " << dim;
        }
    }
}

TEST(LookOf, TheGreyCardGivesEachColourAGreyOfItsOwnInOrderOfBrightness) {
    // The PC palette's colours from darkest to brightest.
    const std::vector<int> darkToBright = {0, 1, 4, 5, 8, 2, 6, 9, 3, 12, 13, 7, 10, 11, 14, 15};
    const auto level = [](int index) {  // the grey's brightness in the 256-colour palette
        if (index == 16) return 0;
        if (index == 231) return 255;
        return 8 + 10 * (index - 232);
    };
    int previous = -1;
    for (const int colour : darkToBright) {
        const int grey =
            level(lookOf(static_cast<Attribute>(colour), Display::kGreyCard, 256).foreground);
        EXPECT_GT(grey, previous) << colour;
        previous = grey;
    }
}

// The contrast of two greys of the 256-colour palette, as the eye weighs light (WCAG).
double contrast(int level, int other) {
    const auto luminance = [](int grey) {
        const double c = grey / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double a = luminance(level) + 0.05;
    const double b = luminance(other) + 0.05;
    return a > b ? a / b : b / a;
}
// The grey level of a grey of the 256-colour palette.
int paletteGrey(int index) {
    if (index == 16) return 0;
    if (index == 231) return 255;
    EXPECT_GE(index, 232);
    return 8 + 10 * (index - 232);
}

TEST(LookOf, EveryGreyStandsOutFromBlackAndThePageShowsTheGreysTheTerminalDoes) {
    for (int colour = 1; colour < 16; ++colour) {
        SCOPED_TRACE(colour);
        const int grey =
            paletteGrey(lookOf(static_cast<Attribute>(colour), Display::kGreyCard, 256).foreground);
        EXPECT_GE(contrast(grey, 0), 3.0);
        EXPECT_EQ(lookOf(static_cast<Attribute>(colour), false, 40).ink, rgb(grey, grey, grey));
    }
    // The monochrome adapter's normal and intense ink: apart from each other and from black.
    const int normal = paletteGrey(lookOf(0x07, Display::kMonochromeAdapter, 256).foreground);
    const int intense = paletteGrey(lookOf(0x0F, Display::kMonochromeAdapter, 256).foreground);
    EXPECT_GE(contrast(normal, intense), 1.5);
    EXPECT_GE(contrast(normal, 0), 3.0);
    EXPECT_EQ(lookOf(0x07, false, 80).ink, rgb(normal, normal, normal));
    EXPECT_EQ(lookOf(0x0F, false, 80).ink, rgb(intense, intense, intense));
}

TEST_F(PainterTest, PcColoursReachTheTerminalAsItsColours) {
    // Exactly where the terminal says it draws 24-bit colours, else the nearest of the 256, else
    // the theme's 16 (bright ones bold where there are 8).
    struct Case {
        const char* type;
        std::vector<std::pair<const char*, const char*>> environment;
        bool themeColours;
        std::int16_t lightRed;
        std::int16_t blue;
        bool bold;
        std::int16_t black;
        const char* lightRedSgr;
    };
    const std::vector<Case> cases = {
        {"xterm-256color", {}, false, 203, 19, false, 16, "\033[38;5;203m"},
        {"xterm-256color", {}, true, 9, 4, false, 16, "\033[91m"},
        {"tmux-256color", {}, false, 203, 19, false, -1, "\033[38;5;203m"},
        {"xterm-256color",
         {{"COLORTERM", "truecolor"}},
         false,
         exactColour(12),
         exactColour(1),
         false,
         16,
         "\033[38;2;255;85;85m"},
        {"xterm-256color", {{"COLORTERM", "truecolor"}}, true, 9, 4, false, 16, "\033[91m"},
        {"xterm",
         {{"COLORTERM", "24bit"}},
         false,
         exactColour(12),
         exactColour(1),
         false,
         exactColour(0),
         "\033[38;2;255;85;85m"},
        {"xterm-kitty",
         {},
         false,
         exactColour(12),
         exactColour(1),
         false,
         16,
         "\033[38;2;255;85;85m"},
        {"xterm-direct",
         {},
         false,
         exactColour(12),
         exactColour(1),
         false,
         16,
         "\033[38;2;255;85;85m"},
        {"tmux-direct",
         {{"TMUX", "/tmp/tmux-0/default,1,0"}},
         false,
         exactColour(12),
         exactColour(1),
         false,
         -1,
         "\033[38;2;255;85;85m"},
        {"tmux-256color",
         {{"TMUX", "/tmp/tmux-0/default,1,0"}, {"COLORTERM", "truecolor"}},
         false,
         203,
         19,
         false,
         -1,
         "\033[38;5;203m"},
        {"screen-256color",
         {{"STY", "1.pts-0.host"}, {"COLORTERM", "truecolor"}},
         false,
         203,
         19,
         false,
         -1,
         "\033[38;5;203m"},
        {"screen",
         {{"STY", "1.pts-0.host"}, {"COLORTERM", "truecolor"}},
         false,
         1,
         4,
         true,
         -1,
         "\033[31m"},
        {"linux", {}, false, 1, 4, true, 0, "\033[31m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.environment.size()) +
                     (c.themeColours ? " theme" : ""));
        TearDown();
        screen_ = TextScreen{};
        const ColourEnvironment environment;
        for (const auto& [name, value] : c.environment) setenv(name, value, 1);
        themeColours_ = c.themeColours;
        start(c.type);
        screen_.setWidth(80);
        put(3, 3, 'R', 12);
        put(3, 4, 'b', 1);
        put(3, 5, 'Y', 14, 1);
        paint();
        EXPECT_EQ(lookAt(2, 2).foreground, c.lightRed);
        EXPECT_EQ(lookAt(2, 2).bold, c.bold);
        EXPECT_EQ(lookAt(2, 3).foreground, c.blue);
        EXPECT_FALSE(lookAt(2, 3).bold);
        EXPECT_EQ(lookAt(2, 4).background, c.blue);
        EXPECT_EQ(lookAt(2, 2).background, c.black);
        EXPECT_EQ(lookAt(2, 5).background, c.black);
        EXPECT_NE(sent_.find(c.lightRedSgr), std::string::npos);
    }
}

TEST_F(PainterTest, WithoutColoursTheColourScreenUnderlinesTheEnemiesAndShadesBrightBricks) {
    start("vt100");
    screen_.setWidth(40);
    put(10, 10, 2, kColourScheme.playerColor);
    put(10, 12, 2, kRed);
    put(10, 14, 32, kRed);  // a space left in the enemies' colour
    put(10, 16, 219, kColourScheme.solidColor);
    put(10, 18, 219, kColourScheme.softColor);
    paint();
    EXPECT_EQ(at(9, 18), U'\u263B');
    EXPECT_EQ(lookAt(9, 18), (Look{-1, -1}));
    EXPECT_EQ(at(9, 22), U'\u263B');
    EXPECT_EQ(lookAt(9, 22), (Look{-1, -1, false, true}));
    EXPECT_EQ(lookAt(9, 23), blankLook(Look{-1, -1}));  // the filler shows no line
    for (const int x : {26, 27}) EXPECT_EQ(cellAt(9, x).attrs.underline, 0U) << x;
    // Bold does not show on a full block: a bright brick is the dark shade, as wide.
    EXPECT_EQ(at(9, 30), U'\u2588');
    EXPECT_EQ(at(9, 31), U'\u2588');
    EXPECT_EQ(lookAt(9, 30), (Look{-1, -1}));
    EXPECT_EQ(at(9, 34), U'\u2593');
    EXPECT_EQ(at(9, 35), U'\u2593');
    EXPECT_EQ(lookAt(9, 34), (Look{-1, -1, true}));
    EXPECT_NE(sent_.find("\033[4m"), std::string::npos);
    // Without UTF-8 the stand-in '#' shows its bold.
    TearDown();
    screen_ = TextScreen{};
    start("vt100", 25, 80, false);
    screen_.setWidth(40);
    put(10, 18, 219, kColourScheme.softColor);
    paint();
    EXPECT_EQ(at(9, 34), U'#');
    EXPECT_EQ(lookAt(9, 34), (Look{-1, -1, true}));
}

TEST_F(PainterTest, BlinkingCellsVanishTogetherInTheOffPhase) {
    start();
    screen_.setWidth(80);
    put(5, 10, 2, 4 + 16);  // a fleeing enemy: blinking red
    put(5, 20, 2, 7 + 16);  // a blinking player
    put(5, 30, 2, 4);       // a steady enemy
    ScreenPainter& p = painter();
    paint(true);
    EXPECT_TRUE(p.blinking());
    EXPECT_EQ(at(4, 9), U'\u263B');
    EXPECT_EQ(lookAt(4, 9).foreground, 124);
    EXPECT_EQ(at(4, 19), U'\u263B');
    EXPECT_FALSE(p.needsPaint(true));
    EXPECT_TRUE(p.needsPaint(false));

    paint(false);
    for (const int x : {9, 19}) {
        EXPECT_EQ(at(4, x), U' ') << x;
        EXPECT_EQ(cellAt(4, x).attrs.blink, 0U) << x;  // the terminal's own blink is never used
    }
    EXPECT_EQ(at(4, 29), U'\u263B');
    EXPECT_EQ(lookAt(4, 29).foreground, 124);

    paint(true);
    EXPECT_EQ(at(4, 9), U'\u263B');
}

TEST_F(PainterTest, WithoutBlinkingCellsThePhaseChangesNothing) {
    start();
    put(3, 3, 250, 14);
    ScreenPainter& p = painter();
    paint(true);
    EXPECT_FALSE(p.blinking());
    EXPECT_FALSE(p.needsPaint(false));
    put(3, 4, 2, 20);
    EXPECT_TRUE(p.needsPaint(true));
}

TEST(DoubledCell, FillerContinuesLinesAndSolidShapes) {
    struct Case {
        Glyph glyph;
        Glyph left;
        Glyph right;
    };
    const std::vector<Case> cases = {
        {'A', 'A', ' '}, {250, 250, ' '}, {2, 2, ' '},     {32, 32, ' '},
        {176, 176, 176}, {177, 177, 177}, {178, 178, 178}, {219, 219, 219},
        {220, 220, 220}, {223, 223, 223}, {221, 219, ' '}, {222, ' ', 219},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(doubledCell(c.glyph), (DoubledCell{c.left, c.right})) << int{c.glyph};
    }
}

TEST(DoubledCell, EveryBoxPieceIsContinuedByTheLineItRunsOutToTheRightWith) {
    // Box pieces 179..218 by the arm their Unicode name gives them on the right: none ('.'),
    // light ('-') or double ('='); "UP AND RIGHT", "VERTICAL DOUBLE AND RIGHT SINGLE", ...
    const std::string rightArms =
        ".............-----"  // 179-196: │┤╡╢╖╕╣║╗╝╜╛┐ then └┴┬├─
        "-=-======="          // 197-206: ┼╞╟╚╔╩╦╠═╬
        "=-=--==--"           // 207-215: ╧╨╤╥╙╘╒╓╫
        "=.-";                // 216-218: ╪┘┌
    ASSERT_EQ(rightArms.size(), 40U);
    for (int glyph = 179; glyph <= 218; ++glyph) {
        const char arm = rightArms[static_cast<std::size_t>(glyph - 179)];
        const Glyph filler = arm == '-' ? 196 : arm == '=' ? 205 : 32;
        EXPECT_EQ(doubledCell(static_cast<Glyph>(glyph)),
                  (DoubledCell{static_cast<Glyph>(glyph), filler}))
            << glyph;
    }
}

TEST_F(PainterTest, FortyColumnCellsTakeTwoTerminalColumnsInOneColour) {
    start();
    screen_.setWidth(40);
    put(3, 5, 219, 1);
    put(3, 6, 'A', 14);
    put(3, 7, 196, 7);
    put(3, 40, 250, 14);
    paint();
    EXPECT_EQ(at(2, 8), U'\u2588');
    EXPECT_EQ(at(2, 9), U'\u2588');
    EXPECT_EQ(lookAt(2, 9).foreground, 19);
    EXPECT_EQ(at(2, 10), U'A');
    EXPECT_EQ(at(2, 11), U' ');
    EXPECT_EQ(at(2, 12), U'\u2500');
    EXPECT_EQ(at(2, 13), U'\u2500');
    EXPECT_EQ(lookAt(2, 13).foreground, 248);
    EXPECT_EQ(at(2, 78), U'\u00B7');
    EXPECT_EQ(at(2, 79), U' ');
}

TEST_F(PainterTest, ThePictureIsCentredInALargerTerminal) {
    start("xterm-256color", 31, 100);
    screen_.setWidth(80);
    put(1, 1, 'T', 7);
    put(25, 80, 'B', 7);
    paint();
    EXPECT_EQ(at(3, 10), U'T');
    EXPECT_EQ(at(27, 89), U'B');
    EXPECT_EQ(at(0, 0), U' ');
    EXPECT_EQ(at(2, 10), U' ');
}

TEST_F(PainterTest, ASmallTerminalGetsTheSizeItNeedsAndHas) {
    struct Case {
        int lines;
        int columns;
        std::vector<std::string> message;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {20, 60, {"DUNVIK needs a terminal of 80 x 24;", "this one is 60 x 20.", "Please enlarge it."}},
        {30, 74, {"DUNVIK needs a terminal of 80 x 24;", "this one is 74 x 30.", "Please enlarge it."}},
        {24, 79, {"DUNVIK needs a terminal of 80 x 24; this one is 79 x 24. Please enlarge it."}},
        {23, 100, {"DUNVIK needs a terminal of 80 x 24; this one is 100 x 23. Please enlarge it."}},
        {2, 12, {"DUNVIK needs", "this one is"}},  // as much as fits
    };
    // clang-format on
    start();
    put(1, 1, 'G', 7);
    for (const auto& c : cases) {
        resize(c.lines, c.columns);
        ScreenPainter& p = painter();
        EXPECT_TRUE(p.tooSmall());
        ASSERT_TRUE(p.needsPaint(true));
        paint();
        std::vector<std::string> shown;
        for (int y = 0; y < c.lines; ++y) {
            if (!rowText(y).empty()) shown.push_back(rowText(y));
        }
        EXPECT_EQ(shown, c.message) << c.columns << " x " << c.lines;
        EXPECT_FALSE(p.needsPaint(true));
    }
    for (const auto& [lines, columns] :
         std::vector<std::pair<int, int>>{{24, 80}, {25, 80}, {40, 120}}) {
        resize(lines, columns);
        EXPECT_FALSE(painter().tooSmall()) << columns << " x " << lines;
    }
}

TEST_F(PainterTest, ResizingToAnySizeAndBackRestoresThePicture) {
    start();
    screen_.setWidth(40);
    put(1, 1, 'G', 14);
    put(25, 40, 219, 1);
    paint();
    for (const auto& [lines, columns] : std::vector<std::pair<int, int>>{
             {1, 1}, {2, 3}, {1, 200}, {60, 2}, {23, 80}, {25, 80}, {3, 17}, {30, 90}}) {
        resize(lines, columns);
        paint(true);
        put(2, 2, 'x', 7);  // the game goes on while the message shows
        paint(false);
    }
    resize(25, 80);
    paint();
    EXPECT_EQ(at(0, 0), U'G');
    EXPECT_EQ(at(1, 2), U'x');
    EXPECT_EQ(at(24, 78), U'\u2588');
    EXPECT_EQ(at(24, 79), U'\u2588');
    EXPECT_EQ(rowText(12).find("needs"), std::string::npos);
}

// A level much as the game draws it, 20 columns in on the 80-column screen.
void drawLevel(TextScreen& screen) {
    const int offset = screen.width() == 80 ? 20 : 0;
    screen.setColour(7, 0);
    screen.setCursor(1, 1 + offset);
    screen.printText(kBanner, false);
    for (int row = 2; row <= 23; ++row) {
        const bool edge = row == 2 || row == 23;
        screen.setColour(1, 0);
        screen.setCursor(row, 1 + offset);
        screen.printText(std::string(edge ? 40 : 1, static_cast<char>(219)), false);
        if (edge) continue;
        screen.setColour(14, 0);
        screen.printText(std::string(38, static_cast<char>(250)), false);
        screen.setColour(1, 0);
        screen.printText(std::string(1, static_cast<char>(219)), false);
    }
    screen.setColour(14, 0);
    screen.setCursor(24, 1 + offset);
    screen.printText("SCORE 0         \x02\x02       HIGH   0", false);
    screen.setCursor(25, 1 + offset);
    screen.printText("\x05                        TIME  00:00", false);
    screen.setCursorVisible(false);
}

std::size_t occurrences(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos;
         at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}
constexpr std::string_view kDoubleWidth = "\033#6";
constexpr std::string_view kSingleWidth = "\033#5";

TEST_F(PainterTest, OnDoubleWidthLinesEachFortyColumnCellIsOneGlyphTwiceAsWide) {
    start();
    painter().useDoubleWidthLines(true);
    screen_.setWidth(40);
    screen_.setColour(14, 0);
    screen_.setCursor(24, 1);
    screen_.printText("SCORE 0", false);
    put(3, 5, 219, 1);
    put(3, 6, 'A', 14);
    put(3, 7, 196, 7);
    put(3, 40, 250, 14);
    put(10, 10, 2, 7);
    screen_.setCursorVisible(true);
    screen_.setCursor(5, 10);
    paint();
    for (int y = 0; y < 25; ++y) EXPECT_TRUE(doubleLine(y)) << y;
    EXPECT_EQ(rowText(23), "SCORE 0");
    EXPECT_EQ(at(2, 4), U' ');               // a full block fills its cell as a background
    EXPECT_EQ(lookAt(2, 4).background, 19);  // the PC's blue, #0000AA
    EXPECT_EQ(at(2, 5), U'A');
    EXPECT_EQ(at(2, 6), U'\u2500');
    EXPECT_EQ(lookAt(2, 6).foreground, 248);
    EXPECT_EQ(at(2, 7), U' ');
    EXPECT_EQ(at(2, 39), U'\u00B7');
    EXPECT_EQ(at(9, 9), U'\u263B');
    // The cursor counts in double cells there.
    EXPECT_TRUE(cursorVisible_);
    EXPECT_EQ(cursor().row, 4);
    EXPECT_EQ(cursor().col, 9);
    screen_.setCursor(25, 40);
    paint();
    EXPECT_EQ(cursor().row, 24);
    EXPECT_EQ(cursor().col, 39);
}

TEST_F(PainterTest, EachRowIsMadeDoubleWidthOnceAndAgainAfterEveryClear) {
    start();
    painter().useDoubleWidthLines(true);
    drawLevel(screen_);
    put(10, 10, 2, 7);
    paint();
    EXPECT_EQ(occurrences(sent_, kDoubleWidth), 25U);
    EXPECT_EQ(occurrences(sent_, kSingleWidth), 0U);

    for (int step = 0; step < 5; ++step) {
        put(10, 10 + step, 32, 7);
        put(10, 11 + step, 2, 7);
        paint();
        EXPECT_EQ(occurrences(sent_, kDoubleWidth), 0U) << step;
        EXPECT_EQ(at(9, 10 + step), U'\u263B');
        EXPECT_EQ(at(9, 9 + step), U' ');
        // A move, a blank and a face (and its colour, the first time).
        EXPECT_LE(sent_.size(), step == 0 ? 23U : 12U)
            << step << ": " << testing::PrintToString(sent_);
    }

    // The note's rows are single, drawn as without double-width lines; then double again.
    painter().setNote("PAUSED");
    paint();
    EXPECT_EQ(occurrences(sent_, kSingleWidth), 3U);
    EXPECT_EQ(occurrences(sent_, kDoubleWidth), 0U);
    EXPECT_FALSE(doubleLine(12));
    EXPECT_TRUE(doubleLine(10));
    EXPECT_NE(rowText(12).find("PAUSED"), std::string::npos);
    EXPECT_EQ(at(12, 0), U'\u2588');  // the wall at double width, as two cells
    EXPECT_EQ(at(12, 1), U'\u2588');
    painter().setNote("");
    paint();
    EXPECT_EQ(occurrences(sent_, kDoubleWidth), 3U);
    EXPECT_EQ(occurrences(sent_, kSingleWidth), 0U);
    for (int y = 0; y < 25; ++y) EXPECT_TRUE(doubleLine(y)) << y;
    EXPECT_EQ(rowText(12), std::string(38, '?'));
    EXPECT_EQ(lookAt(12, 0).background, 19);
    EXPECT_EQ(lookAt(12, 39).background, 19);

    // Ctrl-L, a resize: every row anew, the picture centred with its rows.
    painter().invalidate();
    paint();
    EXPECT_EQ(occurrences(sent_, kDoubleWidth), 25U);
    resize(31, 103);
    paint();
    EXPECT_EQ(occurrences(sent_, kDoubleWidth), 25U);
    for (int y = 0; y < 31; ++y) EXPECT_EQ(doubleLine(y), y >= 3 && y < 28) << y;
    // 11 columns on the left, rounded down to 10: 5 double cells.
    EXPECT_EQ(at(3 + 9, 5 + 14), U'\u263B');
    EXPECT_EQ(lookAt(3 + 1, 4).background, 16);
    EXPECT_EQ(lookAt(3 + 1, 5).background, 19);
    // The note's rows, single, stand exactly under the others: the wall at column 10 too.
    painter().setNote("PAUSED");
    paint();
    EXPECT_FALSE(doubleLine(3 + 12));
    EXPECT_EQ(at(3 + 12, 9), U' ');
    EXPECT_EQ(at(3 + 12, 10), U'\u2588');
    EXPECT_EQ(at(3 + 12, 11), U'\u2588');
    painter().setNote("");
    paint();

    // The 80-column screen has none. Each row is made single after a clear too: some terminals
    // (mlterm, when the clear erases from the top) keep a line's width through one.
    screen_.setWidth(80);
    drawLevel(screen_);
    painter().invalidate();
    paint();
    for (int y = 0; y < 31; ++y) EXPECT_FALSE(doubleLine(y)) << y;
    EXPECT_EQ(occurrences(sent_, kDoubleWidth), 0U);
    EXPECT_EQ(occurrences(sent_, kSingleWidth), 25U);
    painter().invalidate();
    paint();
    EXPECT_EQ(occurrences(sent_, kSingleWidth), 0U) << "none double since";
}

// Two bricks side by side show no seam: a full block is a background where its colour can be one.
TEST_F(PainterTest, OnDoubleWidthLinesAFullBlockIsABackgroundWhereItsColourCanBeOne) {
    struct Case {
        const char* type;
        int colour;
        bool background;  // else the glyph
        std::int16_t shown;
    };
    const Case cases[] = {
        {"xterm-256color", 1, true, 19},
        {"xterm-256color", 9, true, 63},
        {"xterm-256color", 15, true, 231},
        {"xterm", 1, true, 4},
        {"xterm", 9, false, 4},  // bright as bold: no such background
        {"vt100", 1, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.colour));
        restart(c.type);
        painter().useDoubleWidthLines(true);
        screen_.setWidth(40);
        put(3, 5, 219, c.colour);
        put(3, 6, 219, c.colour + 16);  // blinking
        paint(false);
        EXPECT_TRUE(doubleLine(2));
        EXPECT_EQ(at(2, 4), c.background ? U' ' : U'\u2588');
        EXPECT_EQ(c.background ? lookAt(2, 4).background : lookAt(2, 4).foreground, c.shown);
        EXPECT_EQ(lookAt(2, 5), lookAt(2, 3)) << "blinked off";
        paint(true);
        EXPECT_EQ(lookAt(2, 5), lookAt(2, 4)) << "blinked on";
    }
}

TEST_F(PainterTest, TheEightyColumnScreenIsSentAsOnATerminalWithoutDoubleWidthLines) {
    std::vector<std::string> frames[2];
    for (const bool doubleWidth : {false, true}) {
        restart("xterm-256color");
        painter().useDoubleWidthLines(doubleWidth);
        screen_.setWidth(80);
        drawLevel(screen_);
        paint();
        frames[doubleWidth].push_back(sent_);
        for (int step = 0; step < 3; ++step) {
            put(10, 30 + step, 2, 7);
            paint();
            frames[doubleWidth].push_back(sent_);
        }
        painter().setNote("PAUSED");
        paint();
        frames[doubleWidth].push_back(sent_);
        for (const int columns : {100, 103}) {  // margins even and odd
            resize(31, columns);
            paint();
            frames[doubleWidth].push_back(sent_);
        }
    }
    EXPECT_EQ(frames[0], frames[1]);
}

TEST_F(PainterTest, TheFirstScreenIsClearedOnceAndOnlyItsGlyphsAreSent) {
    start("tmux-256color");
    screen_.setWidth(40);
    screen_.setCursorVisible(false);
    screen_.setColour(10, 0);
    screen_.setCursor(7, 17);
    screen_.printText("DUNVIK", true);
    screen_.setCursor(25, 8);
    screen_.printText("DO YOU WANT COLOR ? (Y/N)", false);
    paint();
    EXPECT_EQ(rowText(6), "D U N V I K");
    EXPECT_EQ(rowText(24), "D O   Y O U   W A N T   C O L O R   ?   ( Y / N )");
    const std::string clear = "\033[H\033[J";
    EXPECT_EQ(sent_.find(clear), sent_.rfind(clear));
    // Two moves, one colour, the glyphs and a space or two: far from 2000 cells.
    EXPECT_LT(sent_.size(), 120U) << sent_.size();
}

// The SGR sequences in bytes sent: how many, and their bytes.
std::pair<std::size_t, std::size_t> sgrsIn(const std::string& bytes) {
    std::size_t count = 0;
    std::size_t size = 0;
    for (std::size_t at = bytes.find("\033["); at != std::string::npos;
         at = bytes.find("\033[", at + 1)) {
        const std::size_t end = bytes.find_first_not_of("0123456789;", at + 2);
        if (end != std::string::npos && bytes[end] == 'm') {
            ++count;
            size += end + 1 - at;
        }
    }
    return {count, size};
}

TEST_F(PainterTest, AStepOfPlaySendsOnlyItsCellsAndKeepsTheColours) {
    // In the theme's colours, the nearest of the 256 and exactly: a step costs the same moves
    // and glyphs in each, and only the colours' own sequences are longer.
    struct Case {
        const char* type;
        const char* colourTerm;
        bool themeColours;
        std::int16_t player;
        std::int16_t enemy;
    };
    for (const Case& c :
         {Case{"tmux-256color", nullptr, true, 7, 1},
          Case{"tmux-256color", nullptr, false, 248, 124},
          Case{"xterm-256color", "truecolor", false, exactColour(7), exactColour(4)}}) {
        SCOPED_TRACE(std::string(c.type) + (c.themeColours ? " theme" : ""));
        TearDown();
        screen_ = TextScreen{};
        themeColours_ = c.themeColours;
        if (c.colourTerm != nullptr) setenv("COLORTERM", c.colourTerm, 1);
        start(c.type);
        drawLevel(screen_);
        put(10, 10, 2, 7);
        put(15, 30, 2, 4);
        ScreenPainter& p = painter();
        paint();
        EXPECT_FALSE(p.needsPaint(true));

        screen_.setCursor(1, 1);  // a change of nothing visible sends nothing
        paint();
        EXPECT_EQ(sent_, "");

        for (int step = 0; step < 5; ++step) {
            put(10, 10 + step, 32, 7);  // the player steps right onto a dot
            put(10, 11 + step, 2, 7);
            put(15, 30 - step, 32, 4);  // an enemy steps left
            put(15, 29 - step, 2, 4);
            paint();
            EXPECT_EQ(at(9, 2 * (11 + step) - 2), U'\u263B');
            EXPECT_EQ(lookAt(9, 2 * (11 + step) - 2).foreground, c.player);
            EXPECT_EQ(at(14, 2 * (29 - step) - 2), U'\u263B');
            EXPECT_EQ(lookAt(14, 2 * (29 - step) - 2).foreground, c.enemy);
            EXPECT_EQ(at(9, 2 * (10 + step) - 2), U' ');
            // No reset at the end of a frame and no colour sent twice: after the first step
            // only the colour the frame starts without.
            EXPECT_EQ(sent_.find("\033[m"), std::string::npos);
            const auto [sgrs, sgrBytes] = sgrsIn(sent_);
            EXPECT_LE(sgrs, step == 0 ? 2U : 1U) << step;
            // 40 bytes with colours of 5 bytes each.
            EXPECT_LE(sent_.size() - sgrBytes + 5 * sgrs, 40U) << step;
        }
    }
}

TEST_F(PainterTest, EachFrameGoesOutInOneWrite) {
    // A packet socket keeps every write apart, so the writes of a frame can be counted.
    start("tmux-256color");
    std::array<int, 2> ends{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends.data()), 0);
    ScreenPainter::Setup setup;
    setup.output = ends[0];
    setup.size = [] { return TerminalSize{25, 80}; };
    ScreenPainter painter(screen_, std::move(setup));
    const auto writes = [&] {
        int count = 0;
        std::array<char, 65536> packet{};
        while (recv(ends[1], packet.data(), packet.size(), MSG_DONTWAIT) > 0) ++count;
        return count;
    };
    drawLevel(screen_);
    painter.paint(true);
    EXPECT_EQ(writes(), 1);  // the whole first screen
    for (int step = 0; step < 3; ++step) {
        put(10, 10 + step, 32, 7);
        put(10, 11 + step, 2, 7);
        put(24, 8, static_cast<Glyph>('1' + step), 14);
        painter.paint(step % 2 == 0);
        EXPECT_EQ(writes(), 1) << step;
    }
    painter.paint(true);  // nothing new: nothing sent
    EXPECT_EQ(writes(), 0);
    close(ends[0]);
    close(ends[1]);
}

// A look as a test states it: ink and paper, and the attributes as letters (b bold, u underline,
// r reverse, d dim). kBlack stands for the colour the terminal type draws the PC's black in.
constexpr std::int16_t kBlack = -3;
Look ink(std::int16_t foreground, std::int16_t background, std::string_view attributes = "") {
    const auto has = [&](char c) { return attributes.find(c) != std::string_view::npos; };
    return Look{foreground, background, has('b'), has('u'), has('r'), false, has('d')};
}
Look blank(std::int16_t background) {
    return Look{0, background, false, false, false, true};
}

TEST_F(PainterTest, EveryTerminalTypeShowsEachFrameExactly) {
    // Random frames of scattered changes in every display, on every terminal type the game
    // supports: after each paint the terminal shows exactly the screen's cells, each in the look
    // stated here for its attribute.
    const std::vector<Attribute> attributes = {0x00, 0x01, 0x04, 0x07, 0x09, 0x0E,
                                               0x0F, 0x1E, 0x4E, 0x70, 0x8C};
    using Looks = std::vector<Look>;  // by attribute, in that order
    const Looks nearest256 = {blank(kBlack),   ink(19, kBlack),  ink(124, kBlack), ink(248, kBlack),
                              ink(63, kBlack), ink(227, kBlack), ink(231, kBlack), ink(227, 19),
                              ink(227, 124),   ink(16, 248),     ink(203, kBlack)};
    const auto e = [](int pc) { return exactColour(pc); };
    const Looks exact = {blank(kBlack),      ink(e(1), kBlack), ink(e(4), kBlack),
                         ink(e(7), kBlack),  ink(e(9), kBlack), ink(e(14), kBlack),
                         ink(e(15), kBlack), ink(e(14), e(1)),  ink(e(14), e(4)),
                         ink(e(0), e(7)),    ink(e(12), kBlack)};
    const Looks colour256 = {blank(kBlack),   ink(4, kBlack),  ink(1, kBlack),  ink(7, kBlack),
                             ink(12, kBlack), ink(11, kBlack), ink(15, kBlack), ink(11, 4),
                             ink(11, 1),      ink(0, 7),       ink(9, kBlack)};
    const Looks grey256 = {blank(kBlack),    ink(241, kBlack), ink(242, kBlack), ink(251, kBlack),
                           ink(247, kBlack), ink(254, kBlack), ink(231, kBlack), ink(254, 241),
                           ink(254, 242),    ink(16, 251),     ink(249, kBlack)};
    const Looks mono256 = {blank(kBlack),         ink(248, kBlack, "u"), ink(248, kBlack),
                           ink(248, kBlack),      ink(231, kBlack, "u"), ink(231, kBlack),
                           ink(231, kBlack),      ink(231, kBlack),      ink(231, kBlack),
                           ink(248, kBlack, "r"), ink(231, kBlack)};
    const Looks colour8 = {blank(kBlack),       ink(4, kBlack),      ink(1, kBlack),
                           ink(7, kBlack),      ink(4, kBlack, "b"), ink(3, kBlack, "b"),
                           ink(7, kBlack, "b"), ink(3, 4, "b"),      ink(3, 1, "b"),
                           ink(0, 7),           ink(1, kBlack, "b")};
    const Looks grey8 = {blank(kBlack),       ink(7, kBlack, "d"), ink(7, kBlack, "d"),
                         ink(7, kBlack, "d"), ink(7, kBlack, "b"), ink(7, kBlack, "b"),
                         ink(7, kBlack, "b"), ink(7, kBlack, "r"), ink(7, kBlack, "r"),
                         ink(7, kBlack, "r"), ink(7, kBlack, "b")};
    const Looks mono8 = {blank(kBlack),       ink(7, kBlack, "ud"), ink(7, kBlack, "d"),
                         ink(7, kBlack, "d"), ink(7, kBlack, "bu"), ink(7, kBlack, "b"),
                         ink(7, kBlack, "b"), ink(7, kBlack, "b"),  ink(7, kBlack, "b"),
                         ink(7, kBlack, "r"), ink(7, kBlack, "b")};
    // No colours, no dim: every display as the monochrome adapter, in the terminal's own ink.
    // The colour screen there: bright colours bold, reds underlined, coloured paper reversed.
    const Looks plainColour = {blank(-1),        ink(-1, -1),      ink(-1, -1, "u"),
                               ink(-1, -1),      ink(-1, -1, "b"), ink(-1, -1, "b"),
                               ink(-1, -1, "b"), ink(-1, -1, "r"), ink(-1, -1, "r"),
                               ink(-1, -1, "r"), ink(-1, -1, "bu")};
    const Looks plain = {blank(-1),         ink(-1, -1, "u"), ink(-1, -1),      ink(-1, -1),
                         ink(-1, -1, "bu"), ink(-1, -1, "b"), ink(-1, -1, "b"), ink(-1, -1, "b"),
                         ink(-1, -1, "b"),  ink(-1, -1, "r"), ink(-1, -1, "b")};
    struct Type {
        const char* name;
        std::int16_t black;  // a colour of its own where a clear fills in the background in force
        std::array<const Looks*, 3> looks;  // colour, no colour, monochrome monitor
        const char* colourTerm = nullptr;
        bool themeColours = false;
        bool colourless = false;  // a bold full block is drawn as the dark shade
    };
    const std::vector<Type> types = {
        {"xterm-256color", 16, {&nearest256, &grey256, &mono256}},
        {"xterm-256color", 16, {&colour256, &grey256, &mono256}, nullptr, true},
        {"xterm-256color", 16, {&exact, &grey256, &mono256}, "truecolor"},
        // An entry of 2^24 colours, numbered by their red, green and blue.
        {"xterm-direct", 16, {&exact, &grey256, &mono256}},
        {"tmux-256color", -1, {&nearest256, &grey256, &mono256}},
        {"tmux", -1, {&colour8, &grey8, &mono8}},
        {"screen", -1, {&colour8, &grey8, &mono8}},
        {"linux", 0, {&colour8, &grey8, &mono8}},
        {"xterm", 0, {&colour8, &grey8, &mono8}},
        {"xterm", e(0), {&exact, &grey8, &mono8}, "truecolor"},
        {"vt100", -1, {&plainColour, &plain, &plain}, nullptr, false, true}};
    for (const Type& type : types) {
        for (const int choice : {0, 1, 2}) {
            SCOPED_TRACE(std::string(type.name) + (type.colourTerm != nullptr ? " 24-bit" : "") +
                         (type.themeColours ? " theme" : "") + " display " +
                         std::to_string(choice));
            if (type.colourTerm != nullptr) {
                setenv("COLORTERM", type.colourTerm, 1);
            } else {
                unsetenv("COLORTERM");
            }
            themeColours_ = type.themeColours;
            restart(type.name);
            screen_.setColourDisplay(choice == 0);
            screen_.setWidth(choice == 2 ? 80 : 40);
            drawLevel(screen_);
            const Looks& looks = *type.looks[static_cast<std::size_t>(choice)];
            const auto expected = [&](Attribute attribute) {
                const auto at = std::find(attributes.begin(), attributes.end(), attribute);
                EXPECT_NE(at, attributes.end()) << int{attribute};
                Look look = looks[static_cast<std::size_t>(at - attributes.begin())];
                if (look.foreground == kBlack) look.foreground = type.black;
                if (look.background == kBlack) look.background = type.black;
                return look;
            };
            std::mt19937 random(7);
            const std::vector<Glyph> glyphs = {32, 250, 2, 219, 140, 4, 22, 'A', 196, 201};
            for (int frame = 0; frame < 40; ++frame) {
                // Now and then a new screen: a cleared one with a line of text, a level.
                if (frame == 20) {
                    screen_.setColour(7, 0);
                    screen_.clearScreen();
                    screen_.setCursor(12, 5);
                    screen_.printText("A NEW SCREEN", false);
                }
                if (frame == 30) drawLevel(screen_);
                const int changes = frame == 0 ? 0 : 1 + static_cast<int>(random() % 30);
                for (int i = 0; i < changes; ++i) {
                    const Attribute attribute = attributes[random() % attributes.size()];
                    screen_.setColour((attribute & 15) + ((attribute & 128) != 0 ? 16 : 0),
                                      (attribute >> 4) & 7);
                    screen_.setCursor(
                        1 + static_cast<int>(random() % 25),
                        1 + static_cast<int>(random() % static_cast<unsigned>(screen_.width())));
                    screen_.printText(
                        std::string(1, static_cast<char>(glyphs[random() % glyphs.size()])), false);
                }
                const bool blinkOn = frame % 3 != 2;
                paint(blinkOn);
                const int scale = 80 / screen_.width();
                for (int row = 1; row <= 25; ++row) {
                    for (int column = 1; column <= screen_.width(); ++column) {
                        const Cell& cell = screen_.cell(row, column);
                        const DoubledCell pair =
                            scale == 2 ? doubledCell(cell.glyph) : DoubledCell{cell.glyph, 32};
                        for (int half = 0; half < scale; ++half) {
                            Glyph glyph = half == 0 ? pair.left : pair.right;
                            Look look = expected(static_cast<Attribute>(cell.attribute));
                            if (type.colourless && glyph == 219 && look.bold) glyph = 178;
                            const bool off = (cell.attribute & 128) != 0 && !blinkOn;
                            const bool hidden = off || look.blank;
                            const bool space = hidden || glyph == 32 || glyph == 0;
                            const int x = (column - 1) * scale + half;
                            const char32_t form = cp437ToUnicode(glyph);
                            ASSERT_EQ(at(row - 1, x), space || form == 0 ? U' ' : form)
                                << "frame " << frame << " at " << row << "," << x;
                            // Only an underlined space shows its ink, and not on the colour
                            // screen, where an underline stands for a colour.
                            const bool line = look.underline && choice != 0;
                            look = hidden || (space && !line) ? blankLook(look) : look;
                            ASSERT_EQ(lookAt(row - 1, x), look)
                                << "frame " << frame << " at " << row << "," << x;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(PainterTest, EveryWayOfMovingTheCursorLandsOnItsCell) {
    // Pairs of cells drawn in one frame, after a first cell that leaves the cursor somewhere:
    // along the row either way, up and down a row, to the line's start, from the last column.
    struct Case {
        int row;
        int column;
    };
    const std::vector<std::vector<Case>> paths = {
        {{5, 10}, {5, 12}},
        {{5, 10}, {5, 3}},
        {{5, 10}, {6, 10}},
        {{6, 10}, {5, 10}},
        {{5, 10}, {6, 1}},
        {{5, 80}, {6, 70}},
        {{5, 80}, {5, 2}},
        {{9, 40}, {1, 1}},
        {{3, 1}, {20, 79}},
        {{25, 79}, {24, 80}},
        {{5, 10}, {7, 9}},
        {{7, 9}, {5, 10}},
        // Far back to the second column from where the last frame left the cursor: a
        // return, then one across.
        {{5, 20}},
        {{5, 2}},
        {{6, 30}},
        {{7, 2}},
    };
    // Each size moves to other terminal cells: what was worked out for one is not for the next.
    const std::vector<std::pair<int, int>> sizes = {{25, 80}, {30, 90}, {25, 80}};
    for (const char* type : {"xterm-256color", "tmux-256color", "screen", "linux", "vt100"}) {
        SCOPED_TRACE(type);
        restart(type);
        screen_.setWidth(80);
        screen_.setCursorVisible(false);
        Glyph glyph = 'a';
        for (const auto& [lines, columns] : sizes) {
            SCOPED_TRACE(std::to_string(lines) + " x " + std::to_string(columns));
            resize(lines, columns);
            paint();
            const int top = (lines - 25) / 2;
            const int left = (columns - 80) / 2;
            for (const auto& path : paths) {
                for (const auto& cell : path) put(cell.row, cell.column, glyph, 7);
                paint();
                for (const auto& cell : path) {
                    EXPECT_EQ(at(top + cell.row - 1, left + cell.column - 1), char32_t{glyph})
                        << cell.row << "," << cell.column;
                }
                glyph = glyph == 'z' ? 'a' : static_cast<Glyph>(glyph + 1);
            }
        }
    }
}

TEST_F(PainterTest, TheCursorStandsOnItsCellWhenShown) {
    start();
    screen_.setWidth(40);
    screen_.setCursorVisible(false);
    paint();
    EXPECT_FALSE(cursorVisible_);

    struct Case {
        int row;
        int column;
        int y;
        int x;
    };
    screen_.setCursorVisible(true);
    for (const Case& c : {Case{1, 1, 0, 0}, Case{5, 10, 4, 18}, Case{25, 40, 24, 78}}) {
        screen_.setCursor(c.row, c.column);
        paint();
        EXPECT_TRUE(cursorVisible_);
        EXPECT_EQ(cursor().row, c.y) << c.row << "," << c.column;
        EXPECT_EQ(cursor().col, c.x) << c.row << "," << c.column;
    }
    // Past the last glyph of a row the cursor waits on the last cell.
    screen_.setCursor(25, 40);
    screen_.printText("A", false);
    paint();
    EXPECT_EQ(cursor().col, 78);

    resize(20, 60);
    paint();
    EXPECT_FALSE(cursorVisible_);  // no cursor over the size message
}

TEST_F(PainterTest, OnTwentyFourLinesTheCursorFollowsTheViewAsItMoves) {
    // A title on row 1 over a blank row 25 keeps row 1 in view; when the title goes and a
    // prompt comes on row 25, the view moves down a row and the cursor stands at the prompt.
    start("xterm-256color", 24, 80);
    screen_.setWidth(40);
    screen_.setColour(7, 0);
    screen_.setCursor(1, 1);
    screen_.printText("CONGRATULATIONS", false);
    screen_.setCursor(12, 1);
    screen_.printText("MIDDLE", false);
    screen_.setCursorVisible(true);
    screen_.setCursor(12, 7);
    paint();
    EXPECT_TRUE(cursorVisible_);
    EXPECT_EQ(cursor().row, 11);

    screen_.setCursor(1, 1);
    screen_.printText(std::string(40, ' '), false);
    screen_.setCursor(25, 1);
    screen_.printText("DO YOU WANT COLOR ? (Y/N)", false);
    paint();
    EXPECT_EQ(rowText(23), "D O   Y O U   W A N T   C O L O R   ?   ( Y / N )");
    EXPECT_TRUE(cursorVisible_);
    EXPECT_EQ(cursor().row, 23);
    EXPECT_EQ(cursor().col, 50);
    EXPECT_FALSE(painter().needsPaint(true));
}

TEST_F(PainterTest, RestoreLeavesTheTerminalInItsOwnLookWithTheCursorShownAtTheBottom) {
    // The last cell drawn is bright, which is bold where the terminal has 8 colours.
    for (const char* type : {"tmux-256color", "xterm-256color", "linux", "vt100"}) {
        SCOPED_TRACE(type);
        restart(type);
        drawLevel(screen_);
        put(5, 5, 'R', 12 + 16, 1);
        paint();
        put(6, 6, 'S', 14);
        paint();
        painter().restore();
        pump();
        EXPECT_TRUE(cursorVisible_);
        EXPECT_EQ(cursor().row, 24);
        EXPECT_EQ(cursor().col, 0);
        vterm_input_write(terminal_, "X", 1);
        EXPECT_EQ(lookAt(24, 0), (Look{-1, -1}));
        EXPECT_TRUE(painter().needsPaint(true));  // after a restore everything is drawn anew
    }
}

// The shell goes on at the bottom line, in single width, on a blank line.
TEST_F(PainterTest, RestoreGivesTheBottomLineBackSingleAndBlank) {
    start();
    painter().useDoubleWidthLines(true);
    drawLevel(screen_);
    paint();
    ASSERT_TRUE(doubleLine(24));
    painter().restore();
    pump();
    EXPECT_FALSE(doubleLine(24));
    EXPECT_EQ(rowText(24), "");
    EXPECT_EQ(cursor().row, 24);
    EXPECT_EQ(cursor().col, 0);
    EXPECT_TRUE(doubleLine(23));  // the rest of the picture stays as it was
    EXPECT_EQ(rowText(23).substr(0, 5), "SCORE");
}

TEST_F(PainterTest, ACursorHiddenBeforeTheFirstPaintStaysHiddenAfterARestoreToo) {
    cursorHidden_ = true;
    start();
    const std::string hide = "\033[?25l";
    vterm_input_write(terminal_, hide.data(), hide.size());  // as the keyboard's set-up does
    drawLevel(screen_);
    paint();
    EXPECT_FALSE(cursorVisible_);
    EXPECT_EQ(sent_.find(hide), std::string::npos);  // not hidden twice
    // A suspend shows it; back in the game, and after a resize, it is hidden again.
    painter().restore();
    pump();
    EXPECT_TRUE(cursorVisible_);
    painter().invalidate();
    paint();
    EXPECT_FALSE(cursorVisible_);
    resize(30, 90);
    paint();
    EXPECT_FALSE(cursorVisible_);
    EXPECT_EQ(at(3, 5), U'\u2588');  // the border, centred
}

TEST_F(PainterTest, BlackIsShownAsBlackWhereAClearFillsTheTerminalWithIt) {
    // On a light-themed terminal the terminal's own background would be white. Only where a
    // clear fills in the background in force is black free to send; elsewhere it stays the
    // terminal's own, and so does the size message, which must be readable in any theme.
    struct Case {
        const char* type;
        std::int16_t black;
    };
    for (const Case& c : {Case{"xterm-256color", 16}, Case{"xterm-kitty", 16}, Case{"linux", 0},
                          Case{"tmux-256color", -1}, Case{"screen", -1}, Case{"vt100", -1}}) {
        SCOPED_TRACE(c.type);
        restart(c.type);
        lines_ = 27;
        columns_ = 90;
        vterm_set_size(terminal_, lines_, columns_);
        drawLevel(screen_);
        put(10, 10, 2, 7, 4);
        paint();
        const Look blank = blankLook(Look{0, c.black});
        for (const auto& [y, x] : std::vector<std::pair<int, int>>{
                 {0, 0}, {26, 89}, {1, 4}, {1, 84}, {25, 80}, {24, 70}}) {
            EXPECT_EQ(lookAt(y, x), blank) << y << "," << x;  // in the view and around it
        }
        // A new screen, drawn over a clear, and a step of play.
        screen_.setColour(7, 0);
        screen_.clearScreen();
        screen_.setCursor(12, 5);
        screen_.printText("A NEW SCREEN", false);
        paint();
        put(12, 5, ' ', 7);
        paint();
        for (const auto& [y, x] :
             std::vector<std::pair<int, int>>{{0, 0}, {12, 13}, {12, 14}, {20, 40}, {26, 89}}) {
            EXPECT_EQ(lookAt(y, x), blank) << y << "," << x;
        }

        resize(20, 60);
        paint();
        EXPECT_EQ(lookAt(0, 0).background, -1);
        const int y = 8;  // the message's first line, "DUNVIK needs ..."
        ASSERT_EQ(rowText(y).substr(0, 6), "DUNVIK");
        EXPECT_EQ(lookAt(y, 12), (Look{-1, -1}));
        EXPECT_EQ(lookAt(y, 18).background, -1);  // the space after it
    }
}

TEST_F(PainterTest, ANoteStandsOverThePictureAndGoesWithoutAMark) {
    start();
    screen_.setWidth(40);
    for (int row = 1; row <= 25; ++row) {
        screen_.setColour(14, 0);
        screen_.setCursor(row, 1);
        screen_.printText(std::string(40, static_cast<char>(250)), false);
    }
    const std::uint64_t version = screen_.version();
    ScreenPainter& p = painter();
    paint();
    std::vector<std::string> before;
    for (int y = 0; y < 25; ++y) before.push_back(rowText(y));

    p.setNote("PAUSED\nPRESS A KEY");
    EXPECT_TRUE(p.needsPaint(true));
    paint();
    // A box of four rows in the middle: its frame, the two lines, its frame.
    EXPECT_NE(rowText(10).find("???????????????"), std::string::npos);
    EXPECT_NE(rowText(11).find("? PAUSED      ?"), std::string::npos) << rowText(11);
    EXPECT_NE(rowText(12).find("? PRESS A KEY ?"), std::string::npos) << rowText(12);
    EXPECT_EQ(at(11, 32), U'\u2502');
    EXPECT_EQ(at(10, 32), U'\u250C');
    EXPECT_EQ(at(13, 46), U'\u2518');
    EXPECT_EQ(rowText(9), before[9]);
    EXPECT_EQ(rowText(14), before[14]);
    EXPECT_EQ(screen_.version(), version);
    EXPECT_EQ(screen_.rowText(12), std::string(40, static_cast<char>(250)));
    EXPECT_FALSE(p.needsPaint(true));

    p.setNote("PAUSED\nPRESS A KEY");  // the same note again changes nothing
    EXPECT_FALSE(p.needsPaint(true));
    p.setNote("");
    EXPECT_TRUE(p.needsPaint(true));
    paint();
    for (int y = 0; y < 25; ++y) EXPECT_EQ(rowText(y), before[static_cast<std::size_t>(y)]) << y;
}

// The pause's pieces look as the board shows them, in every display, and the text screen's cells
// stay as the game wrote them; hidden, the legend leaves one line over the top of the view.
TEST_F(PainterTest, ThePausesPiecesLookAsOnTheBoardOverUnchangedCells) {
    const struct {
        const char* display;
        int width;
        bool colour;
    } cases[] = {{"colour", 40, true}, {"grey card", 40, false}, {"monochrome adapter", 80, false}};
    const std::array<Cell, 5> pieces = {Cell{219, 9}, Cell{219, 1}, Cell{2, 4}, Cell{2, 10},
                                        Cell{250, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        restart("xterm-256color");
        screen_.setWidth(c.width);
        screen_.setColourDisplay(c.colour);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            put(3, 2 + static_cast<int>(i), pieces[i].glyph, pieces[i].attribute);
        }
        ScreenPainter& p = painter();
        paint();
        std::vector<Cell> cells;
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= c.width; ++column) {
                cells.push_back(screen_.cell(row, column));
            }
        }
        const std::uint64_t version = screen_.version();
        std::vector<std::string> before;
        for (int y = 0; y < 25; ++y) before.push_back(rowText(y));

        Note note;
        note.lines.emplace_back();
        for (const Cell& piece : pieces) {
            note.lines[0].push_back(NoteCell{piece.glyph, piece.attribute, true});
            note.lines[0].push_back(NoteCell{});
        }
        p.setNote(note);
        paint();
        // One line in a box of three rows in the middle; its text from column 35.
        const int scale = 80 / c.width;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const int x = 35 + 2 * static_cast<int>(i);
            const int onBoard = (1 + static_cast<int>(i)) * scale;
            EXPECT_EQ(at(12, x), at(2, onBoard)) << i;
            EXPECT_EQ(lookAt(12, x), lookAt(2, onBoard)) << i;
        }

        Note top;
        top.atTop = true;
        top.lines.push_back(NoteLine{NoteCell{'P'}, NoteCell{'A'}});
        p.setNote(top);
        paint();
        EXPECT_EQ(rowText(0), "PA");
        for (int y = 1; y < 25; ++y)
            EXPECT_EQ(rowText(y), before[static_cast<std::size_t>(y)]) << y;

        EXPECT_EQ(screen_.version(), version);
        std::size_t i = 0;
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= c.width; ++column) {
                EXPECT_EQ(screen_.cell(row, column), cells[i++]) << row << "," << column;
            }
        }
    }
}

TEST_F(PainterTest, TwentyFourLinesShowTheRowsThatMatter) {
    struct Case {
        const char* what;
        std::string first;  // row 1
        std::string last;   // row 25
        int firstShown;     // the text row on the terminal's top line
    };
    const std::string banner = "   * * *   D U N V I K   * * *";
    const std::vector<Case> cases = {
        {"play: the banner goes", banner, "TIME  00:01", 2},
        {"the board being built: the banner goes", banner, "", 2},
        {"a prompt on row 25 under a blank row 1", "", "DO YOU WANT COLOR ? (Y/N)", 2},
        {"everything blank", "", "", 2},
        {"a frame on row 1 over a blank row 25", "\xDB\xDB\xDB\xDB", "", 1},
        {"a title on row 1 over a blank row 25", "CONGRATULATIONS", "", 1},
        {"both rows in use", "CONGRATULATIONS", "TIME  00:01", 2},
    };
    start("xterm-256color", 24, 80);
    screen_.setWidth(80);
    for (const auto& c : cases) {
        screen_.clearScreen();
        screen_.setColour(7, 0);
        screen_.setCursor(1, 1);
        screen_.printText(c.first, false);
        screen_.setCursor(12, 1);
        screen_.printText("MIDDLE", false);
        screen_.setCursor(25, 1);
        screen_.printText(c.last, false);
        paint();
        EXPECT_EQ(rowText(12 - c.firstShown), "MIDDLE") << c.what;
        if (c.firstShown == 2) {
            EXPECT_EQ(rowText(23), c.last) << c.what;
        }
    }
}

TEST_F(PainterTest, EveryChangeShowsAsAFullRepaintWouldShowIt) {
    // A painted level, then one change and a paint: the terminal must show what a paint from a
    // cleared terminal shows, or a row the painter passed over has kept stale cells.
    struct Case {
        const char* what;
        int lines;
        std::function<void(TextScreen&, ScreenPainter&, bool& blinkOn)> change;
    };
    const auto text = [](TextScreen& s, int row, int column, const std::string& codes, int colour) {
        s.setColour(colour, 0);
        s.setCursor(row, column);
        s.printText(codes, false);
    };
    const std::vector<Case> cases = {
        {"one cell", 25, [&](TextScreen& s, ScreenPainter&, bool&) { text(s, 10, 7, "\x02", 15); }},
        {"cells on many rows", 25,
         [&](TextScreen& s, ScreenPainter&, bool&) {
             for (int row = 1; row <= 25; row += 3) text(s, row, row, "\x02", 4);
         }},
        {"a line feed then the next row", 25,
         [&](TextScreen& s, ScreenPainter&, bool&) {
             s.setCursor(12, 39);
             s.printText("AB", true);
             s.printText("CD", false);
         }},
        {"the last cell", 25,
         [&](TextScreen& s, ScreenPainter&, bool&) { text(s, 25, 40, "Z", 12); }},
        {"a cell written with what it held", 25,
         [&](TextScreen& s, ScreenPainter&, bool&) { text(s, 5, 5, "\xFA", 14); }},
        {"a clear in black", 25, [&](TextScreen& s, ScreenPainter&, bool&) { s.clearScreen(); }},
        {"a clear in blue", 25,
         [&](TextScreen& s, ScreenPainter&, bool&) {
             s.setColour(7, 1);
             s.clearScreen();
         }},
        {"a new width", 25,
         [&](TextScreen& s, ScreenPainter&, bool&) {
             s.setWidth(80);
             drawLevel(s);
         }},
        {"colour declined", 25,
         [&](TextScreen& s, ScreenPainter&, bool&) { s.setColourDisplay(false); }},
        {"the blink phase turning", 25, [&](TextScreen&, ScreenPainter&, bool& on) { on = false; }},
        {"the phase turning as a blinking cell goes", 25,
         [&](TextScreen& s, ScreenPainter&, bool& on) {
             text(s, 8, 20, "\xFA", 14);
             on = false;
         }},
        {"a note shown", 25,
         [&](TextScreen& s, ScreenPainter& p, bool&) {
             p.setNote("PAUSED");
             text(s, 12, 20, "\x02", 15);
         }},
        {"a note taken away", 25,
         [&](TextScreen& s, ScreenPainter& p, bool&) {
             p.setNote("PAUSED\nPRESS A KEY");
             paint(true);
             text(s, 12, 18, "\x02", 15);
             p.setNote("");
         }},
        {"24 lines: row 1 taken into the view", 24,
         [&](TextScreen& s, ScreenPainter&, bool&) { text(s, 1, 1, "CONGRATULATIONS", 7); }},
        {"24 lines: row 1 changed out of view, then shown", 24,
         [&](TextScreen& s, ScreenPainter&, bool&) {
             text(s, 1, 1, "   * * *   D U N V I K   * * *   ", 7);
             text(s, 1, 36, "XY", 7);
             paint(true);
             text(s, 25, 1, std::string(40, ' '), 7);
         }},
        {"a resize and back", 25,
         [&](TextScreen& s, ScreenPainter& p, bool&) {
             p.invalidate();
             text(s, 3, 3, "\x02", 15);
         }},
    };
    // The cells shown, line by line, each line first with its width (a double-width line shows
    // only the first half of its cells).
    using Picture = std::vector<std::pair<char32_t, Look>>;
    const auto picture = [&] {
        Picture cells;
        for (int y = 0; y < lines_; ++y) {
            cells.emplace_back(doubleLine(y) ? U'2' : U'1', Look{});
            for (int x = 0; x < columns_; ++x) {
                if (x < shownColumns(y)) {
                    cells.emplace_back(at(y, x), lookAt(y, x));
                } else {
                    cells.emplace_back(U'-', Look{});
                }
            }
        }
        return cells;
    };
    struct Terminal {
        const char* type;
        bool unicode;
        bool doubleWidthLines;
    };
    for (const auto& [type, unicode, doubleWidthLines] :
         std::vector<Terminal>{{"xterm-256color", true, false},
                               {"xterm-256color", true, true},
                               {"tmux-256color", true, false},
                               {"linux", true, false},
                               {"vt100", false, false},
                               {"vt100", false, true}}) {
        for (const auto& c : cases) {
            // Then too, going back to the first picture afterwards shows it again.
            for (const bool back : {false, true}) {
                SCOPED_TRACE(std::string(type) + (doubleWidthLines ? " (double width)" : "") +
                             ": " + c.what + (back ? ", and back" : ""));
                TearDown();
                screen_ = TextScreen{};
                start(type, c.lines, 80, unicode);
                painter().useDoubleWidthLines(doubleWidthLines);
                const auto first = [&] {
                    screen_.setColourDisplay(true);
                    screen_.setWidth(40);
                    screen_.setColour(7, 0);
                    screen_.clearScreen();
                    drawLevel(screen_);
                    text(screen_, 1, 1, std::string(40, ' '), 7);  // row 1 out of a 24-row view
                    text(screen_, 6, 9, "\x02", 20);               // blinking
                    text(screen_, 8, 20, "\x02", 20);
                    painter().setNote("");
                };
                first();
                paint(true);
                bool blinkOn = true;
                c.change(screen_, painter(), blinkOn);
                paint(blinkOn);
                if (back) {
                    first();
                    blinkOn = true;
                    paint(blinkOn);
                }
                const Picture shown = picture();
                painter().invalidate();
                paint(blinkOn);
                const Picture whole = picture();
                for (std::size_t i = 0; i < whole.size(); ++i) {
                    // Each line's width, then its cells.
                    const std::size_t y = i / 81;
                    const int x = static_cast<int>(i % 81) - 1;
                    ASSERT_EQ(shown[i].first, whole[i].first) << "at " << y << "," << x;
                    ASSERT_EQ(shown[i].second, whole[i].second) << "at " << y << "," << x;
                }
            }
        }
    }
}

}  // namespace
}  // namespace dunvik
