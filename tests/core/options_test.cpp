// The command line: what each option sets, and the one-line messages for bad ones.
#include <gtest/gtest.h>

#include "app/options.h"

namespace dunvik {
namespace {

// The argument list holds no program name, so an empty one stands for a start without options.
TEST(Options, DefaultsPlayTheOrdinaryGame) {
    const Result<Options> parsed = parseOptions({});
    // An empty reason is how a result tells that parsing succeeded; a failed parse carries its
    // message there.
    EXPECT_EQ(parsed.reason(), "");
    // The seed is optional, so that "none given" stays apart from seed 0, which is a valid choice.
    EXPECT_FALSE(parsed.value().seed.has_value());
    EXPECT_EQ(parsed.value().speedPercent, 100);
    EXPECT_EQ(parsed.value().hiscorePath, "HISCORE.dvk");
    EXPECT_FALSE(parsed.value().mute);
    EXPECT_FALSE(parsed.value().themeColours);
    // The level the game has always played at.
    EXPECT_EQ(sound::amplitudeForVolume(parsed.value().volumePercent), 6554);
}

TEST(Options, EachOptionSetsItsValueInBothSpellings) {
    // Seed, speed and volume take their lowest values here and their highest in the second list,
    // with the two spellings swapped: "--seed 0" here, "--seed=65535" there.
    const Result<Options> a =
        parseOptions({"--seed", "0", "--speed=25", "--mute", "--wav", "s.wav", "--hiscore=h.dvk",
                      "--record", "r.demo", "--volume", "0"});
    // A failed parse has no values worth comparing, so the test stops here instead of going on.
    ASSERT_EQ(a.reason(), "");
    EXPECT_EQ(a.value().volumePercent, 0);
    // An empty optional does not equal 0, so this also fails if the seed was dropped.
    EXPECT_EQ(a.value().seed, 0);
    EXPECT_EQ(a.value().speedPercent, 25);
    EXPECT_TRUE(a.value().mute);
    EXPECT_EQ(a.value().wavPath, "s.wav");
    EXPECT_EQ(a.value().hiscorePath, "h.dvk");
    EXPECT_EQ(a.value().recordPath, "r.demo");
    // A second list is needed because --replay is refused beside --record, while --headless needs
    // --replay and --dump-attributes needs --headless.
    const Result<Options> b =
        parseOptions({"--seed=65535", "--speed", "400", "--replay=x.demo", "--headless",
                      "--dump-attributes", "--volume=100", "--theme-colours"});
    ASSERT_EQ(b.reason(), "");
    EXPECT_EQ(b.value().volumePercent, 100);
    EXPECT_EQ(b.value().seed, 65535);
    EXPECT_EQ(b.value().speedPercent, 400);
    EXPECT_EQ(b.value().replayPath, "x.demo");
    EXPECT_TRUE(b.value().headless);
    EXPECT_TRUE(b.value().dumpAttributes);
    EXPECT_TRUE(b.value().themeColours);
    EXPECT_FALSE(a.value().themeColours);
}

TEST(Options, BadOptionsGetAMessageNamingThem) {
    // Numbers are tried one step outside their range, such as 24 and 401 for 25 to 400. "--seed"
    // lacks a value, but "--seed=" has an empty one and gets the range message. In "--seed -1" the
    // second argument is taken as the value, not as an option. The rows from --headless on fail
    // for how options combine, not for their spelling or values.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--sed", "4"}, "unknown option '--sed'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--seed"}, "option --seed needs a value"},
        {{"--seed", "65536"}, "--seed: '65536' is not a whole number from 0 to 65535"},
        {{"--seed", "-1"}, "--seed: '-1' is not a whole number from 0 to 65535"},
        {{"--seed=12abc"}, "--seed: '12abc' is not a whole number from 0 to 65535"},
        {{"--seed="}, "--seed: '' is not a whole number from 0 to 65535"},
        {{"--speed", "24"}, "--speed: '24' is not a whole number from 25 to 400"},
        {{"--speed", "401"}, "--speed: '401' is not a whole number from 25 to 400"},
        {{"--mute=yes"}, "option --mute takes no value"},
        {{"--theme-colours=16"}, "option --theme-colours takes no value"},
        {{"--theme-colors"}, "unknown option '--theme-colors'"},
        {{"--volume", "101"}, "--volume: '101' is not a whole number from 0 to 100"},
        {{"--volume=-5"}, "--volume: '-5' is not a whole number from 0 to 100"},
        {{"--volume", "50%"}, "--volume: '50%' is not a whole number from 0 to 100"},
        {{"--volume"}, "option --volume needs a value"},
        {{"--wav", ""}, "--wav: the file name is empty"},
        {{"--headless"}, "--headless needs --replay FILE"},
        {{"--replay", "a", "--dump-attributes"}, "--dump-attributes needs --headless"},
        {{"--record", "a", "--replay", "b"}, "--record and --replay cannot be used together"},
        {{"--daily", "--seed", "4"}, "--daily and --seed cannot be used together"},
        {{"--replay", "a", "--daily"},
         "--daily plays a new game; a replay keeps the day it recorded"},
    };
    for (const auto& c : cases) {
        const Result<Options> parsed = parseOptions(c.args);
        // The whole text is compared, so a change of wording in the parser must be made in the
        // table too.
        EXPECT_EQ(parsed.reason(), c.error);
        EXPECT_EQ(parsed.reason().find('\n'), std::string::npos) << "one line";
    }
}

TEST(Options, HelpNamesEveryOption) {
    const std::string usage = usageText();
    for (const char* option :
         {"--seed", "--speed", "--mute", "--volume", "--wav", "--hiscore", "--record", "--replay",
          "--headless", "--dump-attributes", "--theme-colours", "--help", "--version"}) {
        // A substring search leaves the layout of the help free; the streamed name tells which
        // option was not found.
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace dunvik
