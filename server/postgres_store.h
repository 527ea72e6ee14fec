// The scores in PostgreSQL, for several servers sharing one database.
#pragma once

#include <memory>
#include <string>

#include "server/score_store.h"

namespace dunvik::scores {

// Connections kept open to the database, each used by one request at a time.
inline constexpr int kPostgresConnections = 4;

Result<std::unique_ptr<ScoreStore>> openPostgresStore(const std::string& url,
                                                      int connections = kPostgresConnections);

}  // namespace dunvik::scores
