// Choosing the back-end a --db value names.
#include "server/score_store.h"

#include "server/postgres_store.h"
#include "server/sqlite_store.h"

namespace dunvik::scores {

Result<std::unique_ptr<ScoreStore>> openStore(const std::string& db) {
    if (db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0) {
        return openPostgresStore(db);
    }
    return openSqliteStore(db);
}

}  // namespace dunvik::scores
