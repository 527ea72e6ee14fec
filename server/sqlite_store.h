// The scores in one SQLite file, written through its write-ahead log with a full sync, so a
// commit that returned is on the disk.
#pragma once

#include <memory>
#include <string>

#include "server/score_store.h"

namespace dunvik::scores {

// How long a write waits for another connection's lock before the store gives up: a database
// that stays locked answers "cannot be written" instead of holding submissions indefinitely.
inline constexpr int kSqliteBusyMilliseconds = 2000;

Result<std::unique_ptr<ScoreStore>> openSqliteStore(const std::string& path,
                                                    int busyMilliseconds = kSqliteBusyMilliseconds);

}  // namespace dunvik::scores
