// The best scores: their number format, the file that keeps them, and the celebration of a new
// best score.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "console/console_errors.h"
#include "game/mbf.h"
#include "game_fixture.h"

namespace dunvik::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- Number format ----------------------------------------------------------------------------

TEST(MbfNumbers, KnownValuesInFileOrder) {
    // The low mantissa byte comes first and the exponent last, with the sign in the top bit of the
    // third byte. 10 is 1.25 * 2^3: the exponent is 129 + 3 = 0x84, and the .25 is 0x20 out of
    // 0x80.
    const struct {
        float value;
        MbfBytes bytes;
    } cases[] = {
        {0.0f, {0x00, 0x00, 0x00, 0x00}},        {1.0f, {0x00, 0x00, 0x00, 0x81}},
        {-1.0f, {0x00, 0x00, 0x80, 0x81}},       {0.5f, {0x00, 0x00, 0x00, 0x80}},
        {10.0f, {0x00, 0x00, 0x20, 0x84}},       {100.0f, {0x00, 0x00, 0x48, 0x87}},
        {1000.0f, {0x00, 0x00, 0x7A, 0x8A}},     {5000.0f, {0x00, 0x40, 0x1C, 0x8D}},
        {-5000.0f, {0x00, 0x40, 0x9C, 0x8D}},    {16777216.0f, {0x00, 0x00, 0x00, 0x99}},
        {16777215.0f, {0xFF, 0xFF, 0x7F, 0x98}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeMbf(c.value), c.bytes) << c.value;
        EXPECT_EQ(decodeMbf(c.bytes), c.value) << c.value;
    }
}

TEST(MbfNumbers, WholeScoresUpTo16777216SurviveTheRoundTrip) {
    // 16777216 is 2^24, the end of the range in which a float holds each whole number exactly.
    std::vector<std::int64_t> scores;
    for (std::int64_t n = 0; n <= 70000; ++n) scores.push_back(n);
    // The odd stride keeps the low bits changing from sample to sample, where a power of two would
    // leave them fixed.
    for (std::int64_t n = 70001; n <= 16777216; n += 4099) scores.push_back(n);
    for (int bit = 16; bit <= 24; ++bit) {
        // The neighbours of each power of two are where the exponent steps and the mantissa goes
        // from all ones to all zeros.
        const std::int64_t p = std::int64_t{1} << bit;
        scores.insert(scores.end(), {p - 1, p, p + 1});
    }
    for (const std::int64_t n : scores) {
        // Bit 24 also adds 16777217, which a float cannot hold.
        if (n > 16777216) continue;
        // For n = 0 the second value is -0, which compares equal to 0, so the sign of a zero is
        // not tested here.
        for (const float value : {static_cast<float>(n), -static_cast<float>(n)}) {
            ASSERT_EQ(decodeMbf(encodeMbf(value)), value) << value;
        }
    }
}

TEST(MbfNumbers, ExponentZeroMeansZeroWhateverTheOtherBytes) {
    const MbfBytes cases[] = {{0xFF, 0xFF, 0xFF, 0x00},
                              {0x12, 0x34, 0x80, 0x00},
                              {0x00, 0x00, 0x80, 0x00},
                              {0x01, 0x00, 0x00, 0x00}};
    for (const auto& bytes : cases) {
        const float value = decodeMbf(bytes);
        EXPECT_EQ(value, 0.0f);
        // The comparison above would accept -0 as well. The rows with 0x80 or 0xFF in the third
        // byte have the sign bit set and must still give a plain zero.
        EXPECT_FALSE(std::signbit(value));
    }
}

TEST(MbfNumbers, ArbitraryBytesReadAsTheNumberTheyStandFor) {
    // Low byte first, 'A' 'B' 'C' make the mantissa 0x434241, a fraction of 2^23; the top bit of
    // 'C' is clear, so the number is positive. The exponent 'D' is 0x44 = 68, and 68 - 129 gives
    // 2^-61.
    EXPECT_EQ(decodeMbf({'A', 'B', 'C', 'D'}),
              std::ldexp(1.0f + 0x434241 / 8388608.0f, 0x44 - 129));
    // The smallest exponent lies below the normal range of a float, which ends at 2^-126, so the
    // value has to survive as a subnormal instead of turning into 0.
    EXPECT_EQ(decodeMbf({0x00, 0x00, 0x00, 0x01}), std::ldexp(1.0f, -128));
    // 0xC0 is the sign bit plus 0x40, a fraction of one half: -(1.5 * 2^(0x82 - 129)) = -3.
    EXPECT_EQ(decodeMbf({0x00, 0x00, 0xC0, 0x82}), -3.0f);
}

// --- The file ---------------------------------------------------------------------------------

// A demo keeps the score bytes of the three records, skill 1 first; a replay starts from a
// header holding just those.
TEST(RecordedScores, TheHeaderAndADemosBestScoresConvertRecordForRecord) {
    HighScoreHeader header{};
    // A filler that is neither zero nor a space, so a score read from the wrong offset would not
    // match.
    header.fill(0xEE);
    const RecordedScores scores = {encodeMbf(100.0f), encodeMbf(5000.0f), encodeMbf(-1.0f)};
    for (std::size_t skill = 0; skill < 3; ++skill) {
        // Records are 10 bytes apart with the score in the first four, so skill 2 has bytes 10 to
        // 13.
        for (std::size_t b = 0; b < 4; ++b) header[10 * skill + b] = scores[skill][b];
    }
    EXPECT_EQ(recordedScores(header), scores);

    HighScoreHeader replayed{};
    for (std::size_t skill = 0; skill < 3; ++skill) {
        for (std::size_t b = 0; b < 4; ++b) replayed[10 * skill + b] = scores[skill][b];
    }
    EXPECT_EQ(headerOf(scores), replayed) << "the records in place, zeros elsewhere";

    // A game started on it reads each skill's own best score.
    HighScoreFile file(headerOf(scores));
    VirtualGame run(file);
    run.game.startUp();
    // Skills count from 1 and index the array directly; entry 0 belongs to no skill and stays 0.
    EXPECT_EQ(run.s.highScores, (std::array<float, 4>{0, 100, 5000, -1}));
}

// Gives each test a temporary directory of its own, removed afterwards, with helpers that read and
// write raw bytes. Tests can thus compare what is on disk without going through HighScoreFile.
class ScoreFile : public ::testing::Test {
protected:
    ScoreFile() {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/dunvik-scores-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = made;
    }
    ~ScoreFile() override {
        // The overloads taking an error code do not throw; an exception leaving a destructor would
        // end the whole test program.
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name = kHighScoreFileName) const {
        return dir_ + "/" + name;
    }
    // A file that cannot be opened gives no bytes, the same as an empty one, so a test that cares
    // about the difference must ask whether the file exists.
    static Bytes contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write(const std::string& file, const Bytes& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // A file of n bytes of a pattern no record would hold by chance.
    static Bytes pattern(std::size_t n) {
        Bytes b(n);
        // 37 is odd, so 256 bytes in a row are all different: 11, 48, 85 and so on, wrapping at
        // byte 7 to 270 - 256 = 14. A byte moved to another place is noticed.
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
        return b;
    }
    // The 10 bytes of one record as a save writes them: four of score, then six spaces.
    static Bytes record(float score) {
        const MbfBytes m = encodeMbf(score);
        Bytes r(m.begin(), m.end());
        r.insert(r.end(), 6, ' ');
        return r;
    }

    // The best scores a game loads at start-up from the file.
    std::array<float, 3> loaded(const std::string& file) {
        // Opens the file anew, so the result comes from disk and not from the state of a game the
        // test already has.
        HighScoreFile scores;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one
        // to return.
        EXPECT_EQ(scores.open(file).reason(), "");
        VirtualGame fresh(scores);
        Game& game = fresh.game;
        game.startUp();
        return {game.s.highScores[1], game.s.highScores[2], game.s.highScores[3]};
    }

    std::string dir_;
};

TEST_F(ScoreFile, MissingFileIsCreatedEmptyAndEveryBestScoreIsZero) {
    ASSERT_FALSE(std::filesystem::exists(path()));
    EXPECT_EQ(loaded(path()), (std::array<float, 3>{0, 0, 0}));
    ASSERT_TRUE(std::filesystem::exists(path()));
    EXPECT_EQ(std::filesystem::file_size(path()), 0u) << "nothing is written until a save";
}

TEST_F(ScoreFile, ShortOrOddFilesReadWithoutComplaint) {
    Bytes full = record(1000);
    for (const float v : {5000.0f, 100.0f}) {
        const Bytes r = record(v);
        full.insert(full.end(), r.begin(), r.end());
    }
    Bytes damaged = full;
    damaged[12] = 0x9C;  // record 2's sign bit: -5000
    damaged[20] = 'A';   // record 3 whatever stands there
    // A score counts only if its fourth byte, the exponent, is inside the file. Record 2 has its
    // exponent at offset 13, so 13 bytes are still one short and 14 are enough. Record 3 has it at
    // offset 23, so 23 bytes lose that score.
    const struct {
        const char* name;
        Bytes bytes;
        std::array<float, 3> scores;
    } cases[] = {
        {"empty", {}, {0, 0, 0}},
        {"three records", full, {1000, 5000, 100}},
        {"12 bytes: record 2's exponent lies beyond the end",
         Bytes(full.begin(), full.begin() + 12),
         {1000, 0, 0}},
        {"13 bytes", Bytes(full.begin(), full.begin() + 13), {1000, 0, 0}},
        {"14 bytes: record 2 whole, without its spaces",
         Bytes(full.begin(), full.begin() + 14),
         {1000, 5000, 0}},
        {"23 bytes", Bytes(full.begin(), full.begin() + 23), {1000, 5000, 0}},
        {"3 bytes", Bytes(full.begin(), full.begin() + 3), {0, 0, 0}},
        {"damaged records", damaged, {1000, -5000, decodeMbf({'A', full[21], full[22], full[23]})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(path(), c.bytes);
        EXPECT_EQ(loaded(path()), c.scores);
        // The game has opened the file for writing and closed it again by now, so this also
        // catches padding or repairs made on the way.
        EXPECT_EQ(contents(path()), c.bytes) << "reading changes nothing";
    }
}

TEST_F(ScoreFile, FirstSaveWritesExactly128BytesAtOnce) {
    HighScoreFile scores;
    ASSERT_EQ(scores.open(path()).reason(), "");
    VirtualGame fresh(scores);
    Game& game = fresh.game;
    game.startUp();
    // Skill 2 leaves record 1 untouched in front of it, so the expected bytes show both the offset
    // and the zero filling around the record.
    game.saveHighScore(2, 1000);
    EXPECT_EQ(game.s.highScores[2], 1000);
    // On disk while the file is still open.
    Bytes expected(10, 0);
    // 10 zeros, 4 bytes of score, 6 spaces and 108 zeros add up to 128.
    expected.insert(expected.end(), {0x00, 0x00, 0x7A, 0x8A});
    expected.insert(expected.end(), 6, ' ');
    expected.insert(expected.end(), 108, 0);
    EXPECT_EQ(contents(path()), expected);
    EXPECT_EQ(loaded(path()), (std::array<float, 3>{0, 1000, 0}));
}

TEST_F(ScoreFile, SaveReplacesOnlyItsOwnRecordAndKeepsEveryOtherByte) {
    const struct {
        const char* name;
        Bytes before;
    } cases[] = {
        {"128 bytes", pattern(128)},
        {"60 bytes", pattern(60)},
        {"20 bytes", pattern(20)},
        {"200 bytes", pattern(200)},
    };
    for (const auto& c : cases) {
        for (int skill = 1; skill <= 3; ++skill) {
            SCOPED_TRACE(::testing::Message() << c.name << ", skill " << skill);
            // Written afresh for each skill, or the record saved in the previous round would still
            // be there.
            write(path(), c.before);
            {
                HighScoreFile scores;
                ASSERT_EQ(scores.open(path()).reason(), "");
                ASSERT_EQ(scores.saveRecord(skill, 777).reason(), "");
                // Twice: the second save reads back what the first wrote.
                ASSERT_EQ(scores.saveRecord(skill, 8888).reason(), "");
            }
            Bytes expected = c.before;
            // A shorter file grows to 128 bytes, with zeros after its old end; the one of 200
            // bytes keeps its length.
            if (expected.size() < 128) expected.resize(128, 0);
            const Bytes r = record(8888);
            // The records start at 0, 10 and 20. In the file of 20 bytes, skill 3 lies wholly
            // beyond the old end.
            std::copy(r.begin(), r.end(), expected.begin() + 10 * (skill - 1));
            EXPECT_EQ(contents(path()), expected);
        }
    }
}

// The check a run without a terminal makes tells the same as the open, creating nothing.
// What a page takes as a score file: only what the game itself could have written.
TEST_F(ScoreFile, OnlyFilesTheGameWritesPassAsScoreFiles) {
    // Copies at most the header's 128 bytes and leaves zeros after a shorter file. The padding
    // hides the true length, which is why scoresAsWritten is given the size separately.
    const auto header = [](const Bytes& bytes) {
        HighScoreHeader h{};
        std::copy_n(bytes.begin(), std::min(bytes.size(), h.size()), h.begin());
        return h;
    };
    // Saves of this game, into an empty file and over a longer one it keeps longer.
    HighScoreFile saved;
    ASSERT_EQ(saved.open(path()).reason(), "");
    // Skill 1 is never saved, so its record stays all zeros, without spaces. That form must pass
    // as a score of 0.
    ASSERT_EQ(saved.saveRecord(2, 1000).reason(), "");
    ASSERT_EQ(saved.saveRecord(3, 16777216).reason(), "");
    const Bytes written = contents(path());
    write(path("long"), pattern(300));
    HighScoreFile longer;
    ASSERT_EQ(longer.open(path("long")).reason(), "");
    // Each of the three records has to be saved, because the pattern underneath is no valid
    // record. Bytes 30 to 299 keep the pattern, and the file is still accepted.
    for (int skill = 1; skill <= 3; ++skill) ASSERT_EQ(longer.saveRecord(skill, 22).reason(), "");
    const Bytes long_ = contents(path("long"));

    const struct {
        const char* what;
        Bytes file;
        std::array<float, 3> scores;
    } taken[] = {
        {"an empty file", {}, {0, 0, 0}},
        {"a save into an empty file", written, {0, 1000, 16777216}},
        {"a save over a longer file", long_, {22, 22, 22}},
    };
    for (const auto& c : taken) {
        const auto read = scoresAsWritten(header(c.file), c.file.size());
        EXPECT_EQ(read.reason(), "") << c.what;
        if (read) {
            EXPECT_EQ(read.value(), c.scores) << c.what;
        }
    }

    // Overwrites part of the accepted 128-byte file and keeps its length, so each refusal comes
    // from the changed bytes alone.
    const auto with = [&](std::size_t at, const Bytes& bytes) {
        Bytes b = written;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // Longer than 128 bytes, so the length cannot be what gets it refused; the missing spaces
    // after the first record must be.
    const std::string text =
        "best scores: 22, 50 and 0 -- kept by hand in a text file, "
        "long enough for the game's whole header of 128 bytes......"
        "..............";
    // Each case has one thing wrong. The bytes 1, 2, 3, 0 do decode to 0, since the exponent is
    // zero, but encoding 0 gives four zeros, so the game cannot have written them. Offset 14 is
    // where the spaces of record 2 begin.
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
    } refused[] = {
        {"a short file", Bytes(written.begin(), written.begin() + 12),
         "it is 12 bytes long, and the game's score files are empty or 128 bytes"},
        {"a text file", Bytes(text.begin(), text.end()),
         "its record for skill 1 is not followed by the six spaces the game writes"},
        {"a negative score", with(0, record(-5)), "its record for skill 1 holds a score below 0"},
        {"a fraction", with(10, record(8.806442f)), "its record for skill 2 holds no whole score"},
        {"a zero with stray bytes", with(20, {1, 2, 3, 0, ' ', ' ', ' ', ' ', ' ', ' '}),
         "its record for skill 3 is not a score as the game writes it"},
        {"a score without its spaces", with(14, {0, 0, 0, 0, 0, 0}),
         "its record for skill 2 is not followed by the six spaces the game writes"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(scoresAsWritten(header(c.file), c.file.size()).reason(), c.reason) << c.what;
    }
}

TEST_F(ScoreFile, FileThatCanBeNeitherOpenedNorCreatedTellsWhy) {
    std::filesystem::create_directory(path("folder"));
    const struct {
        const char* name;
        std::string file;
        const char* reason;
    } cases[] = {
        {"missing file in a folder that takes files", path(), ""},
        {"missing directory", path("nowhere") + "/" + kHighScoreFileName,
         "No such file or directory"},
        {"a directory", path("folder"), "Is a directory"},
    };
    // The checks run in a loop of their own before any open: the first case's open creates the
    // file that these rounds require to be absent.
    for (const auto& c : cases) {
        EXPECT_EQ(HighScoreFile::check(c.file).reason(), c.reason) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path())) << c.name << ": the check created it";
    }
    for (const auto& c : cases) {
        HighScoreFile scores;
        EXPECT_EQ(scores.open(c.file).reason(), c.reason) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(path())) << "the open creates a missing file";
}

TEST_F(ScoreFile, AFileThatCannotBeReadStopsTheStartWithTheReason) {
    // A pipe opens for reading and writing, but cannot be read at an offset.
    ASSERT_EQ(::mkfifo(path().c_str(), 0644), 0);
    HighScoreFile scores;
    ASSERT_EQ(scores.open(path()).reason(), "");
    // This is the system's text for reading at an offset from something that cannot seek.
    EXPECT_EQ(scores.readHeader().reason(), "Illegal seek");
    VirtualGame fresh(scores);
    Game& game = fresh.game;
    try {
        game.startUp();
        FAIL() << "a best score that could not be read must not pass as 0";
    } catch (const FatalError& error) {
        // The whole message is compared, so the path and the system's reason must both be in it.
        EXPECT_EQ(std::string(error.what()),
                  "cannot read the high-score file " + path() + ": Illegal seek");
    }
    EXPECT_EQ(scores.saveRecord(1, 10).reason(), "Illegal seek") << "nothing is written over it";
}

TEST_F(ScoreFile, WriteProtectedFileOrDirectoryCannotBeOpened) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    write(path(), pattern(30));
    // Reading is still allowed, but the open asks for writing too and must fail at once, not at
    // the first save.
    std::filesystem::permissions(path(), std::filesystem::perms::owner_read);
    HighScoreFile readOnly;
    EXPECT_EQ(readOnly.open(path()).reason(), "Permission denied");

    std::filesystem::create_directory(path("locked"));
    // Read and execute let the directory be entered and listed, but a new file needs write
    // permission. The file does not exist there, so the open fails on creating it.
    std::filesystem::permissions(
        path("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    HighScoreFile inLocked;
    EXPECT_EQ(inLocked.open(path("locked") + "/" + kHighScoreFileName).reason(),
              "Permission denied");
}

TEST_F(ScoreFile, FailedSaveStopsTheGameNamingTheFileTheReasonAndTheScore) {
    HighScoreFile full;
    // This Linux device reads as endless zeros and refuses each write for lack of space. Start-up
    // therefore succeeds with best scores of 0, and only the save fails.
    ASSERT_EQ(full.open("/dev/full").reason(), "");
    VirtualGame fresh(full);
    Game& game = fresh.game;
    game.startUp();
    EXPECT_EQ(game.s.highScores[1], 0);
    try {
        game.saveHighScore(3, 12345);
        FAIL() << "the save must not pass silently";
    } catch (const FatalError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("/dev/full"), std::string::npos) << message;
        EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
        EXPECT_NE(message.find("12345"), std::string::npos) << message;
    }

    // However long the file's name, the message keeps the score.
    std::string longDir = dir_;
    // Six directories of 120 characters each, plus their slashes, add 726 characters to the path,
    // while each single name stays below the usual limit of 255. Each level must exist before the
    // next can be made in it.
    for (int i = 0; i < 6; ++i) {
        longDir += "/" + std::string(120, char('a' + i));
        std::filesystem::create_directory(longDir);
    }
    const std::string longName = longDir + "/" + kHighScoreFileName;
    // The link gives the failing device a long name, so the same write error is reported under
    // that path.
    std::filesystem::create_symlink("/dev/full", longName);
    HighScoreFile farAway;
    ASSERT_EQ(farAway.open(longName).reason(), "");
    // A second game on the same console; saving needs no start-up first.
    Game other(fresh.con, farAway);
    try {
        other.saveHighScore(1, 67890);
        FAIL() << "the save must not pass silently";
    } catch (const FatalError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(longName), std::string::npos) << message;
        EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
        EXPECT_NE(message.find("67890"), std::string::npos) << message;
    }

    // The celebration of a new best score ends the same way.
    fresh.con.setWidth(40);
    game.s.titleShown = 1;
    game.s.skill = 1;
    // 40 beats the 0 loaded for skill 1, so the check goes on to save, and that write fails like
    // the others.
    game.s.score = 40;
    EXPECT_THROW(game.checkNewHighScore(), FatalError);
}

// --- The celebration of a new best score ------------------------------------------------------

// Calls back on every tone, at the moment the game asks for it.
struct ToneWatch : ToneSink {
    // Starts as a function that does nothing, because calling an empty std::function throws and
    // tones may sound before a test sets its own.
    std::function<void(const ScheduledTone&)> onTone = [](const ScheduledTone&) {};
    void schedule(const ScheduledTone& tone) override { onTone(tone); }
};

// 13/32 tick; within a run of tones each end is placed to the nanosecond from the run's start,
// so a single tone may be a nanosecond shorter or longer.
::testing::AssertionResult lastsFourTenthsOfATick(const ScheduledTone& t) {
    // At 18.2 ticks a second, 13/32 of a tick is about 22.3 ms.
    const auto error = (t.end - t.start - ticks32ToDuration(13)).count();
    if (error >= -1 && error <= 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "lasts " << (t.end - t.start).count() << " ns";
}

// The 25 rows of the celebration screen once its stars have run (board columns + offset).
std::vector<std::string> celebrationRows(int width, int offset, float score, int skill) {
    std::vector<std::string> rows(25, std::string(static_cast<std::size_t>(width), ' '));
    const auto put = [&](int row, int column, const std::string& text) {
        // Screen rows and columns count from 1 and vector indexes from 0. With an offset of 20,
        // column 17 lands at index 36.
        std::string& r = rows[static_cast<std::size_t>(row - 1)];
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t at = static_cast<std::size_t>(column + offset - 1) + i;
            // Text running past the right edge is cut off, not wrapped.
            if (at < r.size()) r[at] = text[i];
        }
    };
    put(1, 13, "CONGRATULATIONS");
    put(3, 13, "New High Score");
    put(5, 14, "************");
    for (const int row : {6, 7, 8}) put(row, 14, "*          *");
    put(9, 14, "************");
    // Must come after the frame. The score starts in column 17 and the right edge stands in column
    // 25, so anything longer than 8 characters replaces the star there.
    put(7, 17, formatNumber(score));
    // Each name is padded to 12 characters, the width of the frame above it.
    put(11, 14, skill == 1 ? "  Beginner  " : skill == 2 ? "Intermediate" : "  Advanced  ");
    put(13, 17, "LEVEL");
    return rows;
}

// Prepares games that have just ended and hands each tone on to a watch the test can set.
// In-memory scores and game state start out equal, so a difference afterwards comes from the
// celebration.
class NewHighScore : public GameFixture {
protected:
    NewHighScore() {
        // Looks up the watch's callback at each tone, so a test may replace it at any time, even
        // during a run.
        toneLog.onTone = [this](const ScheduledTone& tone) { watch.schedule(tone); };
    }

    // A game that has just lost its last life, in background mode.
    void endedGame(int skill, float best, float score, bool wide = false) {
        emptyBoard();
        s.colOffset = 0;
        if (wide) {
            useColourScheme(false);
            s.colOffset = 20;
            // Has to follow useColourScheme, which sets the width to 40.
            con.setWidth(80);
        }
        s.skill = static_cast<std::int16_t>(skill);
        // Three different values, so a score stored under the wrong skill shows.
        s.highScores = {0, 11, 22, 33};
        s.highScores[skill] = best;
        for (int k = 1; k <= 3; ++k) {
            // The file gets the same scores as the state, so the tests can compare the two
            // afterwards.
            ASSERT_EQ(scores.saveRecord(k, s.highScores[k]).reason(), "");
        }
        s.score = score;
        con.setMusicMode(MusicMode::Background);
        // Drops what the preparation sounded; the tests count tones from zero.
        toneLog.tones.clear();
    }

    // Text only: a change of colour alone does not show in these rows.
    std::vector<std::string> rows() const {
        std::vector<std::string> r;
        for (int row = 1; row <= 25; ++row) r.push_back(screen.rowText(row));
        return r;
    }

    ToneWatch watch;
};

TEST_F(NewHighScore, OnlyAStrictlyGreaterScoreIsCelebratedAndSaved) {
    const struct {
        float best, score;
        bool celebrated;
    } cases[] = {{0, 0, false},    {0, 1, true},        {100, 100, false},
                 {100, 99, false}, {100, 101, true},    {-5, 0, true},
                 {-1, -2, false},  {5000, 12000, true}, {12000, 5000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "best " << c.best << ", score " << c.score);
        endedGame(2, c.best, c.score);
        const auto screenBefore = rows();
        const HighScoreHeader fileBefore = scores.readHeader().value();
        // Any colour other than 10 will do: the check below can then tell that the call itself set
        // 10.
        con.setColour(3);
        EXPECT_EQ(game.checkNewHighScore(), c.celebrated);
        EXPECT_EQ(s.score, c.score) << "the score stays for the game-over screen";
        EXPECT_EQ(s.highScores[1], 11);
        EXPECT_EQ(s.highScores[3], 33);
        if (c.celebrated) {
            EXPECT_EQ(s.highScores[2], c.score);
            EXPECT_EQ(scores.readRecord(2).value(), c.score);
            // Fifteen passes of eleven steps, one beep for each step.
            EXPECT_EQ(toneLog.tones.size(), 165u);
        } else {
            EXPECT_EQ(screen.currentAttribute(), 10) << "it sets the colour and nothing else";
            EXPECT_EQ(rows(), screenBefore);
            // Compares the whole header, so even rewriting a record in another form would be
            // noticed.
            EXPECT_EQ(scores.readHeader().value(), fileBefore);
            EXPECT_EQ(s.highScores[2], c.best);
            EXPECT_TRUE(toneLog.tones.empty());
        }
        EXPECT_EQ(scores.readRecord(1).value(), 11);
        EXPECT_EQ(scores.readRecord(3).value(), 33);
    }
}

TEST_F(NewHighScore, ScreenShowsTheScoreInItsFrameAndTheSkillName) {
    const struct {
        int skill;
        float score;
        bool wide;
    } cases[] = {{1, 1234, false},
                 {2, 50, false},
                 {3, 9999999, false},
                 {2, 760, true},
                 // Longer than the frame's inside: it runs over the right edge of row 7.
                 {3, 123456789.0f, false},
                 {1, 12345678, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "skill " << c.skill << ", score " << c.score
                                          << (c.wide ? ", 80 columns" : ""));
        endedGame(c.skill, 0, c.score, c.wide);
        ASSERT_TRUE(game.checkNewHighScore());
        const int width = c.wide ? 80 : 40;
        // On 80 columns the same picture stands 20 columns further right.
        EXPECT_EQ(rows(), celebrationRows(width, c.wide ? 20 : 0, c.score, c.skill));
        // Every star green again once the stars have run, and every text green.
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= width; ++column) {
                // A blank shows no foreground colour, so its attribute does not matter.
                if (con.readGlyph(row, column) == ' ') continue;
                ASSERT_EQ(con.readAttribute(row, column), 10) << row << "," << column;
            }
        }
    }
}

TEST_F(NewHighScore, TwoRedStarsRunRoundTheFrameToRandomBeepsThatQueue) {
    endedGame(1, 0, 2500);
    con.seedRandom(77);
    Random model;
    // Seeded like the console, this generator foretells each beep. One extra draw by the game
    // would shift all later numbers and fail the comparison.
    model.seedRandom(77);
    const Nanoseconds start = platform.now();
    // The red stars on the screen: what a terminal shows of each step of the run.
    std::vector<std::set<std::pair<int, int>>> shown;
    // Called as each wait begins, when the step just drawn is what a player would see. It gathers
    // the cells shown in bright red, attribute 12.
    platform.setWaitObserver([&](Nanoseconds) {
        std::set<std::pair<int, int>> red;
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= 40; ++column) {
                if (con.readAttribute(row, column) == 12 && con.readGlyph(row, column) != ' ') {
                    red.insert({row, column});
                    EXPECT_EQ(con.readGlyph(row, column), '*');
                }
            }
        }
        shown.push_back(red);
    });
    ASSERT_TRUE(game.checkNewHighScore());
    // The observer refers to a local of this test, while the platform belongs to the fixture and
    // outlives it.
    platform.setWaitObserver({});
    // Every step is shown for a frame of its own: one red star runs along the top edge from
    // column 15 to 25, the other along the bottom edge from 24 to 14, fifteen times.
    ASSERT_EQ(shown.size(), 165u);
    for (std::size_t step = 0; step < shown.size(); ++step) {
        // Position within a pass, 0 to 10. Step 164, the last, is pass 15 with p = 10: the stars
        // stand at row 5, column 25 and row 9, column 14.
        const int p = static_cast<int>(step % 11);
        const std::set<std::pair<int, int>> expected = {{5, 15 + p}, {9, 24 - p}};
        EXPECT_EQ(shown[step], expected) << "pass " << step / 11 + 1 << ", p " << p;
    }
    // Only the 165 frames move the clock; neither drawing nor queuing a beep takes virtual time.
    EXPECT_EQ(platform.now(), start + 165 * PaceSettings{}.shownFrame);
    // The beeps run side by side with the stars, back to back from the first step, as if the
    // drawing had taken no time.
    ASSERT_EQ(toneLog.tones.size(), 165u);
    for (std::size_t i = 0; i < toneLog.tones.size(); ++i) {
        const ScheduledTone& t = toneLog.tones[i];
        // The formula spans 1000 to 5000 Hz; a draw of 0.5 gives 3000.
        EXPECT_EQ(t.frequencyHz, roundToInt(model.randomUnit() * 4000 + 1000)) << i;
        EXPECT_TRUE(lastsFourTenthsOfATick(t)) << i;
        // Each beep starts where the one before it ended, whatever the frame length, so sound and
        // picture keep separate time.
        EXPECT_EQ(t.start, i == 0 ? start : toneLog.tones[i - 1].end) << i;
    }
    std::set<int> frequencies;
    for (const auto& t : toneLog.tones) frequencies.insert(t.frequencyHz);
    EXPECT_GE(*frequencies.begin(), 1000);
    EXPECT_LE(*frequencies.rbegin(), 5000);
    // Guards against a generator that repeats itself, which the model would repeat just as
    // faithfully.
    EXPECT_GT(frequencies.size(), 100u);
}

// A bot for whole runs: answers the prompts as told and walks about during play.
class NewHighScoreRun : public NewHighScore {
protected:
    // Keys for the prompts; the game-over screen gets the next of gameOverKeys each time.
    void answer(std::vector<std::string> promptKeys, std::vector<std::string> gameOverKeys,
                std::function<void(int gameOver)> atGameOver) {
        platform.setIdlePollLimit(1000);
        // Everything but the fixture is captured by value, since the arguments of answer are gone
        // by the time the game polls. The counters live in the lambda and keep their values
        // between polls, hence mutable.
        platform.setKeySource([this, promptKeys, gameOverKeys, atGameOver, prompt = std::size_t{0},
                               over = std::size_t{0}, walk = 0,
                               waiting = false]() mutable -> std::string {
            if (screen.rowText(17).find("GAME OVER - PRESS") != std::string::npos) {
                // The screen may be polled again before it changes. Answering nothing until the
                // text has gone means one key and one callback for each game over.
                if (waiting) return "";
                waiting = true;
                // Runs before the key is handed over, so the test's checks see the screen and
                // state as the player finds them.
                atGameOver(static_cast<int>(over));
                return gameOverKeys.at(over++);
            }
            waiting = false;
            const bool asking = screen.rowText(25).find("? (Y/N)") != std::string::npos ||
                                screen.rowText(23).find("SKILL LEVEL") != std::string::npos;
            // at throws when the keys run out, so a prompt the test did not expect fails it
            // instead of reading past the end.
            if (asking) return promptKeys.at(prompt++);
            const char steps[] = {'M', 'P', 'K', 'H', 'M', 'H'};
            // Holds each direction for 7 polls: polls 0 to 6 give 'M', 7 to 13 give 'P', and after
            // 42 the round starts again.
            return std::string(1, steps[(walk++ / 7) % 6]);
        });
    }

    // The descending run of tones a game ends with when nothing is celebrated.
    int descendingTones() const {
        int n = 0;
        // Written as i + 1 < size because size() - 1 would wrap to a huge number on an empty log.
        for (std::size_t i = 0; i + 1 < toneLog.tones.size(); ++i) {
            // 550 followed directly by 549 marks the start of a run, so each run counts once
            // however long it is.
            n += toneLog.tones[i].frequencyHz == 550 && toneLog.tones[i + 1].frequencyHz == 549;
        }
        return n;
    }
};

TEST_F(NewHighScoreRun, CelebrationAtTheEndOfAGameIsFollowedByTheGameOverText) {
    game.setSeed(12);
    float finalScore = 0;
    answer({"y", "2"}, {"x"}, [&](int) {
        finalScore = s.score;
        // The stored best is 0, so a bot that scored nothing would leave nothing to celebrate.
        ASSERT_GT(s.score, 0);
        std::vector<std::string> want = celebrationRows(40, 0, s.score, 2);
        // Index 16 is screen row 17, and position 11 is column 12. Each replacement is as long as
        // the text it puts in, which keeps the rows at 40 characters.
        want[16].replace(11, 17, "GAME OVER - PRESS");
        want[18].replace(9, 5, "ENTER");
        want[18].replace(21, 2, "or");
        want[18].replace(29, 4, " 'X'");
        want[20].replace(5, 30, "TO PLAY AGAIN          TO EXIT");
        EXPECT_EQ(rows(), want) << "the game-over text stands on the uncleared celebration";
        // The celebration's beeps end the game, without the descending run.
        EXPECT_EQ(descendingTones(), 0);
        ASSERT_GE(toneLog.tones.size(), 165u);
        // Play has sounds of its own, so only the last 165 tones are taken as the celebration.
        for (std::size_t i = toneLog.tones.size() - 165; i < toneLog.tones.size(); ++i) {
            EXPECT_TRUE(lastsFourTenthsOfATick(toneLog.tones[i])) << "tone " << i;
        }
    });
    game.run();
    // Still 0 if the game-over callback never ran, in which case none of its checks did either.
    EXPECT_GT(finalScore, 0);
    EXPECT_EQ(s.highScores[2], finalScore);
    EXPECT_EQ(scores.readRecord(2).value(), finalScore);
    EXPECT_EQ(scores.readRecord(1).value(), 0);
    EXPECT_EQ(scores.readRecord(3).value(), 0);
}

TEST_F(NewHighScoreRun, UnbeatenBestScoreEndsTheGameWithTheDescendingTones) {
    game.setSeed(12);
    // Saved before the run, because the game reads its best scores at start-up. The bot comes
    // nowhere near this score.
    ASSERT_EQ(scores.saveRecord(2, 9999999).reason(), "");
    answer({"y", "2"}, {"x"}, [&](int) {
        EXPECT_LT(s.score, 9999999);
        EXPECT_EQ(descendingTones(), 1);
        EXPECT_EQ(screen.rowText(1).find("CONGRATULATIONS"), std::string::npos);
    });
    game.run();
    EXPECT_EQ(scores.readRecord(2).value(), 9999999);
}

TEST_F(NewHighScoreRun, NegativeStoredBestIsBeatenByTheZeroOfAGameNotYetBegun) {
    game.setSeed(5);
    ASSERT_EQ(scores.saveRecord(2, -5).reason(), "");
    ASSERT_EQ(scores.saveRecord(3, -7).reason(), "");
    bool boardDrawn = false;
    watch.onTone = [&](const ScheduledTone& t) {
        // The first tone of 200 Hz is taken as the sign that a board has been drawn; later ones
        // are ignored.
        if (t.frequencyHz != 200 || boardDrawn) return;
        boardDrawn = true;
        // The next game on that skill starts normally and shows the stored 0.
        EXPECT_EQ(s.highScores[2], 0);
    };
    // The first three keys answer the opening prompts. After Enter only the skill is asked again,
    // so a single \"2\" remains for the second game.
    answer({"n", "n", "2", "2"}, {"\r", "x"}, [&](int gameOver) {
        if (gameOver != 0) return;
        // Straight after the skill prompt: the celebration of 0, saved, and no game played.
        EXPECT_FALSE(boardDrawn);
        // Exactly the celebration's beeps: any sound from a board or from play would raise the
        // count.
        EXPECT_EQ(toneLog.tones.size(), 165u);
        EXPECT_EQ(s.score, 0);
        EXPECT_EQ(s.highScores[2], 0);
        EXPECT_EQ(scores.readRecord(2).value(), 0);
        EXPECT_EQ(scores.readRecord(3).value(), -7);
        // Record 2 starts at byte 10, so its exponent is byte 13.
        EXPECT_EQ(scores.readHeader().value()[13], 0) << "0 is stored with a zero exponent";
        std::vector<std::string> want = celebrationRows(40, 0, 0, 2);
        // Stops at row 13, the last row of the celebration, since the game-over text stands below
        // it.
        for (int row = 1; row <= 13; ++row) {
            EXPECT_EQ(screen.rowText(row), want[static_cast<std::size_t>(row - 1)]) << row;
        }
    });
    game.run();
    // Shows that the replay did reach a board, so the check inside the tone callback really ran.
    EXPECT_TRUE(boardDrawn);
}

}  // namespace
}  // namespace dunvik::testing
