// One prepared SQLite statement, and the columns both SQLite stores read a ranked game from.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "server/score_store.h"

namespace dunvik::scores {

// One prepared statement; parameters are bound, never spliced into the text.
class Statement {
public:
    // A failed prepare leaves the pointer null, so callers ask prepared() before they bind or
    // step.
    Statement(sqlite3* db, const std::string& text) {
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    // A copy would finalize the same sqlite3_stmt twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return statement_ != nullptr; }
    // Parameter indexes start at 1, while the column indexes below start at 0. Callers pass an int
    // as std::int64_t{...}, since a plain int would be ambiguous between this overload and the
    // double one.
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    Statement& bind(int index, double value) {
        sqlite3_bind_double(statement_, index, value);
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary may be bound; the explicit
        // size keeps embedded zero bytes.
        sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBytes(int index, const std::string& value) {
        sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, const std::optional<std::string>& value) {
        if (value) return bind(index, *value);
        sqlite3_bind_null(statement_, index);
        return *this;
    }
    // Bound values survive a reset, so a reused statement must bind again whatever differs from
    // its last run.
    void reset() { sqlite3_reset(statement_); }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(statement_); }
    // NULL reads as 0, here and in real(); only isNull() tells the two apart.
    std::int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
    double real(int column) { return sqlite3_column_double(statement_, column); }
    bool isNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    // Serves TEXT and BLOB columns alike. The bytes are copied because SQLite's pointer does not
    // outlive the next step; NULL and an empty blob both come back as an empty string.
    std::string text(int column) {
        const void* bytes = sqlite3_column_blob(statement_, column);
        return bytes == nullptr
                   ? std::string()
                   : std::string(
                         static_cast<const char*>(bytes),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// A ranked game from the first twelve columns of a row: id, name, skill, score, level, ticks,
// col_offset, colour, seed, daily, submitted_at, played_ms.
inline RankedGame readRankedColumns(Statement& row) {
    RankedGame g;
    g.id = row.integer(0);
    g.name = row.text(1);
    g.game.skill = static_cast<int>(row.integer(2));
    g.game.score = row.real(3);
    g.game.level = row.real(4);
    g.game.ticks = static_cast<long>(row.integer(5));
    g.game.colOffset = static_cast<int>(row.integer(6));
    g.game.colour = row.integer(7) != 0;
    g.game.seed = static_cast<std::uint16_t>(row.integer(8));
    // text() cannot tell NULL from an empty value, so this check is what leaves daily unset.
    if (!row.isNull(9)) g.game.daily = row.text(9);
    g.submittedAt = row.integer(10);
    g.game.playedMs = row.integer(11);
    return g;
}

}  // namespace dunvik::scores
