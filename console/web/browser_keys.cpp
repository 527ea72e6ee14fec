// Browser key events as PC key strings, numbered as the PC BIOS numbers its keys.
#include "console/web/browser_keys.h"

#include <cstdint>
#include <utility>

#include "console/keyboard.h"
#include "console/scan_codes.h"
#include "console/terminal/cp437.h"

namespace dunvik {

namespace {

// The character a key of the main block gives unshifted on the US layout, by its physical key
// (KeyboardEvent.code), so that Alt with a key is the same scan code on every layout.
char usCharacter(std::string_view code) {
    if (code.size() == 4 && code.substr(0, 3) == "Key")
        return static_cast<char>(code[3] - 'A' + 'a');
    if (code.size() == 6 && code.substr(0, 5) == "Digit") return code[5];
    static constexpr std::pair<std::string_view, char> kPunctuation[] = {
        {"Minus", '-'},     {"Equal", '='},  {"BracketLeft", '['}, {"BracketRight", ']'},
        {"Semicolon", ';'}, {"Quote", '\''}, {"Backquote", '`'},   {"Backslash", '\\'},
        {"Comma", ','},     {"Period", '.'}, {"Slash", '/'}};
    for (const auto& [name, c] : kPunctuation) {
        if (code == name) return c;
    }
    return 0;
}

// Keys that only change other keys, and what stands for a key still being composed.
bool isModifierOrLock(std::string_view key) {
    static constexpr std::string_view kKeys[] = {
        "Shift",      "Control", "Alt",  "AltGraph", "Meta",     "OS",
        "Super",      "Hyper",   "Fn",   "FnLock",   "CapsLock", "NumLock",
        "ScrollLock", "Symbol",  "Dead", "Process",  "Compose",  "Unidentified"};
    for (const std::string_view k : kKeys) {
        if (key == k) return true;
    }
    return false;
}

// The one code point of a key name that is a single character, or 0.
char32_t singleCodePoint(std::string_view text) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        length = 1;
        c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() != length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return c;
}

// Ctrl with a character key: the control codes the PC gives.
std::string controlKey(char32_t c) {
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 1));
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 1));
    switch (c) {
        case '[':
            return std::string(1, 27);
        case '\\':
            return std::string(1, 28);
        case ']':
            return std::string(1, 29);
        case '6':
        case '^':
            return std::string(1, 30);
        case '-':
        case '_':
            return std::string(1, 31);
        case '2':
        case '@':
        case ' ':
            return extendedKey(static_cast<char>(pc::kCtrlTwo));
        default:
            return "";
    }
}

}  // namespace

std::string pcKeyFromBrowser(const BrowserKey& event) {
    // AltGr arrives as Ctrl and Alt together, with the character it typed.
    const bool altGr = event.ctrl && event.alt && singleCodePoint(event.key) != 0;
    const bool alt = event.alt && !altGr;
    const bool ctrl = event.ctrl && !altGr;
    if (const std::uint8_t scan = pc::scanCode(event.key, event.shift, ctrl, alt); scan != 0) {
        return extendedKey(static_cast<char>(scan));
    }
    if (event.key == "Enter") return std::string(1, kEnter);
    if (event.key == "Escape") return std::string(1, 27);
    if (event.key == "Backspace") return std::string(1, ctrl ? 127 : 8);
    if (event.key == "Tab") return std::string(1, 9);

    const char32_t c = singleCodePoint(event.key);
    if (c == 0) {
        if (isModifierOrLock(event.key) || event.key.empty()) return "";
        // A key the PC keyboard did not have still stops the player.
        return extendedKey(static_cast<char>(pc::kOtherKey));
    }
    if (alt) {
        const std::uint8_t scan = pc::altScanCode(usCharacter(event.code));
        return extendedKey(static_cast<char>(scan != 0 ? scan : pc::kOtherKey));
    }
    if (ctrl) return controlKey(c);
    if (c < 127) return std::string(1, static_cast<char>(c));
    if (const auto glyph = unicodeToCp437(c)) return std::string(1, static_cast<char>(*glyph));
    return extendedKey(static_cast<char>(pc::kOtherKey));  // untypable on the PC, still a key
}

}  // namespace dunvik
