// What ncurses reads, as the keys a PC keyboard would have reported.
#include "console/terminal/key_decoder.h"

#include <curses.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "console/keyboard.h"
#include "console/scan_codes.h"
#include "console/terminal/cp437.h"

namespace dunvik {

namespace {

constexpr char kBackspace = 8;
constexpr unsigned int kEscape = 27;
constexpr unsigned int kCtrlS = 19;  // DOS's pause
// Key codes for the sequences ncurses does not know; far above the ones it hands out itself.
constexpr unsigned int kFirstOwnCode = 0x3000;
// ncurses numbers the keys of a terminfo entry's extended capabilities after KEY_MAX, one after
// another but for a few it leaves out; past a gap this long there are no more.
constexpr unsigned int kLongestGap = 64;
constexpr unsigned int kCutShort = static_cast<unsigned int>(-1);

std::string extended(std::uint8_t scanCode) {
    return extendedKey(static_cast<char>(scanCode == 0 ? pc::kOtherKey : scanCode));
}

std::string namedKey(std::string_view name, bool shift = false, bool ctrl = false,
                     bool alt = false) {
    return extended(pc::scanCode(name, shift, ctrl, alt));
}

// The keys that have no character, as ncurses names them without modifiers (or with Shift).
struct CodeName {
    int code;
    const char* name;
    bool shift;
};
// clang-format off
constexpr CodeName kCodeNames[] = {
    {KEY_UP, "ArrowUp", false},      {KEY_DOWN, "ArrowDown", false},
    {KEY_RIGHT, "ArrowRight", false}, {KEY_LEFT, "ArrowLeft", false},
    {KEY_HOME, "Home", false},        {KEY_A1, "Home", false},     {KEY_FIND, "Home", false},
    {KEY_END, "End", false},          {KEY_C1, "End", false},      {KEY_SELECT, "End", false},
    {KEY_PPAGE, "PageUp", false},     {KEY_A3, "PageUp", false},
    {KEY_NPAGE, "PageDown", false},   {KEY_C3, "PageDown", false},
    {KEY_IC, "Insert", false},        {KEY_DC, "Delete", false},   {KEY_B2, "Clear", false},
    {KEY_BTAB, "Tab", true},
    {KEY_SR, "ArrowUp", true},        {KEY_SF, "ArrowDown", true},
    {KEY_SRIGHT, "ArrowRight", true}, {KEY_SLEFT, "ArrowLeft", true},
    {KEY_SHOME, "Home", true},        {KEY_SEND, "End", true},
    {KEY_SPREVIOUS, "PageUp", true},  {KEY_SNEXT, "PageDown", true},
    {KEY_SIC, "Insert", true},        {KEY_SDC, "Delete", true},
};
// clang-format on

constexpr const char* kFunctionKeys[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                         "F7", "F8", "F9", "F10", "F11", "F12"};

// An ordinary character as the PC key it is.
std::string characterKey(unsigned int c) {
    switch (c) {
        // Ctrl-Space: the PC reports it as an extended key, since code 0 alone means one.
        case 0:
            return extended(pc::kCtrlTwo);
        case '\n':
        case '\r':
            return std::string(1, kEnter);
        case 127:
            return std::string(1, kBackspace);  // what most terminals send for Backspace
        default:
            break;
    }
    if (c < 127) return std::string(1, static_cast<char>(c));  // Ctrl letters, Tab, Esc, ASCII
    if (c > 0x10FFFF) return "";
    if (const auto glyph = unicodeToCp437(static_cast<char32_t>(c))) {
        return std::string(1, static_cast<char>(*glyph));
    }
    return extended(pc::kOtherKey);  // a character the PC cannot type is still a key
}

// A character typed with Alt (sent as Esc and the character).
std::string altCharacterKey(unsigned int c) {
    switch (c) {
        case kEscape:
            return namedKey("Escape", false, false, true);
        case '\n':
        case '\r':
            return namedKey("Enter", false, false, true);
        case 8:
        case 127:
            return namedKey("Backspace", false, false, true);
        case '\t':
            return namedKey("Tab", false, false, true);
        case ' ':
            return " ";  // the PC gives Alt-Space as a space
        default:
            break;
    }
    if (c >= 1 && c <= 26) return extended(pc::altScanCode(static_cast<char>('a' + c - 1)));
    if (c < 127) return extended(pc::altScanCode(static_cast<char>(c)));
    return extended(pc::kOtherKey);
}

// The sequences xterm and its kin (tmux among them) send for keys with modifiers: CSI 1;m and a
// letter, or CSI n;m ~, where m - 1 holds Shift (1), Alt (2) and Ctrl (4).
struct Sequence {
    const char* name;
    const char* start;  // before the modifier
    const char* end;    // after it
};
// clang-format off
constexpr Sequence kModifiable[] = {
    {"ArrowUp", "\033[1;", "A"}, {"ArrowDown", "\033[1;", "B"},
    {"ArrowRight", "\033[1;", "C"}, {"ArrowLeft", "\033[1;", "D"},
    {"Home", "\033[1;", "H"}, {"End", "\033[1;", "F"},
    {"F1", "\033[1;", "P"}, {"F2", "\033[1;", "Q"}, {"F3", "\033[1;", "R"}, {"F4", "\033[1;", "S"},
    {"Home", "\033[1;", "~"}, {"Insert", "\033[2;", "~"}, {"Delete", "\033[3;", "~"},
    {"End", "\033[4;", "~"}, {"PageUp", "\033[5;", "~"}, {"PageDown", "\033[6;", "~"},
    {"F5", "\033[15;", "~"}, {"F6", "\033[17;", "~"}, {"F7", "\033[18;", "~"},
    {"F8", "\033[19;", "~"}, {"F9", "\033[20;", "~"}, {"F10", "\033[21;", "~"},
    {"F11", "\033[23;", "~"}, {"F12", "\033[24;", "~"},
};
// Plain forms that some terminals send and their terminfo entry may not list.
constexpr Sequence kPlainForms[] = {
    {"ArrowUp", "\033[A", ""}, {"ArrowDown", "\033[B", ""}, {"ArrowRight", "\033[C", ""},
    {"ArrowLeft", "\033[D", ""}, {"Home", "\033[H", ""}, {"End", "\033[F", ""},
    {"ArrowUp", "\033OA", ""}, {"ArrowDown", "\033OB", ""}, {"ArrowRight", "\033OC", ""},
    {"ArrowLeft", "\033OD", ""}, {"Home", "\033OH", ""}, {"End", "\033OF", ""},
    {"Home", "\033[1~", ""}, {"Insert", "\033[2~", ""}, {"Delete", "\033[3~", ""},
    {"End", "\033[4~", ""}, {"PageUp", "\033[5~", ""}, {"PageDown", "\033[6~", ""},
    {"Home", "\033[7~", ""}, {"End", "\033[8~", ""}, {"Clear", "\033[E", ""},
    {"Clear", "\033OE", ""},
    {"F1", "\033OP", ""}, {"F2", "\033OQ", ""}, {"F3", "\033OR", ""}, {"F4", "\033OS", ""},
    {"F1", "\033[11~", ""}, {"F2", "\033[12~", ""}, {"F3", "\033[13~", ""},
    {"F4", "\033[14~", ""}, {"F5", "\033[15~", ""}, {"F6", "\033[17~", ""},
    {"F7", "\033[18~", ""}, {"F8", "\033[19~", ""}, {"F9", "\033[20~", ""},
    {"F10", "\033[21~", ""}, {"F11", "\033[23~", ""}, {"F12", "\033[24~", ""},
};
// clang-format on

// The keys with modifiers that a terminfo entry may name in its extended capabilities (kLFT5 is
// Ctrl-Left), for terminals whose sequences differ from xterm's: rxvt-unicode sends Ctrl-Left as
// Esc O d. The digit is xterm's modifier number; kUP and kDN alone are the shifted keys.
struct TerminfoKey {
    const char* capability;  // without the "k" and the digit
    const char* name;
};
constexpr TerminfoKey kTerminfoKeys[] = {
    {"UP", "ArrowUp"}, {"DN", "ArrowDown"}, {"RIT", "ArrowRight"}, {"LFT", "ArrowLeft"},
    {"HOM", "Home"},   {"END", "End"},      {"IC", "Insert"},      {"DC", "Delete"},
    {"PRV", "PageUp"}, {"NXT", "PageDown"},
};

bool isCharacter(const CursesInput& input, unsigned int c) {
    return input.status == OK && input.value == c;
}

// The length of a device control string (Esc "P", printable text, Esc "\\") starting at `at`, or
// 0 when none is whole there: terminals answer some questions with one.
std::size_t controlStringLength(const std::vector<CursesInput>& read, std::size_t at) {
    if (at + 1 >= read.size() || !isCharacter(read[at + 1], 'P')) return 0;
    for (std::size_t i = at + 2; i < read.size(); ++i) {
        if (isCharacter(read[i], kEscape)) {
            return i + 1 < read.size() && isCharacter(read[i + 1], '\\') ? i + 2 - at : 0;
        }
        if (read[i].status != OK || read[i].value < 0x20 || read[i].value > 0x7E) return 0;
    }
    return 0;
}
bool isCharacterIn(const CursesInput& input, unsigned int low, unsigned int high) {
    return input.status == OK && input.value >= low && input.value <= high;
}

// The length of a control sequence (Esc "[" parameters and a final character, or Esc "O" and
// a character) starting at `at`, or 0 when Esc and what follows are no such sequence.
std::size_t unknownSequenceLength(const std::vector<CursesInput>& read, std::size_t at) {
    const std::size_t last = read.size();
    if (at + 2 >= last) return 0;  // Esc and one character: that character with Alt
    if (isCharacter(read[at + 1], 'O')) return isCharacterIn(read[at + 2], 0x40, 0x7E) ? 3 : 0;
    if (!isCharacter(read[at + 1], '[')) return 0;
    std::size_t i = at + 2;
    while (i < last && isCharacterIn(read[i], 0x20, 0x3F)) ++i;
    if (i < last && isCharacterIn(read[i], 0x40, 0x7E)) ++i;
    return i - at;
}

}  // namespace

void KeyDecoder::setUp() {
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);

    unsigned int nextCode = kFirstOwnCode;
    // The key code ncurses gives for a sequence, taught to it when it does not know it yet.
    const auto codeOf = [&](const std::string& sequence) -> unsigned int {
        const int known = key_defined(sequence.c_str());
        if (known > 0) return static_cast<unsigned int>(known);
        if (known < 0) return 0;  // a prefix of a longer sequence: leave it alone
        define_key(sequence.c_str(), static_cast<int>(nextCode));
        return nextCode++;
    };
    // Gathered in a map, as some are overridden by later ones; kept sorted in a vector.
    std::unordered_map<unsigned int, Modified> modified;
    // Without these, a key would arrive as Esc, "[" and a letter that steers.
    for (const Sequence& form : kPlainForms) {
        if (const unsigned int code = codeOf(form.start)) {
            modified.try_emplace(code, Modified{form.name, false, false, false});
        }
    }
    for (const Sequence& form : kModifiable) {
        for (int m = 2; m <= 8; ++m) {
            const unsigned int code = codeOf(form.start + std::to_string(m) + form.end);
            const int bits = m - 1;
            if (code != 0) {
                modified[code] = {form.name, (bits & 1) != 0, (bits & 4) != 0, (bits & 2) != 0};
            }
        }
    }
    for (const TerminfoKey& key : kTerminfoKeys) {
        for (int m = 1; m <= 8; ++m) {
            const bool arrowUpDown = key.name == std::string_view("ArrowUp") ||
                                     key.name == std::string_view("ArrowDown");
            if (m == 1 && !arrowUpDown) continue;  // the others' plain names are standard keys
            std::string capability = std::string("k") + key.capability;
            if (m > 1) capability += std::to_string(m);
            const char* sequence = tigetstr(capability.c_str());
            if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1) || *sequence == 0) {
                continue;
            }
            const int bits = m == 1 ? 1 : m - 1;
            if (const unsigned int code = codeOf(sequence)) {
                modified.try_emplace(
                    code, Modified{key.name, (bits & 1) != 0, (bits & 4) != 0, (bits & 2) != 0});
            }
        }
    }
    if (const unsigned int code = codeOf("\033[Z")) modified[code] = {"Tab", true, false, false};
    focusGained_ = codeOf("\033[I");
    focusLost_ = codeOf("\033[O");
    // The Pause key, where terminals send it: the Linux console, and terminals that report
    // every key (kitty's protocol).
    pause_ = codeOf("\033[P");
    const unsigned int otherPause = codeOf("\033[57362u");
    if (otherPause != 0) modified[otherPause] = {"Pause", false, false, false};
    modified_.assign(modified.begin(), modified.end());
    std::sort(modified_.begin(), modified_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    modified_.shrink_to_fit();
}

const KeyDecoder::Modified* KeyDecoder::modifiedOf(unsigned int code) const {
    const auto found = std::lower_bound(
        modified_.begin(), modified_.end(), code,
        [](const auto& entry, unsigned int wanted) { return entry.first < wanted; });
    return found != modified_.end() && found->first == code ? &found->second : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Bytes to characters and key codes

void KeySplitter::setUp() {
    keys_.clear();
    sequences_.clear();
    pending_.clear();
    std::vector<std::pair<std::string, unsigned int>> found;
    // Whether the code has a sequence.
    const auto learn = [&](unsigned int code) {
        int i = 0;
        for (;; ++i) {
            const std::unique_ptr<char, decltype(&std::free)> bound(
                keybound(static_cast<int>(code), i), &std::free);
            if (!bound) break;
            if (*bound != '\0') found.emplace_back(bound.get(), code);
        }
        return i > 0;
    };
    for (unsigned int code = KEY_MIN, last = KEY_MAX; code <= last + kLongestGap; ++code) {
        if (learn(code)) last = std::max(last, code);
    }
    // The decoder's own codes follow one another.
    for (unsigned int code = kFirstOwnCode; learn(code); ++code) {
    }
    // A sequence bound twice keeps its first code, as ncurses' own lookup finds it.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                found.end());
    keys_.reserve(found.size());
    for (const auto& [sequence, code] : found) {
        // No terminal's key table comes near these bounds; a sequence past them is left out.
        if (sequence.size() > UINT8_MAX || sequences_.size() + sequence.size() > UINT16_MAX)
            continue;
        keys_.push_back(Key{code, static_cast<std::uint16_t>(sequences_.size()),
                            static_cast<std::uint8_t>(sequence.size())});
        sequences_ += sequence;
    }
    sequences_.shrink_to_fit();
}

// As ncurses matches: byte by byte along the sequences it knows, ending at the first one whole.
unsigned int KeySplitter::keyAt(std::size_t at, bool final, std::size_t& length) const {
    const std::string_view rest = std::string_view(pending_).substr(at);
    for (std::size_t n = 1; n <= rest.size(); ++n) {
        const std::string_view start = rest.substr(0, n);
        const auto next = std::lower_bound(
            keys_.begin(), keys_.end(), start,
            [this](const Key& key, std::string_view part) { return sequenceOf(key) < part; });
        if (next == keys_.end() || sequenceOf(*next).substr(0, n) != start) return 0;
        if (next->size == n) {
            length = n;
            return next->code;
        }
    }
    return final ? 0 : kCutShort;
}

void KeySplitter::split(bool final, std::vector<CursesInput>& out) {
    std::size_t at = 0;
    while (at < pending_.size()) {
        // A device control string (a terminal's answer) is kept back until it is whole.
        if (!final && std::string_view(pending_).substr(at, 2) == "\033P" &&
            pending_.find("\033\\", at + 2) == std::string::npos) {
            break;
        }
        std::size_t length = 0;
        const unsigned int code = keyAt(at, final, length);
        if (code == kCutShort) break;
        if (code != 0) {
            out.push_back({KEY_CODE_YES, code});
            at += length;
            continue;
        }
        std::mbstate_t state{};
        wchar_t character = 0;
        const std::size_t used =
            std::mbrtowc(&character, pending_.data() + at, pending_.size() - at, &state);
        if (used == static_cast<std::size_t>(-2)) {
            if (!final) break;
            at = pending_.size();  // cut short for good: no character
        } else if (used == static_cast<std::size_t>(-1)) {
            ++at;  // no character of the locale's: no key either
        } else {
            out.push_back({OK, static_cast<unsigned int>(character)});
            at += used == 0 ? 1 : used;  // the NUL byte is a character too
        }
    }
    pending_.erase(0, at);
}

void KeySplitter::take(std::string_view bytes, std::vector<CursesInput>& out) {
    pending_.append(bytes);
    split(false, out);
}

void KeySplitter::flush(std::vector<CursesInput>& out) {
    split(true, out);
}

// ---------------------------------------------------------------------------------------------
// Characters and key codes to PC keys

std::string KeyDecoder::modifiedKey(const Modified& key, bool alt) const {
    if (std::string_view(key.name) == "Pause") return "";
    return namedKey(key.name, key.shift, key.ctrl, key.alt || alt);
}

std::string KeyDecoder::pcKey(const CursesInput& input, bool alt) const {
    if (input.status == OK) return alt ? altCharacterKey(input.value) : characterKey(input.value);
    if (input.status != KEY_CODE_YES) return "";
    const unsigned int code = input.value;
    if (const Modified* found = modifiedOf(code)) return modifiedKey(*found, alt);
    for (const CodeName& known : kCodeNames) {
        if (static_cast<unsigned int>(known.code) == code) {
            return namedKey(known.name, known.shift, false, alt);
        }
    }
    for (int f = 1; f <= 12; ++f) {
        if (static_cast<unsigned int>(KEY_F(f)) == code) {
            return namedKey(kFunctionKeys[f - 1], false, false, alt);
        }
    }
    if (code != 0 && code == pause_) return namedKey("F1", false, false, alt);  // reported keys
    switch (code) {
        case KEY_ENTER:
            return alt ? namedKey("Enter", false, false, true) : std::string(1, kEnter);
        case KEY_BACKSPACE:
            return alt ? namedKey("Backspace", false, false, true) : std::string(1, kBackspace);
        case KEY_MOUSE:
        case KEY_RESIZE:
            return "";
        default:
            // A key the PC keyboard does not have still stops the player.
            return extended(pc::kOtherKey);
    }
}

// ---------------------------------------------------------------------------------------------
// Keys reported unambiguously: Esc "[" code ";" modifiers "u", the code a Unicode character or
// one of the protocol's own numbers for keys without one

namespace {

TerminalInput reportedKeyInput(unsigned int code, unsigned int modifiers) {
    const unsigned int bits = modifiers > 0 ? modifiers - 1 : 0;  // lock keys above these
    const bool shift = (bits & 1) != 0;
    const bool alt = (bits & 2) != 0;
    const bool ctrl = (bits & 4) != 0;
    const auto key = [](std::string pc) {
        return TerminalInput{TerminalInput::kKey, std::move(pc)};
    };
    const auto named = [&](const char* name) { return key(namedKey(name, shift, ctrl, alt)); };
    // The protocol's numbers for the keypad's keys, from 57399 on: digits, then the rest.
    constexpr unsigned int kKeypadFirst = 57399;
    constexpr std::string_view kKeypadCharacters = "0123456789./*-+\r=,";
    constexpr const char* kKeypadNames[] = {"ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown",
                                            "PageUp",    "PageDown",   "Home",    "End",
                                            "Insert",    "Delete",     "Clear"};
    constexpr unsigned int kPause = 57362;
    constexpr unsigned int kFirstModifierKey = 57441;  // Shift alone and the like
    constexpr unsigned int kLastModifierKey = 57454;
    constexpr unsigned int kPrivateFirst = 0xE000;
    constexpr unsigned int kPrivateLast = 0xF8FF;
    if (code == kPause) return {TerminalInput::kPause, ""};
    if (code >= kFirstModifierKey && code <= kLastModifierKey) return key("");
    unsigned int c = code;
    if (code >= kKeypadFirst && code < kKeypadFirst + kKeypadCharacters.size()) {
        c = static_cast<unsigned char>(kKeypadCharacters[code - kKeypadFirst]);
    } else if (const unsigned int n = code - kKeypadFirst - kKeypadCharacters.size();
               code >= kKeypadFirst && n < std::size(kKeypadNames)) {
        return named(kKeypadNames[n]);
    } else if (code >= kPrivateFirst && code <= kPrivateLast) {
        return key(extended(pc::kOtherKey));  // lock keys, F13 and up, media keys
    }
    switch (c) {
        case kEscape:
            return key(alt ? namedKey("Escape", false, false, true) : std::string(1, '\x1b'));
        case '\r':
            return alt ? named("Enter") : key(std::string(1, kEnter));
        case '\t':
            return shift || ctrl || alt ? named("Tab") : key("\t");
        case 127:
            return alt ? named("Backspace") : key(std::string(1, ctrl ? '\x7f' : kBackspace));
        default:
            break;
    }
    if (ctrl) {
        if ((c >= 'a' && c <= 'z') || (c >= '@' && c <= '_')) {
            c &= 0x1F;
        } else if (c == ' ' || c == '2') {
            c = 0;
        } else {
            return key(extended(pc::kOtherKey));  // Ctrl gives the PC nothing with it
        }
        if (c == kCtrlS && !alt) return {TerminalInput::kPause, ""};
    } else if (shift && c >= 'a' && c <= 'z') {
        c -= 'a' - 'A';
    }
    return key(alt ? altCharacterKey(c) : characterKey(c));
}

// The number at `at` in the parameters, up to a ":" or ";"; `at` moves past the field.
unsigned int parameter(std::string_view parameters, std::size_t& at) {
    unsigned int value = 0;
    while (at < parameters.size() && parameters[at] >= '0' && parameters[at] <= '9') {
        value = std::min(value * 10 + static_cast<unsigned int>(parameters[at] - '0'), 0x10FFFFu);
        ++at;
    }
    while (at < parameters.size() && parameters[at] != ';') ++at;  // alternate keys, events
    if (at < parameters.size()) ++at;
    return value;
}

}  // namespace

bool KeyDecoder::reportedKey(const std::vector<CursesInput>& read, std::size_t at,
                             std::size_t length, TerminalInput& out) const {
    if (length < 3 || !isCharacter(read[at + 1], '[')) return false;
    const unsigned int last = read[at + length - 1].value;
    std::array<char, 32> text{};  // the parameters: digits, ";", ":", "?" and ">"
    const std::size_t count = std::min(length - 3, text.size());
    for (std::size_t k = 0; k < count; ++k) text[k] = static_cast<char>(read[at + 2 + k].value);
    const std::string_view parameters(text.data(), count);
    if (last == 'u' && !parameters.empty() && parameters[0] == '?') {
        out = {TerminalInput::kKeyReports, ""};  // the answer to the question of the start
        return true;
    }
    // The answer to the question of what the terminal is: the secondary device attributes, or
    // the primary ones from a terminal that knows no others.
    if (last == 'c' && !parameters.empty() && (parameters[0] == '>' || parameters[0] == '?')) {
        out = {TerminalInput::kDeviceAttributes, std::string(parameters)};
        return true;
    }
    if (!reportsKeys_) return false;
    if (parameters.empty() && last >= 'P' && last <= 'S') {
        constexpr const char* kFirstFour[] = {"F1", "F2", "F3", "F4"};
        out = {TerminalInput::kKey, namedKey(kFirstFour[last - 'P'])};
        return true;
    }
    if (last != 'u') return false;
    std::size_t field = 0;
    const unsigned int code = parameter(parameters, field);
    const unsigned int modifiers = parameter(parameters, field);
    out = reportedKeyInput(code, modifiers);
    return true;
}

void KeyDecoder::decode(const std::vector<CursesInput>& read,
                        std::vector<TerminalInput>& out) const {
    const auto special = [&](const CursesInput& input) -> std::optional<TerminalInput::Kind> {
        if (input.status == OK && input.value == kCtrlS) return TerminalInput::kPause;
        if (input.status != KEY_CODE_YES) return std::nullopt;
        const unsigned int code = input.value;
        if (code == static_cast<unsigned int>(KEY_RESIZE)) return TerminalInput::kResize;
        if (code != 0 && code == focusLost_) return TerminalInput::kFocusLost;
        if (code != 0 && code == focusGained_) return TerminalInput::kFocusGained;
        if (code != 0 && code == pause_ && !reportsKeys_) return TerminalInput::kPause;
        if (const Modified* found = modifiedOf(code);
            found != nullptr && std::string_view(found->name) == "Pause") {
            return TerminalInput::kPause;
        }
        return std::nullopt;
    };
    for (std::size_t i = 0; i < read.size(); ++i) {
        const CursesInput& input = read[i];
        if (const auto kind = special(input)) {
            out.push_back({*kind, ""});
            continue;
        }
        if (const std::size_t length =
                isCharacter(input, kEscape) ? controlStringLength(read, i) : 0;
            length != 0) {
            // The name and version of the terminal, as it answers XTVERSION; any other such
            // answer is no key either.
            std::string text;
            for (std::size_t k = i + 2; k + 2 < i + length; ++k) {
                text += static_cast<char>(read[k].value);
            }
            if (text.rfind(">|", 0) == 0)
                out.push_back({TerminalInput::kTerminalVersion, text.substr(2)});
            i += length - 1;
            continue;
        }
        bool alt = false;
        const CursesInput* key = &input;
        if (isCharacter(input, kEscape) && i + 1 < read.size() && !special(read[i + 1])) {
            if (const std::size_t length = unknownSequenceLength(read, i); length != 0) {
                // A sequence ncurses does not know: a report, or one key the PC does not have,
                // never the letters it is made of.
                TerminalInput reported{TerminalInput::kKey, extended(pc::kOtherKey)};
                reportedKey(read, i, length, reported);
                if (reported.kind != TerminalInput::kKey || !reported.key.empty()) {
                    out.push_back(std::move(reported));
                }
                i += length - 1;
                continue;
            }
            alt = true;
            key = &read[++i];
        }
        std::string pc = pcKey(*key, alt);
        if (!pc.empty()) out.push_back({TerminalInput::kKey, std::move(pc)});
    }
}

}  // namespace dunvik
