// What terminals send, split by ncurses' key table as the terminal back-end reads it, as the PC
// keys the game polls.
#include "console/terminal/key_decoder.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "console/demo.h"

namespace dunvik {

void PrintTo(const TerminalInput& input, std::ostream* out) {
    *out << "{" << input.kind;
    for (const unsigned char c : input.key) *out << " " << static_cast<int>(c);
    *out << "}";
}

namespace {

// An ncurses screen of a given terminal type whose input is whatever a case sends.
class CursesTerminal {
public:
    explicit CursesTerminal(const char* type) {
        std::setlocale(LC_ALL, "C.UTF-8");
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ::close(ends[1]);
        inFd_ = ends[0];
        in_ = fdopen(ends[0], "r");
        out_ = std::fopen("/dev/null", "w");
        screen_ = newterm(type, out_, in_);
        if (screen_ == nullptr) throw std::runtime_error(std::string("no terminfo for ") + type);
        set_term(screen_);
        decoder_.setUp();
        splitter_.setUp();
        nodelay(stdscr, TRUE);
    }
    ~CursesTerminal() {
        set_term(screen_);
        endwin();
        delscreen(screen_);
        std::fclose(in_);
        std::fclose(out_);
    }

    // Everything the bytes give, read as the terminal back-end reads a burst of input.
    std::vector<TerminalInput> decode(const std::string& bytes) { return decodeParts({bytes}); }

    // The characters and key codes the bytes give, arriving in the given parts; what is cut
    // short at the end is taken as it stands, as when the rest never comes.
    std::vector<CursesInput> split(const std::vector<std::string>& parts) {
        std::vector<CursesInput> read;
        for (const std::string& part : parts) splitter_.take(part, read);
        splitter_.flush(read);
        return read;
    }
    bool pendingAfter(const std::string& part) {
        std::vector<CursesInput> read;
        splitter_.take(part, read);
        const bool pending = splitter_.pending();
        splitter_.flush(read);
        return pending;
    }
    // Decodes as a terminal that reports keys unambiguously.
    std::vector<TerminalInput> decodeReported(const std::string& bytes) {
        decoder_.reportKeys(true);
        std::vector<TerminalInput> out = decode(bytes);
        decoder_.reportKeys(false);
        return out;
    }
    std::vector<TerminalInput> decodeParts(const std::vector<std::string>& parts) {
        std::vector<TerminalInput> out;
        decoder_.decode(split(parts), out);
        return out;
    }

    // What ncurses' own get_wch gives for the bytes, a byte a read.
    std::vector<CursesInput> curses(const std::string& bytes) {
        set_term(screen_);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("write");
        }
        ::close(ends[1]);
        dup2(ends[0], inFd_);
        ::close(ends[0]);
        std::vector<CursesInput> read;
        for (;;) {
            wint_t value = 0;
            const int status = wget_wch(stdscr, &value);
            if (status == ERR) break;
            read.push_back({status, static_cast<unsigned int>(value)});
        }
        return read;
    }

private:
    SCREEN* screen_ = nullptr;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    int inFd_ = -1;
    KeyDecoder decoder_;
    KeySplitter splitter_;
};

}  // namespace

bool operator==(const CursesInput& a, const CursesInput& b) {
    return a.status == b.status && a.value == b.value;
}
void PrintTo(const CursesInput& input, std::ostream* out) {
    *out << (input.status == KEY_CODE_YES ? "key " : "char ") << input.value;
}

namespace {

CursesTerminal& terminal(const std::string& type) {
    static std::map<std::string, std::unique_ptr<CursesTerminal>> terminals;
    auto& made = terminals[type];
    if (!made) made = std::make_unique<CursesTerminal>(type.c_str());
    return *made;
}

TerminalInput key(std::string k) {
    return {TerminalInput::kKey, std::move(k)};
}
TerminalInput ext(int scanCode) {
    return key(std::string{'\0', static_cast<char>(scanCode)});
}
const TerminalInput kPause{TerminalInput::kPause, ""};

struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<TerminalInput> expected;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

// clang-format off
const std::vector<KeyCase> kCases = {
    // Characters.
    {"letter", "a", {key("a")}},
    {"capital", "H", {key("H")}},
    {"Enter", "\r", {key("\r")}},
    {"Backspace", "\x7f", {key("\b")}},
    {"Tab", "\t", {key("\t")}},
    {"Ctrl-A", "\x01", {key("\x01")}},
    {"Ctrl-Space", std::string(1, '\0'), {ext(3)}},
    {"e acute", "\xc3\xa9", {key("\x82")}},
    {"euro sign, no glyph", "\xe2\x82\xac", {ext(255)}},
    {"bare Esc", "\x1b", {key("\x1b")}},
    // Alt, sent as Esc and the key.
    {"Alt-Y", "\x1by", {ext(21)}},
    {"Alt-X", "\x1bx", {ext(45)}},
    {"Alt-Shift-Y", "\x1bY", {ext(21)}},
    {"Alt-Q", "\x1bq", {ext(16)}},
    {"Alt-M", "\x1bm", {ext(50)}},
    {"Alt-1", "\x1b" "1", {ext(120)}},
    {"Alt-0", "\x1b" "0", {ext(129)}},
    {"Alt-minus", "\x1b-", {ext(130)}},
    {"Alt-equals", "\x1b=", {ext(131)}},
    {"Alt-Shift-1", "\x1b!", {ext(120)}},
    {"Alt-comma", "\x1b,", {ext(51)}},
    {"Alt-Enter", "\x1b\r", {ext(28)}},
    {"Alt-Backspace", "\x1b\x7f", {ext(14)}},
    {"Alt-Esc", "\x1b\x1b", {ext(1)}},
    {"Alt-Tab", "\x1b\t", {ext(165)}},
    {"Alt-Space is a space", "\x1b ", {key(" ")}},
    {"Alt-Ctrl-A", "\x1b\x01", {ext(30)}},
    {"Alt-e acute", "\x1b\xc3\xa9", {ext(255)}},
    {"Alt-Up as Esc and the arrow", "\x1b\x1b[A", {ext(152)}},
    // Keys without a character.
    {"up", "\x1bOA", {ext(72)}},
    {"down, other form", "\x1b[B", {ext(80)}},
    {"right", "\x1bOC", {ext(77)}},
    {"left", "\x1bOD", {ext(75)}},
    {"F1", "\x1bOP", {ext(59)}},
    {"F10", "\x1b[21~", {ext(68)}},
    {"F11", "\x1b[23~", {ext(133)}},
    {"F12", "\x1b[24~", {ext(134)}},
    {"Home", "\x1b[1~", {ext(71)}},
    {"End", "\x1b[4~", {ext(79)}},
    {"PgUp", "\x1b[5~", {ext(73)}},
    {"PgDn", "\x1b[6~", {ext(81)}},
    {"Ins", "\x1b[2~", {ext(82)}},
    {"Del", "\x1b[3~", {ext(83)}},
    {"keypad centre", "\x1b[E", {ext(76)}},
    {"Shift-Tab", "\x1b[Z", {ext(15)}},
    // With modifiers, as the BIOS numbers them: Alt over Ctrl over Shift.
    {"Ctrl-Left", "\x1b[1;5D", {ext(115)}},
    {"Ctrl-Right", "\x1b[1;5C", {ext(116)}},
    {"Ctrl-Up", "\x1b[1;5A", {ext(141)}},
    {"Ctrl-Down", "\x1b[1;5B", {ext(145)}},
    {"Ctrl-Home", "\x1b[1;5H", {ext(119)}},
    {"Ctrl-End", "\x1b[1;5F", {ext(117)}},
    {"Ctrl-PgUp", "\x1b[5;5~", {ext(132)}},
    {"Ctrl-PgDn", "\x1b[6;5~", {ext(118)}},
    {"Ctrl-Ins", "\x1b[2;5~", {ext(146)}},
    {"Ctrl-Del", "\x1b[3;5~", {ext(147)}},
    {"Alt-Left", "\x1b[1;3D", {ext(155)}},
    {"Alt-PgDn", "\x1b[6;3~", {ext(161)}},
    {"Shift-Left is Left", "\x1b[1;2D", {ext(75)}},
    {"Shift-Home is Home", "\x1b[1;2H", {ext(71)}},
    {"Ctrl-Shift-Left is Ctrl-Left", "\x1b[1;6D", {ext(115)}},
    {"Ctrl-Alt-Left is Alt-Left", "\x1b[1;7D", {ext(155)}},
    {"Shift-F1", "\x1b[1;2P", {ext(84)}},
    {"Ctrl-F1", "\x1b[1;5P", {ext(94)}},
    {"Alt-F1", "\x1b[1;3P", {ext(104)}},
    {"Shift-F5", "\x1b[15;2~", {ext(88)}},
    {"Ctrl-F10", "\x1b[21;5~", {ext(103)}},
    {"Alt-F11", "\x1b[23;3~", {ext(139)}},
    {"Ctrl-F12", "\x1b[24;5~", {ext(138)}},
    {"Shift-F12", "\x1b[24;2~", {ext(136)}},
    // What the PC keyboard does not have still arrives as one key.
    {"F13 of other keyboards", "\x1b[25~", {ext(255)}},
    {"a report of every key", "\x1b[97;5u", {ext(255)}},
    // Kept by the console.
    {"Ctrl-S", "\x13", {kPause}},
    {"Pause of the Linux console", "\x1b[P", {kPause}},
    {"Pause of terminals that report every key", "\x1b[57362u", {kPause}},
    {"focus lost", "\x1b[O", {{TerminalInput::kFocusLost, ""}}},
    {"focus back", "\x1b[I", {{TerminalInput::kFocusGained, ""}}},
    {"the answer that keys can be reported", "\x1b[?0u", {{TerminalInput::kKeyReports, ""}}},
    // The answers to what the terminal is: never keys.
    {"the name and version", "\x1bP>|XTerm(379)\x1b\\",
     {{TerminalInput::kTerminalVersion, "XTerm(379)"}}},
    {"the name and version, then the device attributes",
     "\x1bP>|Konsole 22.12.3\x1b\\\x1b[>1;115;0c",
     {{TerminalInput::kTerminalVersion, "Konsole 22.12.3"},
      {TerminalInput::kDeviceAttributes, ">1;115;0"}}},
    {"the primary device attributes", "\x1b[?62;22c",
     {{TerminalInput::kDeviceAttributes, "?62;22"}}},
    {"another control string", "\x1bP1$r0m\x1b\\", {}},
    {"an answer between keys", "a\x1b[>24;279;0cb",
     {key("a"), {TerminalInput::kDeviceAttributes, ">24;279;0"}, key("b")}},
    // Several keys in one read keep their order.
    {"burst", "ab\x1bOA\x1bx\r", {key("a"), key("b"), ext(72), ext(45), key("\r")}},
};
// clang-format on

class PcKeys : public ::testing::TestWithParam<std::tuple<const char*, KeyCase>> {};

TEST_P(PcKeys, DecodeToThePcKey) {
    const auto& [type, c] = GetParam();
    EXPECT_EQ(terminal(type).decode(c.bytes), c.expected) << c.name << " on " << type;
}

std::string caseName(const ::testing::TestParamInfo<PcKeys::ParamType>& info) {
    std::string name;
    for (const char ch :
         std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name) {
        if (std::isalnum(static_cast<unsigned char>(ch)) != 0) name += ch;
        if (ch == '_') name += '_';
    }
    return name;
}

// xterm's own entry knows most of these sequences; screen's knows few, so the decoder must
// teach ncurses the rest.
INSTANTIATE_TEST_SUITE_P(Terminals, PcKeys,
                         ::testing::Combine(::testing::Values("xterm-256color", "tmux-256color",
                                                              "screen"),
                                            ::testing::ValuesIn(kCases)),
                         caseName);

// rxvt-unicode sends keys with modifiers its own way; its terminfo entry names them (kLFT5).
// clang-format off
const KeyCase kRxvtCases[] = {
    {"Left", "\x1b[D", {ext(75)}},
    {"Ctrl-Left", "\x1bOd", {ext(115)}},
    {"Ctrl-Right", "\x1bOc", {ext(116)}},
    {"Ctrl-Up", "\x1bOa", {ext(141)}},
    {"Ctrl-Down", "\x1bOb", {ext(145)}},
    {"Shift-Up is Up", "\x1b[a", {ext(72)}},
    {"Shift-Left is Left", "\x1b[d", {ext(75)}},
    {"Ctrl-Home", "\x1b[7^", {ext(119)}},
    {"Ctrl-PgUp", "\x1b[5^", {ext(132)}},
    {"Ctrl-Del", "\x1b[3^", {ext(147)}},
    {"Ctrl-Shift-Del is Ctrl-Del", "\x1b[3@", {ext(147)}},
    {"Ctrl-Alt-Left is Alt-Left", "\x1b\x1bOd", {ext(155)}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rxvt, PcKeys,
                         ::testing::Combine(::testing::Values("rxvt-unicode-256color"),
                                            ::testing::ValuesIn(kRxvtCases)),
                         caseName);

// Where the terminal reports keys unambiguously (kitty's progressive keyboard protocol, its first
// level), Esc, Alt, Ctrl and Pause each come as a sequence of their own.
// clang-format off
const KeyCase kReportedCases[] = {
    {"Esc", "\x1b[27u", {key("\x1b")}},
    {"Esc then M", "\x1b[27uM", {key("\x1b"), key("M")}},
    {"Alt-M", "\x1b[109;3u", {ext(50)}},
    {"Alt-Shift-M", "\x1b[109;4u", {ext(50)}},
    {"Alt-D", "\x1b[100;3u", {ext(32)}},
    {"Alt-Esc", "\x1b[27;3u", {ext(1)}},
    {"Alt-Enter", "\x1b[13;3u", {ext(28)}},
    {"Alt-Space is a space", "\x1b[32;3u", {key(" ")}},
    {"Ctrl-A", "\x1b[97;5u", {key("\x01")}},
    {"Ctrl-Alt-A", "\x1b[97;7u", {ext(30)}},
    {"Ctrl-Space", "\x1b[32;5u", {ext(3)}},
    {"Ctrl-S pauses", "\x1b[115;5u", {kPause}},
    {"Ctrl-C as a key", "\x1b[99;5u", {key("\x03")}},
    {"Caps Lock leaves a Ctrl key as it is", "\x1b[97;69u", {key("\x01")}},
    {"Pause", "\x1b[57362u", {kPause}},
    {"F1 is no pause", "\x1b[P", {ext(59)}},
    {"F2", "\x1b[Q", {ext(60)}},
    {"F4", "\x1b[S", {ext(62)}},
    {"Shift-Tab", "\x1b[9;2u", {ext(15)}},
    {"keypad 8", "\x1b[57407u", {key("8")}},
    {"keypad star", "\x1b[57411u", {key("*")}},
    {"keypad Enter", "\x1b[57414u", {key("\r")}},
    {"keypad up", "\x1b[57419u", {ext(72)}},
    {"keypad centre", "\x1b[57427u", {ext(76)}},
    {"Caps Lock alone", "\x1b[57358u", {ext(255)}},
    {"Shift alone is nothing", "\x1b[57441;2u", {}},
    {"arrows as ever", "\x1b[A\x1b[1;5D", {ext(72), ext(115)}},
    {"letters as ever", "aM", {key("a"), key("M")}},
};
// clang-format on

class ReportedKeys : public ::testing::TestWithParam<std::tuple<const char*, KeyCase>> {};

TEST_P(ReportedKeys, DecodeToThePcKey) {
    const auto& [type, c] = GetParam();
    EXPECT_EQ(terminal(type).decodeReported(c.bytes), c.expected) << c.name << " on " << type;
}

INSTANTIATE_TEST_SUITE_P(Protocol, ReportedKeys,
                         ::testing::Combine(::testing::Values("xterm-kitty", "xterm-256color"),
                                            ::testing::ValuesIn(kReportedCases)),
                         [](const auto& info) {
                             return caseName(
                                 ::testing::TestParamInfo<PcKeys::ParamType>(info.param, 0));
                         });

// One read splits as ncurses' own reading, a byte at a time, does.
TEST_P(PcKeys, SplitAsNcursesReadsThem) {
    const auto& [type, c] = GetParam();
    EXPECT_EQ(terminal(type).split({c.bytes}), terminal(type).curses(c.bytes))
        << c.name << " on " << type;
}

struct CutCase {
    const char* name;
    std::vector<std::string> parts;  // as the reads bring them
    std::vector<TerminalInput> expected;
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class CutKeys : public ::testing::TestWithParam<CutCase> {};

// A sequence or a character that two reads bring in two parts is still one key; what never gets
// its rest is taken as it stands.
TEST_P(CutKeys, ComeWholeOrAsTheyStand) {
    const CutCase& c = GetParam();
    CursesTerminal& xterm = terminal("xterm-256color");
    EXPECT_EQ(xterm.decodeParts(c.parts), c.expected) << c.name;
    if (c.parts.size() > 1) {
        EXPECT_TRUE(xterm.pendingAfter(c.parts.front())) << c.name;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Reads, CutKeys, ::testing::Values(
    CutCase{"arrow", {"\x1bO", "A"}, {ext(72)}},
    CutCase{"arrow after Esc alone", {"\x1b", "OA"}, {ext(72)}},
    CutCase{"Ctrl-Left", {"\x1b[1;", "5D"}, {ext(115)}},
    CutCase{"e acute", {"\xc3", "\xa9"}, {key("\x82")}},
    CutCase{"a key, then an arrow cut short", {"a\x1b[", "B"}, {key("a"), ext(80)}},
    CutCase{"Esc alone", {"\x1b"}, {key("\x1b")}},
    CutCase{"a character never finished", {"x\xc3"}, {key("x")}},
    CutCase{"a sequence never finished", {"\x1b[1;"}, {ext(255)}},
    CutCase{"the name and version", {"\x1bP>|XTe", "rm(379)\x1b", "\\"},
            {{TerminalInput::kTerminalVersion, "XTerm(379)"}}},
    CutCase{"Alt-P alone", {"\x1bP"}, {ext(25)}}),
    [](const auto& info) {
        std::string name;
        for (const char ch : std::string(info.param.name)) {
            if (std::isalnum(static_cast<unsigned char>(ch)) != 0) name += ch;
        }
        return name;
    });
// clang-format on

TEST(PcKeysAll, EveryPrintableAsciiCharacterIsItself) {
    for (char c = 32; c < 127; ++c) {
        EXPECT_EQ(terminal("xterm-256color").decode(std::string(1, c)),
                  std::vector<TerminalInput>{key(std::string(1, c))})
            << c;
    }
}

TEST(PcKeysAll, EveryKeyATerminalGivesCanBeRecordedAndReplayed) {
    // A recording refuses a key that no keyboard gives, so a recorded game in which the player
    // pressed such a key could not be replayed.
    for (const KeyCase& c : kCases) {
        for (const TerminalInput& input : terminal("xterm-256color").decode(c.bytes)) {
            if (input.kind == TerminalInput::kKey) {
                EXPECT_TRUE(isKeyboardKey(input.key)) << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace dunvik
