#include "vorn/spool_vfs.h"

namespace vorn {

// SQLite's Windows layer makes a full path without looking at the folders, and never refuses a
// link among them.
const char* spool_vfs_name() { return nullptr; }

std::string take_refused_spool_file() { return {}; }

}  // namespace vorn
