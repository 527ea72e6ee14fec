// Code page 437 as a PC text screen shows it, its Unicode forms and plain ASCII stand-ins.
#include "console/terminal/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace dunvik {

namespace {

// Codes 1-31 and 127 are the screen's graphic forms, not control characters.
constexpr std::array<char32_t, 256> kUnicode = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0-7
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 8-15
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 16-23
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 24-31
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 32-39
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 40-47
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 48-55
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 56-63
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 64-71
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 72-79
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 80-87
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 88-95
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 96-103
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 104-111
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 112-119
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 120-127
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 128-135
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 136-143
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 144-151
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 152-159
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 160-167
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 168-175
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 176-183
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 184-191
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 192-199
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 200-207
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 208-215
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 216-223
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 224-231
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 232-239
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 240-247
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 248-255
};

// Stand-ins for terminals without UTF-8. The world's glyphs keep shapes of their own: face '@',
// dot '.', pill 'i', bar '=', diamond '+' ('*' is the blast), brick '#', club '&'; box pieces
// become lines, corners and junctions that none of those use.
constexpr char kAscii[] =
    " O@V+&AooOOmfdd*"      // 0-15
    "><|!PS=|^v><L-^v"      // 16-31
    " !\"#$%&'()*+,-./"     // 32-47
    "0123456789:;<=>?"      // 48-63
    "@ABCDEFGHIJKLMNO"      // 64-79
    "PQRSTUVWXYZ[\\]^_"     // 80-95
    "`abcdefghijklmno"      // 96-111
    "pqrstuvwxyz{|}~^"      // 112-127
    "CueaaaaceeeiiiAA"      // 128-143
    "EaAooouuyOUcLYPf"      // 144-159
    "aiounNao?--%%!<>"      // 160-175
    ":%$|]]]\\\\]|\\///\\"  // 176-191
    "\\^T[-x[[\\/^T[-x^"    // 192-207
    "^TT\\\\//xx//#_[]~"    // 208-223
    "aBGnEoutF0Wd8fen"      // 224-239
    "=+><()/~o..vn2# ";     // 240-255
static_assert(sizeof kAscii == 257);

// The UTF-8 forms, each at most three bytes, NUL-padded; glyph 0 is sent as a space.
constexpr auto kUtf8 = [] {
    // Starts all zero, so the bytes a shorter form leaves unset are the NUL padding from which
    // cp437ToUtf8 reads its length.
    std::array<std::array<char, 4>, 256> forms{};
    for (std::size_t code = 0; code < 256; ++code) {
        // U+0000 would encode as a NUL byte, which looks like padding, so glyph 0 is swapped for a
        // space here alone; cp437ToUnicode still gives 0 for it.
        const char32_t c = code == 0 ? U' ' : kUnicode[code];
        auto& form = forms[code];
        if (c < 0x80) {
            form[0] = static_cast<char>(c);
        } else if (c < 0x800) {
            // Glyph 130 is U+00E9: the top bits give 0xC0 | 3 = 0xC3, the low six 0x80 | 0x29 =
            // 0xA9.
            form[0] = static_cast<char>(0xC0 | (c >> 6));
            form[1] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Glyph 219 is U+2588, sent as E2 96 88. Three bytes reach up to U+FFFF, which covers
            // the whole table; a larger code point would need a fourth branch and a wider form.
            form[0] = static_cast<char>(0xE0 | (c >> 12));
            form[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            form[2] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return forms;
}();

// Unicode form -> code, sorted for a binary search.
constexpr auto kByUnicode = [] {
    std::array<std::pair<char32_t, Glyph>, 256> byUnicode{};
    for (std::size_t code = 0; code < 256; ++code) {
        byUnicode[code] = {kUnicode[code], static_cast<Glyph>(code)};
    }
    // The table above runs by glyph, not by code point (0x263A stands at 1, 0x0020 at 32), while
    // lower_bound needs ascending keys. Pairs compare by code point first, and no two glyphs share
    // one, so each lookup has a single answer.
    std::sort(byUnicode.begin(), byUnicode.end());
    return byUnicode;
}();

}  // namespace

char32_t cp437ToUnicode(Glyph glyph) {
    return kUnicode[glyph];
}

// The view points into the constant table, so it stays valid for the life of the program.
std::string_view cp437ToUtf8(Glyph glyph) {
    const auto& form = kUtf8[glyph];
    // The first NUL after byte 0 ends the form. Lead and continuation bytes have their top bit set
    // and so are never taken for padding: 'A' gives 1, glyph 130 gives 2, glyph 219 gives 3.
    return {form.data(), form[1] == 0 ? 1U : form[2] == 0 ? 2U : 3U};
}

char cp437ToAscii(Glyph glyph) {
    return kAscii[glyph];
}

// Glyph 0 is filed under U+0000, so a space finds 32, and U+00A0 finds 255.
std::optional<Glyph> unicodeToCp437(char32_t c) {
    const auto it =
        std::lower_bound(kByUnicode.begin(), kByUnicode.end(), c,
                         [](const auto& entry, char32_t key) { return entry.first < key; });
    // The search stops at the first entry not below c, which need not be c: U+20AC lands on U+2190
    // and is turned down by the comparison. Anything above the last entry, U+266B, gives end(),
    // which must be tested before it is read.
    if (it == kByUnicode.end() || it->first != c) return std::nullopt;
    return it->second;
}

}  // namespace dunvik
