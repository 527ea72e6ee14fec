// The command line: what each option sets, and the one-line messages for bad ones.
#include <gtest/gtest.h>

#include "app/options.h"

namespace dunvik {
namespace {

TEST(Options, DefaultsPlayTheOrdinaryGame) {
    const ParsedOptions parsed = parseOptions({});
    EXPECT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.options.seed.has_value());
    EXPECT_EQ(parsed.options.speedPercent, 100);
    EXPECT_EQ(parsed.options.hiscorePath, "HISCORE.dvk");
    EXPECT_FALSE(parsed.options.mute);
}

TEST(Options, EachOptionSetsItsValueInBothSpellings) {
    const ParsedOptions a = parseOptions({"--seed", "0", "--speed=25", "--mute", "--wav", "s.wav",
                                          "--hiscore=h.dvk", "--record", "r.demo"});
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.options.seed, 0);
    EXPECT_EQ(a.options.speedPercent, 25);
    EXPECT_TRUE(a.options.mute);
    EXPECT_EQ(a.options.wavPath, "s.wav");
    EXPECT_EQ(a.options.hiscorePath, "h.dvk");
    EXPECT_EQ(a.options.recordPath, "r.demo");
    const ParsedOptions b =
        parseOptions({"--seed=65535", "--speed", "400", "--replay=x.demo", "--headless",
                      "--dump-attributes"});
    ASSERT_EQ(b.error, "");
    EXPECT_EQ(b.options.seed, 65535);
    EXPECT_EQ(b.options.speedPercent, 400);
    EXPECT_EQ(b.options.replayPath, "x.demo");
    EXPECT_TRUE(b.options.headless);
    EXPECT_TRUE(b.options.dumpAttributes);
}

TEST(Options, BadOptionsGetAMessageNamingThem) {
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
        {{"--wav", ""}, "--wav: the file name is empty"},
        {{"--headless"}, "--headless needs --replay FILE"},
        {{"--replay", "a", "--dump-attributes"}, "--dump-attributes needs --headless"},
        {{"--record", "a", "--replay", "b"}, "--record and --replay cannot be used together"},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = parseOptions(c.args);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(Options, HelpNamesEveryOption) {
    const std::string usage = usageText();
    for (const char* option : {"--seed", "--speed", "--mute", "--wav", "--hiscore", "--record",
                               "--replay", "--headless", "--dump-attributes", "--help",
                               "--version"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace dunvik
