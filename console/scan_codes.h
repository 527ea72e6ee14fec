// The PC keyboard's extended keys: the scan code its BIOS reports after code 0 for each key
// without a character of its own, alone and with Shift, Ctrl or Alt.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dunvik::pc {

// A key that gives no character, by its standard (W3C) key name, and its four scan codes:
// plain, with Shift, with Ctrl, with Alt; 0 where the PC gives nothing for that combination.
struct ExtendedKey {
    std::string_view name;
    std::array<std::uint8_t, 4> scan;
};

enum Modifier : std::size_t { kPlain, kShift, kCtrl, kAlt };

// clang-format off
inline constexpr std::array<ExtendedKey, 27> kExtendedKeys = {{
    {"ArrowUp",    {72, 72, 141, 152}},
    {"ArrowDown",  {80, 80, 145, 160}},
    {"ArrowLeft",  {75, 75, 115, 155}},
    {"ArrowRight", {77, 77, 116, 157}},
    {"Home",       {71, 71, 119, 151}},
    {"End",        {79, 79, 117, 159}},
    {"PageUp",     {73, 73, 132, 153}},
    {"PageDown",   {81, 81, 118, 161}},
    {"Insert",     {82, 82, 146, 162}},
    {"Delete",     {83, 83, 147, 163}},
    {"Clear",      {76, 76, 143, 0}},  // the keypad's centre with Num Lock off
    {"F1",         {59, 84, 94, 104}},
    {"F2",         {60, 85, 95, 105}},
    {"F3",         {61, 86, 96, 106}},
    {"F4",         {62, 87, 97, 107}},
    {"F5",         {63, 88, 98, 108}},
    {"F6",         {64, 89, 99, 109}},
    {"F7",         {65, 90, 100, 110}},
    {"F8",         {66, 91, 101, 111}},
    {"F9",         {67, 92, 102, 112}},
    {"F10",        {68, 93, 103, 113}},
    {"F11",        {133, 135, 137, 139}},
    {"F12",        {134, 136, 138, 140}},
    // Keys that give a character alone; only these combinations are extended keys.
    {"Tab",        {0, 15, 148, 165}},
    {"Enter",      {0, 0, 0, 28}},
    {"Backspace",  {0, 0, 0, 14}},
    {"Escape",     {0, 0, 0, 1}},
}};
// clang-format on

// Ctrl-2 (and Ctrl-Space): the PC gives the character 0, which the game reads as code 0 and 3.
inline constexpr std::uint8_t kCtrlTwo = 3;
// What a key gets that the terminal reports but the PC keyboard does not have.
inline constexpr std::uint8_t kOtherKey = 255;

// Alt with a key of the main block: the scan code of the key, found by its unshifted character
// on the US layout (so Alt-Q is 16 and Alt-1 is 120); 0 for a character of no such key.
constexpr std::uint8_t altScanCode(char c) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Shifted symbols are the keys they are on.
    constexpr std::string_view kShifted = "!@#$%^&*()_+{}:\"~|<>?";
    constexpr std::string_view kUnshifted = "1234567890-=[];'`\\,./";
    if (const auto at = kShifted.find(c); at != std::string_view::npos) c = kUnshifted[at];
    constexpr std::string_view kRows[] = {"qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    constexpr std::uint8_t kRowStart[] = {16, 30, 43};
    for (std::size_t row = 0; row < 3; ++row) {
        if (const auto at = kRows[row].find(c); at != std::string_view::npos) {
            return static_cast<std::uint8_t>(kRowStart[row] + at);
        }
    }
    constexpr std::string_view kDigitRow = "1234567890-=";  // 120..131
    if (const auto at = kDigitRow.find(c); at != std::string_view::npos) {
        return static_cast<std::uint8_t>(120 + at);
    }
    return 0;
}

constexpr const ExtendedKey* findExtendedKey(std::string_view name) {
    for (const ExtendedKey& key : kExtendedKeys) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

// The scan code of a named key with modifiers, read as the BIOS reads them: Alt before Ctrl
// before Shift, and Shift with a key it does not change gives the plain key. 0 when the PC has
// no such key or gives nothing for it.
constexpr std::uint8_t scanCode(std::string_view name, bool shift = false, bool ctrl = false,
                                bool alt = false) {
    // By index, not by pointer: the sanitizers' null checks would keep a pointer out of
    // constant expressions.
    for (std::size_t i = 0; i < kExtendedKeys.size(); ++i) {
        if (kExtendedKeys[i].name != name) continue;
        return kExtendedKeys[i].scan[alt ? kAlt : ctrl ? kCtrl : shift ? kShift : kPlain];
    }
    return 0;
}

// Whether the PC keyboard reports this scan code after code 0 (or the game gives it to a key
// the PC has not).
constexpr bool isScanCode(std::uint8_t code) {
    if (code == 0) return false;
    if (code == kCtrlTwo || code == kOtherKey) return true;
    for (const ExtendedKey& key : kExtendedKeys) {
        for (const std::uint8_t scan : key.scan) {
            if (scan == code) return true;
        }
    }
    for (int c = 32; c < 127; ++c) {
        if (altScanCode(static_cast<char>(c)) == code) return true;
    }
    return false;
}

}  // namespace dunvik::pc
