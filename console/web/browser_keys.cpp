// Browser key events as PC key strings, numbered as the PC BIOS numbers its keys.
#include "console/web/browser_keys.h"

#include <cstdint>

#include "console/keyboard.h"
#include "console/scan_codes.h"
#include "console/terminal/cp437.h"

namespace dunvik {

namespace {

// Alt with a letter or a digit gives the scan code of its key.
constexpr std::string_view kLetterScanOrder = "qwertyuiop";  // 16..25
constexpr std::string_view kHomeRow = "asdfghjkl";           // 30..38
constexpr std::string_view kBottomRow = "zxcvbnm";           // 44..50

int altScanCode(std::string_view code) {
    if (code.size() == 4 && code.substr(0, 3) == "Key") {
        const char letter = static_cast<char>(code[3] - 'A' + 'a');
        if (const auto at = kLetterScanOrder.find(letter); at != std::string_view::npos) {
            return 16 + static_cast<int>(at);
        }
        if (const auto at = kHomeRow.find(letter); at != std::string_view::npos) {
            return 30 + static_cast<int>(at);
        }
        if (const auto at = kBottomRow.find(letter); at != std::string_view::npos) {
            return 44 + static_cast<int>(at);
        }
        return 0;
    }
    if (code.size() == 6 && code.substr(0, 5) == "Digit") {
        const int digit = code[5] - '0';
        return digit == 0 ? 129 : 119 + digit;  // Alt-1 is 120 ... Alt-9 128, Alt-0 129
    }
    if (code == "Minus") return 130;
    if (code == "Equal") return 131;
    return 0;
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
            return extendedKey(3);  // code 0 alone would mean an extended key follows
        default:
            return "";
    }
}

int modifierColumn(const BrowserKey& event) {
    if (event.alt) return 3;
    if (event.ctrl) return 2;
    if (event.shift) return 1;
    return 0;
}

}  // namespace

std::string pcKeyFromBrowser(const BrowserKey& event) {
    if (const pc::ExtendedKey* key = pc::findExtendedKey(event.key)) {
        const std::uint8_t scan = key->scan[static_cast<std::size_t>(modifierColumn(event))];
        if (scan != 0) return extendedKey(static_cast<char>(scan));
    }
    if (event.key == "Enter") return std::string(1, kEnter);
    if (event.key == "Escape") return std::string(1, 27);
    if (event.key == "Backspace") return std::string(1, event.ctrl ? 127 : 8);
    if (event.key == "Tab") return event.shift ? extendedKey(15) : std::string(1, 9);

    const char32_t c = singleCodePoint(event.key);
    if (c == 0) return "";  // a modifier, a lock key, or a key the PC never had
    // AltGr arrives as Ctrl and Alt together, with the character it typed.
    const bool altGr = event.ctrl && event.alt;
    if (event.alt && !altGr) {
        const int scan = altScanCode(event.code);
        return scan != 0 ? extendedKey(static_cast<char>(scan)) : "";
    }
    if (event.ctrl && !altGr) return controlKey(c);
    if (c < 127) return std::string(1, static_cast<char>(c));
    if (const auto glyph = unicodeToCp437(c)) return std::string(1, static_cast<char>(*glyph));
    return "";
}

bool isSteeringKey(const std::string& key) {
    if (key.size() == 1)
        return std::string_view("HPMK8264/").find(key[0]) != std::string_view::npos;
    return key.size() == 2 && key[0] == '\0' &&
           (key[1] == scan::kUp || key[1] == scan::kDown || key[1] == scan::kLeft ||
            key[1] == scan::kRight);
}

void KeyBuffer::push(std::string key) {
    if (key.empty()) return;
    if (!keys_.empty() && keys_.back() == key && isSteeringKey(key)) return;
    // A full buffer drops further keys, as a PC keyboard buffer does.
    if (keys_.size() >= kCapacity) return;
    keys_.push_back(std::move(key));
}

std::string KeyBuffer::pop() {
    if (keys_.empty()) return "";
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

}  // namespace dunvik
