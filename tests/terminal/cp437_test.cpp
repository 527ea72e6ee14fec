// The code page 437 forms the terminal draws, and the ASCII stand-ins.
#include "console/terminal/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cuchar>
#include <string>
#include <string_view>

#include <map>
#include <set>
#include <vector>

namespace dunvik {
namespace {

TEST(Cp437, EveryGlyphComesBackFromItsUnicodeForm) {
    std::map<char32_t, int> seen;
    for (int code = 0; code < 256; ++code) {
        const char32_t form = cp437ToUnicode(static_cast<Glyph>(code));
        // emplace leaves the map alone when the form is already there, so fresh turns false and
        // it->second names the earlier code.
        const auto [it, fresh] = seen.emplace(form, code);
        EXPECT_TRUE(fresh) << code << " shares its form with " << it->second;
        // The result is an optional, so a form with no way back fails here just as a wrong glyph
        // does.
        ASSERT_EQ(unicodeToCp437(form), static_cast<Glyph>(code)) << code;
    }
}

TEST(Cp437, AsciiIsItself) {
    // Stops at 126: code 127 is drawn as U+2302, not as the ASCII control character.
    for (int code = 32; code < 127; ++code) {
        EXPECT_EQ(cp437ToUnicode(static_cast<Glyph>(code)), static_cast<char32_t>(code));
        EXPECT_EQ(cp437ToAscii(static_cast<Glyph>(code)), static_cast<char>(code));
    }
}

struct GameGlyph {
    Glyph code;
    char32_t form;
};

// Two glyphs swapped in both directions would still pass the round trip above; these fixed pairs
// catch that.
TEST(Cp437, GameGlyphsHaveTheirPcShapes) {
    const std::vector<GameGlyph> glyphs = {
        {2, U'\u263B'},   {4, U'\u2666'},   {5, U'\u2663'},   {22, U'\u25AC'},  {24, U'\u2191'},
        {25, U'\u2193'},  {26, U'\u2192'},  {27, U'\u2190'},  {140, U'\u00EE'}, {179, U'\u2502'},
        {196, U'\u2500'}, {205, U'\u2550'}, {218, U'\u250C'}, {219, U'\u2588'}, {250, U'\u00B7'},
        {1, U'\u263A'},   {127, U'\u2302'}, {176, U'\u2591'}, {254, U'\u25A0'}, {255, U'\u00A0'},
    };
    for (const auto& glyph : glyphs) {
        EXPECT_EQ(cp437ToUnicode(glyph.code), glyph.form) << int{glyph.code};
    }
}

TEST(Cp437, TheUtf8FormsDecodeToTheUnicodeForms) {
    // Decoded by the C library in a UTF-8 locale; glyph 0 goes out as a space.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // The old name was copied into a string first, because this call may overwrite the buffer
    // setlocale returned.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    for (int code = 0; code < 256; ++code) {
        const std::string_view bytes = cp437ToUtf8(static_cast<Glyph>(code));
        std::mbstate_t state{};
        char32_t decoded = 0;
        // Errors and unfinished sequences come back as huge values, and a NUL as 0, so used equals
        // the size only for exactly one whole character.
        const std::size_t used = std::mbrtoc32(&decoded, bytes.data(), bytes.size(), &state);
        EXPECT_EQ(used, bytes.size()) << code;
        EXPECT_EQ(decoded, code == 0 ? U' ' : cp437ToUnicode(static_cast<Glyph>(code))) << code;
    }
    // U+263B is 0010 011000 111011 in bits; behind the UTF-8 prefixes these give E2 98 BB.
    EXPECT_EQ(cp437ToUtf8(2), "\xE2\x98\xBB");
    EXPECT_EQ(cp437ToUtf8(250), "\xC2\xB7");
    // The locale belongs to the whole process, so later tests would inherit this one.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoGlyph) {
    // U+2501 is the neighbour of U+2500, which is glyph 196; 0x110000 is one past the last Unicode
    // code point.
    for (const char32_t c : {U'\u20AC', U'\u0100', U'\u2501', U'\U0001F600', char32_t{0x110000}}) {
        EXPECT_FALSE(unicodeToCp437(c).has_value()) << static_cast<unsigned>(c);
    }
}

TEST(Cp437Ascii, EveryStandInIsPrintable) {
    for (int code = 0; code < 256; ++code) {
        const char c = cp437ToAscii(static_cast<Glyph>(code));
        // Where char is signed, a byte above 127 is negative and fails here; where it is unsigned,
        // it fails the upper bound.
        EXPECT_GE(c, ' ') << code;
        EXPECT_LE(c, '~') << code;
    }
    EXPECT_EQ(cp437ToAscii(0), ' ');
    EXPECT_EQ(cp437ToAscii(255), ' ');
}

// The things on the board, and the blast's "*", must stay apart from one another and from
// everything else the game draws, or a player could not tell a pill from a spark.
TEST(Cp437Ascii, TheWorldsGlyphsCannotBeMistaken) {
    const std::vector<Glyph> world = {32, 250, 140, 22, 4, 2, 219, 5, '*'};
    std::set<char> worldStandIns;
    for (const Glyph glyph : world) {
        // insert reports false when an earlier glyph already took the same character.
        EXPECT_TRUE(worldStandIns.insert(cp437ToAscii(glyph)).second) << int{glyph};
    }
    EXPECT_EQ(cp437ToAscii(2), '@');
    EXPECT_EQ(cp437ToAscii(4), '+');
    EXPECT_EQ(cp437ToAscii(219), '#');
    EXPECT_EQ(cp437ToAscii(250), '.');

    std::vector<Glyph> others = {24, 25, 26, 27};
    for (int spark = 179; spark <= 218; ++spark) others.push_back(static_cast<Glyph>(spark));
    for (const Glyph glyph : others) {
        EXPECT_EQ(worldStandIns.count(cp437ToAscii(glyph)), 0U) << int{glyph};
    }
    const std::set<char> arrows = {cp437ToAscii(24), cp437ToAscii(25), cp437ToAscii(26),
                                   cp437ToAscii(27)};
    // The set drops duplicates, so four entries mean four different arrows.
    EXPECT_EQ(arrows.size(), 4U);
}

}  // namespace
}  // namespace dunvik
