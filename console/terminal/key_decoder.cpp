// What ncurses reads, as the keys a PC keyboard would have reported.
#include "console/terminal/key_decoder.h"

#include <curses.h>

#include "console/keyboard.h"
#include "console/terminal/cp437.h"

namespace dunvik {

namespace {

constexpr char kBackspace = 8;

// Scan codes of the PC keys that have no character of their own.
std::string specialKey(unsigned int keyCode) {
    if (keyCode >= static_cast<unsigned int>(KEY_F(1)) &&
        keyCode <= static_cast<unsigned int>(KEY_F(10))) {
        return extendedKey(static_cast<char>(59 + (keyCode - KEY_F(1))));
    }
    switch (keyCode) {
        case KEY_UP:
            return extendedKey(scan::kUp);
        case KEY_DOWN:
            return extendedKey(scan::kDown);
        case KEY_RIGHT:
            return extendedKey(scan::kRight);
        case KEY_LEFT:
            return extendedKey(scan::kLeft);
        case KEY_F(11):
            return extendedKey(static_cast<char>(133));
        case KEY_F(12):
            return extendedKey(static_cast<char>(134));
        // The keypad's corners and centre, when the terminal sends them apart from the others.
        case KEY_HOME:
        case KEY_A1:
            return extendedKey(71);
        case KEY_PPAGE:
        case KEY_A3:
            return extendedKey(73);
        case KEY_B2:
            return extendedKey(76);
        case KEY_END:
        case KEY_C1:
            return extendedKey(79);
        case KEY_NPAGE:
        case KEY_C3:
            return extendedKey(81);
        case KEY_IC:
            return extendedKey(82);
        case KEY_DC:
            return extendedKey(83);
        case KEY_BTAB:
            return extendedKey(15);
        case KEY_ENTER:
            return std::string(1, kEnter);
        case KEY_BACKSPACE:
            return std::string(1, kBackspace);
        default:
            return "";
    }
}

std::string characterKey(unsigned int c) {
    switch (c) {
        // Ctrl-Space: the PC reports it as an extended key, since code 0 alone means one.
        case 0:
            return extendedKey(3);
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
    return "";
}

}  // namespace

std::string pcKeyFromCurses(int status, unsigned int value) {
    if (status == KEY_CODE_YES) return specialKey(value);
    if (status == OK) return characterKey(value);
    return "";
}

void setUpKeyInput() {
    set_escdelay(25);
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    // Terminals that ignore the keypad-transmit switch send the cursor keys in their other
    // form; without these, an arrow would arrive as ESC, "[" and a letter that steers.
    static constexpr struct {
        const char* sequence;
        int code;
    } kOtherForms[] = {{"\033[A", KEY_UP},   {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT},
                       {"\033[D", KEY_LEFT}, {"\033[H", KEY_HOME}, {"\033[F", KEY_END},
                       {"\033OA", KEY_UP},   {"\033OB", KEY_DOWN}, {"\033OC", KEY_RIGHT},
                       {"\033OD", KEY_LEFT}, {"\033OH", KEY_HOME}, {"\033OF", KEY_END}};
    for (const auto& form : kOtherForms) {
        if (key_defined(form.sequence) == 0) define_key(form.sequence, form.code);
    }
}

}  // namespace dunvik
