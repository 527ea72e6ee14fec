// The tables' SQL, shared by both back-ends: the schema and the ranking rule in one place.
#pragma once

namespace dunvik::scores::sql {

// Every answer orders a board the same way: the higher score first, and of equal scores the one
// stored first.
inline constexpr const char* kOrder = "score DESC, id ASC";

}  // namespace dunvik::scores::sql
