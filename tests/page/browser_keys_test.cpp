// Browser key events as the PC key strings the game polls.
#include "console/web/browser_keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace dunvik {
namespace {

// Feeds browser key events to pcKeyFromBrowser and compares the strings it returns with those in a
// table. Each row of the table is a KeyCase, run as a test of its own under the name caseName
// makes from it. Keys with a character give one byte, and others give a zero byte followed by a
// code, which ext builds as a string of length two: ext(72) is a zero byte and then 72. Shift or
// Caps Lock pressed alone gives an empty string.
std::string ext(int scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

// One row of the table. The event holds the character or key name first, then the name of the
// physical key, so the Enter of the main block and of the keypad differ in the second string only.
struct KeyCase {
    const char* name;
    BrowserKey event;
    // A std::string keeps the zero byte that begins an extended key, where a C string would end at
    // it.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyCase. A failure then prints the row's name instead of the raw bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

// GoogleTest accepts letters, digits and underscores in these names, so "alt F12" becomes
// "alt_F12". Names must also stay unique after this: rows called "alt 1" and "alt-1" would clash.
std::string caseName(const ::testing::TestParamInfo<KeyCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) name += std::isalnum(c) ? c : '_';
    return name;
}

class BrowserKeys : public ::testing::TestWithParam<KeyCase> {};

// Compares whole strings, length included, so a missing second byte fails as well as a wrong one.
TEST_P(BrowserKeys, GiveThePcKeyString) {
    EXPECT_EQ(pcKeyFromBrowser(GetParam().event), GetParam().expected);
}

// Stands for the third field of an event. Ctrl and Alt follow by position, so false, true is Ctrl
// without Shift, and false, false, true is Alt alone.
constexpr bool kShift = true;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, BrowserKeys, ::testing::Values(
    KeyCase{"letter", {"m", "KeyM"}, "m"},
    KeyCase{"capital", {"M", "KeyM", kShift}, "M"},
    KeyCase{"digit", {"8", "Digit8"}, "8"},
    KeyCase{"keypad digit", {"4", "Numpad4"}, "4"},
    KeyCase{"space", {" ", "Space"}, " "},
    KeyCase{"slash", {"/", "Slash"}, "/"},
    KeyCase{"enter", {"Enter", "Enter"}, "\r"},
    KeyCase{"keypad enter", {"Enter", "NumpadEnter"}, "\r"},
    KeyCase{"escape", {"Escape", "Escape"}, "\x1b"},
    KeyCase{"backspace", {"Backspace", "Backspace"}, "\b"},
    KeyCase{"tab", {"Tab", "Tab"}, "\t"},
    KeyCase{"shift tab", {"Tab", "Tab", kShift}, ext(15)},
    KeyCase{"up", {"ArrowUp", "ArrowUp"}, ext(72)},
    KeyCase{"down", {"ArrowDown", "ArrowDown"}, ext(80)},
    KeyCase{"left", {"ArrowLeft", "ArrowLeft"}, ext(75)},
    KeyCase{"right", {"ArrowRight", "ArrowRight"}, ext(77)},
    KeyCase{"keypad up without num lock", {"ArrowUp", "Numpad8"}, ext(72)},
    KeyCase{"keypad centre", {"Clear", "Numpad5"}, ext(76)},
    KeyCase{"shift up", {"ArrowUp", "ArrowUp", kShift}, ext(72)},
    KeyCase{"ctrl left", {"ArrowLeft", "ArrowLeft", false, true}, ext(115)},
    KeyCase{"ctrl right", {"ArrowRight", "ArrowRight", false, true}, ext(116)},
    KeyCase{"alt down", {"ArrowDown", "ArrowDown", false, false, true}, ext(160)},
    KeyCase{"home", {"Home", "Home"}, ext(71)},
    KeyCase{"ctrl end", {"End", "End", false, true}, ext(117)},
    KeyCase{"page down", {"PageDown", "PageDown"}, ext(81)},
    KeyCase{"delete", {"Delete", "Delete"}, ext(83)},
    KeyCase{"F1", {"F1", "F1"}, ext(59)},
    KeyCase{"F10", {"F10", "F10"}, ext(68)},
    KeyCase{"shift F1", {"F1", "F1", kShift}, ext(84)},
    KeyCase{"ctrl F10", {"F10", "F10", false, true}, ext(103)},
    KeyCase{"alt F2", {"F2", "F2", false, false, true}, ext(105)},
    KeyCase{"F11", {"F11", "F11"}, ext(133)},
    KeyCase{"alt F12", {"F12", "F12", false, false, true}, ext(140)},
    KeyCase{"alt Y", {"y", "KeyY", false, false, true}, ext(21)},
    KeyCase{"alt X on another layout", {"\xc3\xa5", "KeyX", false, false, true}, ext(45)},
    KeyCase{"alt Q", {"q", "KeyQ", false, false, true}, ext(16)},
    KeyCase{"alt M", {"m", "KeyM", false, false, true}, ext(50)},
    KeyCase{"alt 1", {"1", "Digit1", false, false, true}, ext(120)},
    KeyCase{"alt 0", {"0", "Digit0", false, false, true}, ext(129)},
    KeyCase{"ctrl C", {"c", "KeyC", false, true}, "\x03"},
    KeyCase{"ctrl 2", {"2", "Digit2", false, true}, ext(3)},
    KeyCase{"AltGr at sign", {"@", "KeyQ", false, true, true}, "@"},
    KeyCase{"e acute", {"\xc3\xa9", "KeyE"}, "\x82"},
    KeyCase{"pound sign", {"\xc2\xa3", "Digit3", kShift}, "\x9c"},
    KeyCase{"shift alone", {"Shift", "ShiftLeft", kShift}, ""},
    KeyCase{"caps lock", {"CapsLock", "CapsLock"}, ""},
    KeyCase{"alt comma", {",", "Comma", false, false, true}, ext(51)},
    KeyCase{"alt with a key the PC had not", {"<", "IntlBackslash", false, false, true}, ext(255)},
    KeyCase{"alt enter", {"Enter", "Enter", false, false, true}, ext(28)},
    KeyCase{"a key the PC had not", {"ContextMenu", "ContextMenu"}, ext(255)},
    KeyCase{"a character code page 437 lacks", {"\xe2\x82\xac", "KeyE", false, true, true}, ext(255)}),
    caseName);
// clang-format on

}  // namespace
}  // namespace dunvik
