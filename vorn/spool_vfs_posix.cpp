#include <sqlite3.h>
#include <sys/random.h>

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

// SQLite seeds its generator (the journal's nonce) from /dev/urandom: an open, a read and a
// close at every run that writes. One call asks the kernel for the same bytes.
int randomness(sqlite3_vfs*, int size, char* out) {
  if (size > 0 && ::getrandom(out, static_cast<std::size_t>(size), GRND_NONBLOCK) == size) {
    return size;
  }
  return system_vfs->xRandomness(system_vfs, size, out);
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
    spool_vfs.xRandomness = randomness;
    // The default layer too, since SQLite asks the default one for its randomness. Should the
    // registration fail, the open names the missing layer.
    sqlite3_vfs_register(&spool_vfs, 1);
    return spool_vfs.zName;
  }();
  return name;
}

}  // namespace vorn
