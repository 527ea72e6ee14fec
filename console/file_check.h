// Finding out whether a file could be opened, without opening it for real.
#pragma once

#include <string>

#include "console/result.h"

namespace dunvik {

// Whether path could be opened with the open(2) flags, or created when it is missing, found out
// without creating, truncating or otherwise changing anything.
Status checkCanOpen(const std::string& path, int openFlags);

}  // namespace dunvik
