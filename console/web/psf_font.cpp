// Reading PSF fonts and their Unicode tables.
#include "console/web/psf_font.h"

#include <map>

#include "console/terminal/cp437.h"

namespace dunvik {

namespace {

// Reads the lowest byte first: 10 00 00 00 in hex is 16. The caller makes sure that four bytes are
// there. The top byte is widened to unsigned first, as shifting it by 24 could reach an int's sign
// bit.
std::uint32_t little32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) |
           (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// What both versions of the format come down to, so that cp437FromPsf() can check and copy glyphs
// without knowing which it read. glyphsAt counts from the start of the file.
struct Parsed {
    std::size_t glyphsAt = 0;
    std::size_t count = 0;
    std::size_t bytesPerGlyph = 0;
    std::size_t height = 0;
    std::size_t width = 0;
    std::map<char32_t, std::size_t> byCodePoint;  // the first glyph that names each code point
};

// Version 1: a 4-byte header, 256 or 512 glyphs 8 wide, then 16-bit code points, each glyph's
// list ended by 0xFFFF (0xFFFE starts sequences, which are skipped).
Status parseVersion1(const std::vector<std::uint8_t>& d, Parsed& p) {
    const std::uint8_t mode = d[2];
    p.count = (mode & 1) != 0 ? 512 : 256;
    p.height = p.bytesPerGlyph = d[3];
    p.width = 8;
    p.glyphsAt = 4;
    if ((mode & 2) == 0) {
        return Failure{"the font has no Unicode table"};
    }
    // The table follows the last glyph: 256 glyphs of 16 bytes put it at byte 4100.
    std::size_t at = p.glyphsAt + p.count * p.bytesPerGlyph;
    for (std::size_t glyph = 0; glyph < p.count; ++glyph) {
        bool sequence = false;
        for (;;) {
            if (at + 2 > d.size()) {
                return Failure{"the Unicode table is cut off"};
            }
            const unsigned value = d[at] | (d[at + 1] << 8);
            at += 2;
            if (value == 0xFFFF) break;
            if (value == 0xFFFE) sequence = true;
            // emplace() keeps an entry that is already there, so the first glyph naming a code
            // point wins. Once a sequence starts, the rest of this glyph's list is read but not
            // stored.
            if (!sequence) p.byCodePoint.emplace(static_cast<char32_t>(value), glyph);
        }
    }
    return {};
}

// Version 2: a 32-byte header, then the glyphs, then UTF-8 lists ended by 0xFF.
Status parseVersion2(const std::vector<std::uint8_t>& d, Parsed& p) {
    if (d.size() < 32) {
        return Failure{"the header is cut off"};
    }
    // The glyphs start where the header says, which need not be right after its 32 bytes.
    p.glyphsAt = little32(d, 8);
    const std::uint32_t flags = little32(d, 12);
    p.count = little32(d, 16);
    p.bytesPerGlyph = little32(d, 20);
    p.height = little32(d, 24);
    p.width = little32(d, 28);
    if ((flags & 1) == 0) {
        return Failure{"the font has no Unicode table"};
    }
    std::size_t at = p.glyphsAt + p.count * p.bytesPerGlyph;
    for (std::size_t glyph = 0; glyph < p.count; ++glyph) {
        bool sequence = false;
        for (;;) {
            if (at >= d.size()) {
                return Failure{"the Unicode table is cut off"};
            }
            const std::uint8_t lead = d[at];
            if (lead == 0xFF) {
                ++at;
                break;
            }
            // The characters of a sequence are still decoded below, to step over them to the
            // closing 0xFF.
            if (lead == 0xFE) {
                sequence = true;
                ++at;
                continue;
            }
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (at + length > d.size()) {
                return Failure{"the Unicode table is cut off"};
            }
            // The mask strips the length bits from the lead byte. For E2 96 88 the length is 3 and
            // the mask 0x0F, leaving 2; the other two bytes add six bits each, giving 0x2588.
            char32_t c = length == 1 ? lead : lead & (0x7F >> length);
            for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (d[at + i] & 0x3F);
            at += length;
            if (!sequence) p.byCodePoint.emplace(c, glyph);
        }
    }
    return {};
}

}  // namespace

Result<Cp437Font> cp437FromPsf(const std::vector<std::uint8_t>& file) {
    Parsed p;
    // Starts out as a failure, so a file with neither signature is refused by the same test as one
    // that failed to parse.
    Status parsed = Failure{"not a PSF font"};
    if (file.size() >= 4 && file[0] == 0x36 && file[1] == 0x04) {
        parsed = parseVersion1(file, p);
    } else if (file.size() >= 4 && file[0] == 0x72 && file[1] == 0xB5 && file[2] == 0x4A &&
               file[3] == 0x86) {
        parsed = parseVersion2(file, p);
    }
    if (!parsed) return Failure{parsed.reason()};
    if (p.width != 8 || p.height != kGlyphRows || p.bytesPerGlyph != kGlyphRows) {
        return Failure{"the font's glyphs are " + std::to_string(p.width) + " x " +
                       std::to_string(p.height) + ", not 8 x 16"};
    }
    // Each stored glyph number is below count, so this one test keeps the copying below inside the
    // file.
    if (p.glyphsAt + p.count * p.bytesPerGlyph > file.size()) {
        return Failure{"the glyphs are cut off"};
    }
    Cp437Font out;
    // Code 0 is not looked up; the painter shows it as a space.
    for (int code = 1; code < 256; ++code) {
        const auto found = p.byCodePoint.find(cp437ToUnicode(static_cast<Glyph>(code)));
        if (found == p.byCodePoint.end()) {
            // Gaps are gathered rather than ending the search, so the caller can tell how many
            // there are. They are in rising order.
            out.missing.push_back(code);
            continue;
        }
        // The font's own glyph order does not matter: whichever glyph names "A" is copied to bytes
        // 1040 to 1055, the place of code 65.
        const std::size_t from = p.glyphsAt + found->second * p.bytesPerGlyph;
        for (int row = 0; row < kGlyphRows; ++row) {
            out.glyphs[static_cast<std::size_t>(code * kGlyphRows + row)] =
                file[from + static_cast<std::size_t>(row)];
        }
    }
    return out;
}

}  // namespace dunvik
