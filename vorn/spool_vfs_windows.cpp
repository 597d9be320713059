#include "vorn/spool_vfs.h"

namespace vorn {

// SQLite's Windows layer makes a full path without looking at the folders, and never refuses a
// link among them.
const char* spool_vfs_name() { return nullptr; }

}  // namespace vorn
