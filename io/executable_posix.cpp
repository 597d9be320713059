/*
 * Asks access, which answers for the real user and group IDs.
 */
#include <unistd.h>

#include "io/executable.h"

namespace io {

bool may_execute(const std::filesystem::path& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace io
