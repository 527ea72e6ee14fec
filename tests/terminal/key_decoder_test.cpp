// Terminal input as the PC keys the game polls.
#include "console/terminal/key_decoder.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "console/demo.h"

namespace dunvik {
namespace {

struct KeyCase {
    const char* name;
    int status;
    unsigned int value;
    std::string expected;
};

std::string ext(int scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

class PcKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PcKeys, DecodeToThePcKeyString) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(pcKeyFromCurses(c.status, c.value), c.expected) << c.name;
}

unsigned int key(int code) {
    return static_cast<unsigned int>(code);
}

// clang-format off
const std::vector<KeyCase> kExtendedKeys = {
    {"up", KEY_CODE_YES, key(KEY_UP), ext(72)},
    {"down", KEY_CODE_YES, key(KEY_DOWN), ext(80)},
    {"right", KEY_CODE_YES, key(KEY_RIGHT), ext(77)},
    {"left", KEY_CODE_YES, key(KEY_LEFT), ext(75)},
    {"F1", KEY_CODE_YES, key(KEY_F(1)), ext(59)},
    {"F2", KEY_CODE_YES, key(KEY_F(2)), ext(60)},
    {"F5", KEY_CODE_YES, key(KEY_F(5)), ext(63)},
    {"F10", KEY_CODE_YES, key(KEY_F(10)), ext(68)},
    {"F11", KEY_CODE_YES, key(KEY_F(11)), ext(133)},
    {"F12", KEY_CODE_YES, key(KEY_F(12)), ext(134)},
    {"Home", KEY_CODE_YES, key(KEY_HOME), ext(71)},
    {"End", KEY_CODE_YES, key(KEY_END), ext(79)},
    {"PgUp", KEY_CODE_YES, key(KEY_PPAGE), ext(73)},
    {"PgDn", KEY_CODE_YES, key(KEY_NPAGE), ext(81)},
    {"Ins", KEY_CODE_YES, key(KEY_IC), ext(82)},
    {"Del", KEY_CODE_YES, key(KEY_DC), ext(83)},
    {"keypad Home", KEY_CODE_YES, key(KEY_A1), ext(71)},
    {"keypad PgUp", KEY_CODE_YES, key(KEY_A3), ext(73)},
    {"keypad centre", KEY_CODE_YES, key(KEY_B2), ext(76)},
    {"keypad End", KEY_CODE_YES, key(KEY_C1), ext(79)},
    {"keypad PgDn", KEY_CODE_YES, key(KEY_C3), ext(81)},
    {"Ctrl-Space", OK, 0, ext(3)},
};

const std::vector<KeyCase> kCharacterKeys = {
    {"Enter as CR", OK, 13, "\r"},
    {"Enter as LF", OK, '\n', "\r"},
    {"keypad Enter", KEY_CODE_YES, key(KEY_ENTER), "\r"},
    {"Esc", OK, 27, "\x1b"},
    {"Backspace as DEL", OK, 127, "\b"},
    {"Backspace as BS", OK, 8, "\b"},
    {"Backspace key code", KEY_CODE_YES, key(KEY_BACKSPACE), "\b"},
    {"Tab", OK, '\t', "\t"},
    {"Ctrl-A", OK, 1, "\x01"},
    {"space", OK, ' ', " "},
    {"capital H", OK, 'H', "H"},
    {"digit 8", OK, '8', "8"},
    {"star", OK, '*', "*"},
    {"slash", OK, '/', "/"},
    {"tilde", OK, '~', "~"},
    {"e acute", OK, 0xE9, "\x82"},
    {"middle dot", OK, 0xB7, "\xfa"},
    {"pound sign", OK, 0xA3, "\x9c"},
    {"full block", OK, 0x2588, "\xdb"},
};

const std::vector<KeyCase> kIgnoredInput = {
    {"resize", KEY_CODE_YES, key(KEY_RESIZE), ""},
    {"mouse", KEY_CODE_YES, key(KEY_MOUSE), ""},
    {"F13", KEY_CODE_YES, key(KEY_F(13)), ""},
    {"unknown key code", KEY_CODE_YES, key(KEY_MAX), ""},
    {"character without a glyph", OK, 0x20AC, ""},  // euro sign
    {"CJK character", OK, 0x4E2D, ""},
    {"beyond Unicode", OK, 0x110000, ""},
    {"read error", ERR, 'a', ""},
};
// clang-format on

std::string caseName(const ::testing::TestParamInfo<KeyCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Extended, PcKeys, ::testing::ValuesIn(kExtendedKeys), caseName);
INSTANTIATE_TEST_SUITE_P(Characters, PcKeys, ::testing::ValuesIn(kCharacterKeys), caseName);
INSTANTIATE_TEST_SUITE_P(Ignored, PcKeys, ::testing::ValuesIn(kIgnoredInput), caseName);

TEST(PcKeysAll, EveryPrintableAsciiCharacterIsItself) {
    for (unsigned int c = 32; c < 127; ++c) {
        EXPECT_EQ(pcKeyFromCurses(OK, c), std::string(1, static_cast<char>(c))) << c;
    }
}

TEST(PcKeysAll, NoKeyCodeGivesAMalformedString) {
    // Whatever ncurses reports, the game sees "", one character, or code 0 + a scan code.
    for (unsigned int code = 0; code <= static_cast<unsigned int>(KEY_MAX) + 1; ++code) {
        for (const int status : {OK, KEY_CODE_YES}) {
            const std::string k = pcKeyFromCurses(status, code);
            if (k.size() == 2) {
                EXPECT_EQ(k[0], '\0') << status << " " << code;
                EXPECT_NE(k[1], '\0') << status << " " << code;
            } else {
                EXPECT_LE(k.size(), 1U) << status << " " << code;
            }
        }
    }
}

TEST(PcKeysAll, EveryKeyTheTerminalGivesCanBeRecordedAndReplayed) {
    // A recording refuses a key that no keyboard gives, so a recorded game in which the player
    // pressed such a key could not be replayed. Shift-Tab, Ctrl-Space and the keypad's centre
    // were such keys.
    for (const int status : {OK, KEY_CODE_YES}) {
        const unsigned int last = status == OK ? 0x10000 : static_cast<unsigned int>(KEY_MAX) + 1;
        for (unsigned int code = 0; code <= last; ++code) {
            const std::string k = pcKeyFromCurses(status, code);
            if (k.empty()) continue;
            EXPECT_TRUE(isKeyboardKey(k)) << (status == OK ? "character " : "key code ") << code;
        }
    }
    const std::string demo = "DUNVIK-DEMO 1\nseed 1\nk 1 0003\nk 2 000f\nk 3 004c\nend 3 exit\n";
    const Result<DemoRecording> parsed = parseDemo(demo, "keys.demo");
    EXPECT_EQ(parsed.reason(), "");
    EXPECT_EQ(parsed.value().keys.size(), 3U);
}

}  // namespace
}  // namespace dunvik
