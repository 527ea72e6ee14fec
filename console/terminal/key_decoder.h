// Turns what the terminal sends, split by ncurses' key table, into the PC key strings the game
// polls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dunvik {

// One result of get_wch: its status (OK or KEY_CODE_YES) and the character or key code.
struct CursesInput {
    int status;
    unsigned int value;
};

// What the terminal said: a key for the game, or something the console keeps for itself.
struct TerminalInput {
    // kKeyReports: the terminal answered that it can report keys unambiguously (the progressive
    // keyboard protocol of kitty and others). kTerminalVersion: its name and version, as
    // XTVERSION answers (in `key`, as "XTerm(379)"). kDeviceAttributes: its device attributes
    // (in `key` their parameters, as ">41;379;0").
    enum Kind {
        kKey,
        kPause,
        kFocusLost,
        kFocusGained,
        kResize,
        kKeyReports,
        kTerminalVersion,
        kDeviceAttributes
    };
    Kind kind = kKey;
    std::string key;  // for kKey: one character, or code 0 and a scan code
    bool operator==(const TerminalInput&) const = default;
};

// Splits the bytes a terminal sent into what get_wch would give for them: the key codes of
// ncurses' own table (its terminfo entry's keys and those taught to it) and characters in the
// locale's encoding. ncurses reads a byte a system call; this takes a whole read at once.
class KeySplitter {
public:
    // How long the rest of a sequence cut short is waited for, as ncurses waits: longer, and
    // Esc alone would be slow; shorter, and a sequence split by a slow link would fall apart.
    static constexpr int kRestWaitMs = 25;

    // Learns the key table of the current curses screen (after KeyDecoder::setUp).
    void setUp();
    // Adds to `out` the inputs complete in what has come so far. A sequence or a character cut
    // short at the end is kept back until more comes, or until `flush`.
    void take(std::string_view bytes, std::vector<CursesInput>& out);
    bool pending() const { return !pending_.empty(); }
    // Adds what is kept back, taken as it stands (when the rest has not come in time): an Esc
    // alone is the Esc key; a character cut short is nothing.
    void flush(std::vector<CursesInput>& out);

private:
    void split(bool final, std::vector<CursesInput>& out);
    // The key whose sequence starts the bytes at `at`; 0 when none does; kCutShort when the
    // bytes end inside one.
    unsigned int keyAt(std::size_t at, bool final, std::size_t& length) const;

    // Key code and sequence, sorted by sequence: a few hundred short strings, kept one after
    // another in sequences_.
    struct Key {
        unsigned int code;
        std::uint16_t at;
        std::uint8_t size;
    };
    std::string_view sequenceOf(const Key& key) const {
        return std::string_view(sequences_).substr(key.at, key.size);
    }
    std::vector<Key> keys_;
    std::string sequences_;
    std::string pending_;
};

class KeyDecoder {
public:
    // Sets the current curses screen up to read keys the way the game does (no echo, Enter as
    // 13, the terminal's keypad codes) and teaches it the sequences terminals send for keys
    // with Shift, Ctrl and Alt, for the focus and for Pause.
    void setUp();

    // What one read of everything waiting gave, in order, added to out. An Esc with another key
    // right behind it in the same read is that key with Alt, as terminals send Alt; an Esc alone
    // stays 27.
    void decode(const std::vector<CursesInput>& read, std::vector<TerminalInput>& out) const;

    // The terminal reports keys unambiguously now: Esc, Alt with a key, Ctrl with a key and the
    // Pause key each come as a sequence of their own (Esc "[" code ";" modifiers "u"), and
    // Esc "[P" is F1, no longer the Linux console's Pause.
    void reportKeys(bool on) { reportsKeys_ = on; }

private:
    struct Modified {
        const char* name;  // the key's name in the scan-code table, or a single character
        bool shift, ctrl, alt;
    };
    std::string pcKey(const CursesInput& input, bool alt) const;
    std::string modifiedKey(const Modified& key, bool alt) const;
    // The key of a sequence ncurses does not know (its characters from `at`, `length` of
    // them), when it is a report of the terminal's; false when it is none.
    bool reportedKey(const std::vector<CursesInput>& read, std::size_t at, std::size_t length,
                     TerminalInput& out) const;

    // Key codes of keys with modifiers, sorted by code.
    std::vector<std::pair<unsigned int, Modified>> modified_;
    const Modified* modifiedOf(unsigned int code) const;
    unsigned int focusLost_ = 0;
    unsigned int focusGained_ = 0;
    unsigned int pause_ = 0;
    bool reportsKeys_ = false;
};

}  // namespace dunvik
