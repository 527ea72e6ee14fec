// What an upload must be: a name of 1 to 16 printable characters, a demo that parses, and the
// daily board a demo ranks on by the day it is submitted.
#include <gtest/gtest.h>

#include "console/daily.h"
#include "server/upload.h"

namespace dunvik::scores {
namespace {

const std::string kDemo = "DUNVIK-DEMO 1\nseed 42\nk 3 59\nend 10 exit\n";

TEST(UploadTest, NamesAreOneToSixteenPrintableCharacters) {
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {"a", true},
        {"sixteen chars ok", true},
        {"O'Neil <b>&\"~", true},
        {"", false},
        {"seventeen chars!!", false},
        {"tab\there", false},
        {"new\nline", false},
        {"del\x7f", false},
        {"caf\xc3\xa9", false},
        {std::string("nul\0", 4), false},
    };
    for (const Case& c : cases) {
        const Result<Upload> u = parseUpload(c.name, kDemo);
        EXPECT_EQ(u.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_NE(u.reason().find("name"), std::string::npos) << u.reason();
        }
    }
}

TEST(UploadTest, ADemoThatDoesNotParseIsRefusedWithItsLine) {
    const Result<Upload> bad = parseUpload("ann", "DUNVIK-DEMO 1\nseed 42\nk 3 zz\nend 10 exit\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.reason().rfind("demo:3:", 0), 0u) << bad.reason();
    EXPECT_FALSE(parseUpload("ann", "not a demo\n"));
    EXPECT_FALSE(parseUpload("ann", std::string(kMaxUploadBytes + 1, 'k')));
}

TEST(UploadTest, TheSameBytesHaveTheSameHashAndOtherBytesAnother) {
    const Result<Upload> a = parseUpload("ann", kDemo);
    const Result<Upload> b = parseUpload("bob", kDemo);
    const Result<Upload> c = parseUpload("ann", "DUNVIK-DEMO 1\nseed 43\nk 3 59\nend 10 exit\n");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a.value().hash, b.value().hash);
    EXPECT_NE(a.value().hash, c.value().hash);
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UploadTest, ADailyGameRanksOnItsDaysBoardWhenSubmittedThatDayOrTheNext) {
    const std::time_t noon21 = 1'797'854'400;  // 2026-12-21 12:00:00 UTC
    ASSERT_EQ(utcDate(noon21), "2026-12-21");
    struct Case {
        std::string daily;
        bool rightSeed;
        std::time_t submitted;
        bool ranks;
    };
    const Case cases[] = {
        {"2026-12-21", true, noon21, true},
        {"2026-12-20", true, noon21, true},               // ended after midnight
        {"2026-12-19", true, noon21, false},              // too old
        {"2026-12-22", true, noon21, false},              // a day that has not come
        {"2026-12-21", false, noon21, false},             // another seed than the day's
        {"2026-12-21", true, noon21 + 12 * 3600, true},   // just past midnight: yesterday's
        {"2026-12-21", true, noon21 + 36 * 3600, false},  // two days on
    };
    for (const Case& c : cases) {
        DemoRecording demo;
        demo.daily = c.daily;
        demo.seed = static_cast<std::uint16_t>(dailySeed(c.daily) + (c.rightSeed ? 0 : 1));
        const std::optional<std::string> board = dailyBoardOf(demo, c.submitted);
        EXPECT_EQ(board.has_value(), c.ranks) << c.daily << " at " << c.submitted;
        if (board) {
            EXPECT_EQ(*board, c.daily);
        }
    }
    DemoRecording plain;
    plain.seed = dailySeed("2026-12-21");
    EXPECT_FALSE(dailyBoardOf(plain, noon21));  // the seed alone does not make a daily game
}

}  // namespace
}  // namespace dunvik::scores
