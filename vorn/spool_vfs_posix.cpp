#include <sqlite3.h>

#include <cstring>

#include "vorn/spool_vfs.h"

namespace vorn {
namespace {

sqlite3_vfs* system_vfs = nullptr;

// An absolute name already names the file that SQLite's own walk would resolve to, apart from
// the links among its folders, which the kernel follows alike; the journal's name, made from it,
// lands in the same folder either way.
int full_pathname(sqlite3_vfs*, const char* name, int out_size, char* out) {
  if (name[0] != '/') return system_vfs->xFullPathname(system_vfs, name, out_size, out);
  const std::size_t length = std::strlen(name);
  if (length >= static_cast<std::size_t>(out_size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

}  // namespace

const char* spool_vfs_name() {
  static const char* const name = [] {
    system_vfs = sqlite3_vfs_find(nullptr);
    // A copy of the system layer, its private data included, since each of its functions finds
    // its own settings through the layer it is handed.
    static sqlite3_vfs spool_vfs = *system_vfs;
    spool_vfs.pNext = nullptr;
    spool_vfs.zName = "vorn-spool";
    spool_vfs.xFullPathname = full_pathname;
    // Should the registration fail, the open names the missing layer.
    sqlite3_vfs_register(&spool_vfs, 0);
    return spool_vfs.zName;
  }();
  return name;
}

}  // namespace vorn
