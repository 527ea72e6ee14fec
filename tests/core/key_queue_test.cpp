// The key queue: what a PC keyboard buffer holds, and the repeats of a held steering key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/keyboard.h"

namespace dunvik {
namespace {

using std::chrono::milliseconds;

std::string ext(int scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

// A key and the stretch of time it came in, in milliseconds.
struct Typed {
    std::string key;
    int from;
    int by;
};

struct QueueCase {
    const char* name;
    std::vector<Typed> typed;
    std::vector<std::string> polled;
};

void PrintTo(const QueueCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<Typed> held(const std::string& key, int presses, int every) {
    std::vector<Typed> typed;
    for (int i = 0; i < presses; ++i) typed.push_back({key, i * every, i * every});
    return typed;
}

std::vector<Typed> then(std::vector<Typed> typed, const Typed& next) {
    typed.push_back(next);
    return typed;
}

class KeyQueueCases : public ::testing::TestWithParam<QueueCase> {};

TEST_P(KeyQueueCases, KeepsEveryPressAndDropsOnlyTheTerminalsRepeats) {
    const QueueCase& c = GetParam();
    KeyQueue keys;
    for (const Typed& t : c.typed) keys.push(t.key, milliseconds(t.from), milliseconds(t.by));
    std::vector<std::string> polled;
    while (!keys.empty()) polled.push_back(keys.pop());
    EXPECT_EQ(polled, c.polled);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyQueueCases,
    ::testing::Values(
        // A held right arrow repeats 30 a second; the turn after it comes at once.
        QueueCase{
            "HeldArrow", then(held(ext(77), 20, 33), {ext(72), 700, 700}), {ext(77), ext(72)}},
        QueueCase{"HeldDigit", then(held("6", 20, 25), {"8", 600, 600}), {"6", "8"}},
        // Pressed again at a person's pace, each press is a key.
        QueueCase{"TypedRepeats",
                  {{"M", 0, 0}, {"M", 150, 150}, {"H", 300, 300}, {"/", 400, 400}, {"/", 520, 520}},
                  {"M", "M", "H", "/", "/"}},
        // Read together after a stretch not watched: it may have come right after the first.
        QueueCase{"MayHaveComeAtOnce", {{"M", 0, 0}, {"M", 10, 160}}, {"M"}},
        QueueCase{"SureToHaveComeLater", {{"M", 0, 10}, {"M", 90, 160}}, {"M", "M"}},
        // A repeat is judged against the press right before it, queued or not.
        QueueCase{"HeldThroughADroppedRepeat", {{"K", 0, 0}, {"K", 40, 40}, {"K", 80, 80}}, {"K"}},
        // Only steering keys and "/" lose their repeats, and only right behind themselves.
        QueueCase{"OtherKeysAndKeysBetween",
                  {{" ", 0, 0},
                   {" ", 0, 0},
                   {"M", 0, 0},
                   {"K", 0, 0},
                   {"M", 0, 0},
                   {"x", 0, 0},
                   {"x", 0, 0},
                   {ext(59), 0, 0},
                   {ext(59), 0, 0}},
                  {" ", " ", "M", "K", "M", "x", "x", ext(59), ext(59)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyQueue, AFullBufferDropsFurtherKeys) {
    KeyQueue keys;
    for (std::size_t i = 0; i < KeyQueue::kCapacity; ++i) {
        keys.push(i % 2 == 0 ? "a" : "b", milliseconds(0));
    }
    keys.push("c", milliseconds(0));
    std::string last;
    while (!keys.empty()) last = keys.pop();
    EXPECT_EQ(last, "b");
}

// The turn after a held key comes at once even when the game took the key in between.
TEST(KeyQueue, AHeldKeyPolledAsItRepeatsNeverPilesUp) {
    KeyQueue keys;
    std::vector<std::string> polled;
    for (int t = 0; t < 1000; t += 33) {
        keys.push(ext(75), milliseconds(t), milliseconds(t));
        if (t % 165 == 0) polled.push_back(keys.pop());  // a tick's poll
    }
    keys.push(ext(80), milliseconds(1000), milliseconds(1000));
    EXPECT_EQ(keys.pop(), ext(80)) << "keys polled before: " << polled.size();
}

}  // namespace
}  // namespace dunvik
