// The console the game is written against: the screen, keyboard, clock, random numbers and tones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/clock.h"
#include "console/keyboard.h"
#include "console/random.h"
#include "console/text_screen.h"
#include "console/tone_service.h"

namespace dunvik {

class Console {
public:
    // The sinks make the tones heard or keep them; each must outlive the console.
    Console(TextScreen& screen, Keyboard& keyboard, Clock& clock, std::vector<ToneSink*> sinks = {})
        : screen_(screen),
          keyboard_(keyboard),
          clock_(clock),
          gameClock_(clock),
          tones_(clock, std::move(sinks)) {}

    void setWidth(int columns) { screen_.setWidth(columns); }
    void setColourDisplay(bool on) { screen_.setColourDisplay(on); }
    void clearScreen() { screen_.clearScreen(); }
    void setCursor(std::optional<int> row, std::optional<int> column) {
        screen_.setCursor(row, column);
    }
    void setCursorVisible(bool shown) { screen_.setCursorVisible(shown); }
    void setColour(std::optional<int> foreground, std::optional<int> background = std::nullopt) {
        screen_.setColour(foreground, background);
    }
    void printText(std::string_view codes, bool lineFeed) { screen_.printText(codes, lineFeed); }
    void printNumber(float value, bool lineFeed) { screen_.printNumber(value, lineFeed); }
    Glyph readGlyph(int row, int column) const { return screen_.readGlyph(row, column); }
    Attribute readAttribute(int row, int column) const {
        return screen_.readAttribute(row, column);
    }

    std::string pollKey() { return keyboard_.pollKey(); }
    // What a prompt does after an empty poll: sleeps until a key or the next thing to show.
    void idle() { keyboard_.idle(); }

    std::string clockText() { return gameClock_.clockText(); }
    void resetClock() { gameClock_.resetClock(); }

    void seedRandom(std::uint16_t seed) { random_.seedRandom(seed); }
    float randomUnit() { return random_.randomUnit(); }
    std::uint64_t randomState() const { return random_.state(); }

    void playTone(int frequencyHz, float durationTicks) {
        tones_.playTone(frequencyHz, durationTicks);
    }
    void playTones(std::span<const Tone> tones) { tones_.playTones(tones); }
    void setMusicMode(MusicMode mode) { tones_.setMusicMode(mode); }

    // Real time, for pacing: the only waits besides those of the tones.
    Nanoseconds now() { return clock_.now(); }
    void waitUntil(Nanoseconds when) { clock_.waitUntil(when); }
    void waitShowing(Nanoseconds when) { clock_.waitShowing(when); }

    // The tone queue as it stands, for tests.
    const ToneService& tones() const { return tones_; }

private:
    TextScreen& screen_;
    Keyboard& keyboard_;
    Clock& clock_;
    GameClock gameClock_;
    Random random_;
    ToneService tones_;
};

// A run of one glyph, as printText takes it.
inline std::string glyphs(Glyph glyph, int count = 1) {
    return std::string(static_cast<std::size_t>(count < 0 ? 0 : count), static_cast<char>(glyph));
}

}  // namespace dunvik
