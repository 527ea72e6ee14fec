// Code page 437 glyphs in their Unicode forms, and plain ASCII stand-ins.
#pragma once

#include <optional>
#include <string_view>

#include "console/text_screen.h"

namespace dunvik {

// The Unicode form of a glyph as a PC screen shows it (0 and 255 blank).
char32_t cp437ToUnicode(Glyph glyph);
// The UTF-8 bytes of that form (a space for 0).
std::string_view cp437ToUtf8(Glyph glyph);
// A printable ASCII character close to the glyph, for terminals without UTF-8.
char cp437ToAscii(Glyph glyph);
// The glyph whose Unicode form is c, if any.
std::optional<Glyph> unicodeToCp437(char32_t c);

}  // namespace dunvik
