// Console fonts turned into the page's code page 437 glyphs.
#include "console/web/psf_font.h"

#include <gtest/gtest.h>

#include <string>

namespace dunvik {
namespace {

// A version 2 font of `count` glyphs, glyph g filled with the byte g + 1, and a Unicode table
// that lists `names[g]` (UTF-8 code points, 0xFE sequences allowed) for glyph g.
std::vector<std::uint8_t> psf2(const std::vector<std::string>& names, std::uint32_t height = 16) {
    std::vector<std::uint8_t> out = {0x72, 0xB5, 0x4A, 0x86};
    const auto word = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto count = static_cast<std::uint32_t>(names.size());
    for (const std::uint32_t v : {0u, 32u, 1u, count, height, height, 8u}) word(v);
    for (std::uint32_t g = 0; g < count; ++g)
        out.insert(out.end(), height, static_cast<std::uint8_t>(g + 1));
    for (const auto& name : names) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0xFF);
    }
    return out;
}

TEST(PsfFont, PicksEachCodesGlyphByItsUnicodeForm) {
    // Glyph 0: the smiling face and 'A'; glyph 1: the middle dot, then the sequence B + acute.
    const Result<Cp437Font> read =
        cp437FromPsf(psf2({"\xe2\x98\xba"
                           "A",
                           "\xc2\xb7\xfe"
                           "B\xcc\x81"}));
    ASSERT_EQ(read.reason(), "");
    const Cp437Font& font = read.value();
    EXPECT_EQ(font.glyphs[1 * kGlyphRows], 1);  // code 1, the face, U+263A
    EXPECT_EQ(font.glyphs['A' * kGlyphRows + 15], 1);
    EXPECT_EQ(font.glyphs['B' * kGlyphRows], 0);  // only part of a sequence: not B
    EXPECT_EQ(font.glyphs[250 * kGlyphRows], 2);  // the middle dot, after the sequence
    EXPECT_EQ(font.missing.size(), 255u - 3u);
    EXPECT_EQ(font.missing.front(), 2);
}

TEST(PsfFont, ReadsVersionOneFontsWithTheirTable) {
    std::vector<std::uint8_t> file = {0x36, 0x04, 0x02, 16};
    for (int g = 0; g < 256; ++g) file.insert(file.end(), 16, static_cast<std::uint8_t>(g));
    for (int g = 0; g < 256; ++g) {
        const unsigned code =
            g == 0x41 ? 0x2588u : static_cast<unsigned>(g);  // 'A' holds the block
        file.push_back(static_cast<std::uint8_t>(code));
        file.push_back(static_cast<std::uint8_t>(code >> 8));
        file.push_back(0xFF);
        file.push_back(0xFF);
    }
    const Result<Cp437Font> read = cp437FromPsf(file);
    ASSERT_EQ(read.reason(), "");
    const Cp437Font& font = read.value();
    EXPECT_EQ(font.glyphs[219 * kGlyphRows], 0x41);  // the full block, code 219
    EXPECT_EQ(font.glyphs['0' * kGlyphRows], '0');
}

TEST(PsfFont, RefusesWhatItCannotUse) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* error;
    };
    std::vector<std::uint8_t> noTable = psf2({"A"});
    noTable[12] = 0;
    std::vector<std::uint8_t> cut = psf2({"A"});
    cut.pop_back();
    const std::vector<Case> cases = {
        {"not a font", {'G', 'I', 'F', '8', '9'}, "not a PSF font"},
        {"no table", noTable, "the font has no Unicode table"},
        {"other size", psf2({"A"}, 14), "the font's glyphs are 8 x 14, not 8 x 16"},
        {"cut off", cut, "the Unicode table is cut off"},
        {"version 1 without a table", {0x36, 0x04, 0x00, 16}, "the font has no Unicode table"},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437FromPsf(c.file).reason(), c.error) << c.name;
}

}  // namespace
}  // namespace dunvik
