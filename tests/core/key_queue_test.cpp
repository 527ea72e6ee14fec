// The key queue: what a PC keyboard buffer holds, and the repeats of a held steering key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"

namespace dunvik {
namespace {

std::string ext(int scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

TEST(KeyQueue, DropsARepeatOfTheSteeringKeyRightBehindIt) {
    KeyQueue keys;
    for (int i = 0; i < 20; ++i) keys.push(ext(77));  // a held right arrow
    keys.push(ext(72));
    EXPECT_EQ(keys.pop(), ext(77));
    EXPECT_EQ(keys.pop(), ext(72));  // the turn comes at once
    EXPECT_EQ(keys.pop(), "");
}

TEST(KeyQueue, KeepsEveryPressOfOtherKeysAndRepeatsWithAKeyBetween) {
    KeyQueue keys;
    const std::vector<std::string> typed = {" ", " ", "M", "K", "M", "/", "x", "x"};
    for (const auto& key : typed) keys.push(key);
    keys.push("/");
    keys.push("/");
    std::vector<std::string> polled;
    while (!keys.empty()) polled.push_back(keys.pop());
    std::vector<std::string> expected = typed;
    expected.push_back("/");
    EXPECT_EQ(polled, expected);
}

TEST(KeyQueue, AFullBufferDropsFurtherKeys) {
    KeyQueue keys;
    for (std::size_t i = 0; i < KeyQueue::kCapacity; ++i) keys.push(i % 2 == 0 ? "a" : "b");
    keys.push("c");
    std::string last;
    while (!keys.empty()) last = keys.pop();
    EXPECT_EQ(last, "b");
}

}  // namespace
}  // namespace dunvik
