// The scores database: one interface, with an SQLite back-end (the embedded default) and a
// PostgreSQL one for several servers sharing a database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/result.h"

namespace dunvik::scores {

// One game of a demo that reached game over, as its replay showed it.
struct VerifiedGame {
    int skill = 1;
    double score = 0;
    double level = 1;
    long ticks = 0;             // ticks of play
    std::int64_t playedMs = 0;  // the game's own clock from its first tick to its game over
    int colOffset = 0;          // 20 on the monochrome monitor's 80 columns
    bool colour = true;
    std::uint16_t seed = 0;
    // The speed its demo declares: a game at any speed but 100 ranks on its speed's own tables.
    int speed = 100;
    // The UTC date of its daily board, when it ranks on one.
    std::optional<std::string> daily;
    // What its replay played (server/game_identity.h): the same play in any demo, whatever lines
    // around it were edited, is one game with one place. A run's demo saved after its first game
    // and again after its second holds the first game twice.
    std::string identity;
};

// A demo whose games were verified, ready to be stored.
struct Submission {
    std::string name;
    std::string demoHash;  // SHA-256 of the demo's bytes, in hex
    std::string demo;
    std::int64_t submittedAt = 0;  // seconds since 1970, UTC
    std::vector<VerifiedGame> games;
};

// A ranked game as the tables show it.
struct RankedGame {
    std::int64_t id = 0;
    std::string name;
    VerifiedGame game;
    std::int64_t submittedAt = 0;
    long rank = 0;                  // on the all-time board of its skill
    std::optional<long> dailyRank;  // on its daily board, when it ranks on one
};

struct StoredSubmission {
    bool alreadyStored = false;  // the same demo had been stored before
    int newGames = 0;            // games ranked by this submission, not by an earlier one
    std::vector<RankedGame> games;
};

enum class Board { AllTime, Daily };

// Every board is of one speed: the speed-100 one unless asked for another.
inline constexpr int kNormalSpeed = 100;
inline constexpr int kOtherSpeeds = 0;

struct TableQuery {
    int skill = 1;
    Board board = Board::AllTime;
    std::string date;  // the daily board's UTC date
    int limit = 10;
    // The board's speed; kOtherSpeeds for the best games of every speed but 100, best first,
    // each with its rank on its own speed's board.
    int speed = kNormalSpeed;
};

// Why a store could not do what it was asked: the database refused or could not be reached.
struct StoreError {
    std::string reason;
};

class ScoreStore {
public:
    virtual ~ScoreStore() = default;
    // Stores the demo and those of its games not stored before (by their identities) in one
    // durable transaction; the answer lists the demo's games, as first stored, with their ranks.
    // Returns only once the database has them on disk.
    virtual Result<StoredSubmission> submit(const Submission& submission) = 0;
    // A demo stored before (by the hash of its text) and its games as they stand now, so that it
    // is answered without a replay; nothing when the store has no such demo.
    virtual Result<std::optional<StoredSubmission>> storedDemo(const std::string& demoHash) = 0;
    // The best games of one board, best first, each with its rank.
    virtual Result<std::vector<RankedGame>> table(const TableQuery& query) = 0;
    virtual Result<std::optional<RankedGame>> game(std::int64_t id) = 0;
    virtual Result<std::optional<std::string>> demo(std::int64_t id) = 0;
    // Removes a game from the tables (its demo stays, so a second submission stays refused).
    virtual Result<bool> removeGame(std::int64_t id) = 0;
    // Changes whenever the tables may have changed, for a cache of answers; empty when the
    // store cannot tell cheaply and nothing may be cached.
    virtual std::optional<std::int64_t> version() = 0;
    // For a database several servers share: counts a submission from `address` in the minute
    // `minute` (seconds since 1970 / 60) for all of them, and returns that minute's count, this
    // one included. Empty for a store of this server alone, which counts for itself.
    virtual std::optional<Result<long>> countSubmission(const std::string& address,
                                                        std::int64_t minute) {
        (void)address;
        (void)minute;
        return std::nullopt;
    }
};

// Opens the store a --db value names: "postgresql://..." or "postgres://..." for PostgreSQL,
// anything else as the path of an SQLite file (created when missing).
Result<std::unique_ptr<ScoreStore>> openStore(const std::string& db);

}  // namespace dunvik::scores
