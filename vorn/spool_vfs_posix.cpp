#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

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

using OpenCall = int (*)(const char*, int, int);
OpenCall system_open = nullptr;

// What the last refused open found, for the error that SQLite then reports.
std::string refused_file;

// The files SQLite keeps beside a spool: its rollback journal, and a WAL's files when another
// program switched it to WAL mode.
bool is_beside_spool(std::string_view name) {
  for (const std::string_view suffix : {"-journal", "-wal", "-shm"}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      return true;
    }
  }
  return false;
}

// Every open SQLite makes, without waiting: a FIFO at a name would hold an open for reading until
// a writer came, for ever (O_NONBLOCK changes nothing for a regular file or a folder). A file
// beside a spool must be a regular file of its own: a link there is never followed, and a FIFO, a
// socket, a device or a folder is refused. (The spool itself is looked at before it is opened,
// and SQLite opens it with O_NOFOLLOW; its folder is opened too, to flush it.)
int open_without_waiting(const char* name, int flags, int mode) {
  const bool beside_spool = is_beside_spool(name);
  const int descriptor =
      system_open(name, flags | O_NONBLOCK | (beside_spool ? O_NOFOLLOW : 0), mode);
  if (!beside_spool) return descriptor;
  if (descriptor < 0) {
    if (errno == ELOOP) {
      refused_file =
          "cannot open " + std::string(name) + ": it is a link, which vorn never follows";
    }
    return descriptor;
  }
  struct stat status;
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) return descriptor;
  const char* kind = S_ISFIFO(status.st_mode)   ? "a FIFO"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                     : S_ISDIR(status.st_mode)  ? "a folder"
                                                : "a device";
  refused_file = "cannot open " + std::string(name) + ": it is " + kind + ", not a regular file";
  ::close(descriptor);
  // Not a failure that SQLite retries read-only.
  errno = EISDIR;
  return -1;
}

}  // namespace

std::string take_refused_spool_file() { return std::exchange(refused_file, {}); }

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
    // The system calls are the layer's own, shared by its copies.
    system_open = reinterpret_cast<OpenCall>(system_vfs->xGetSystemCall(system_vfs, "open"));
    if (system_open != nullptr) {
      system_vfs->xSetSystemCall(system_vfs, "open",
                                 reinterpret_cast<sqlite3_syscall_ptr>(open_without_waiting));
    }
    // The default layer too, since SQLite asks the default one for its randomness. Should the
    // registration fail, the open names the missing layer.
    sqlite3_vfs_register(&spool_vfs, 1);
    return spool_vfs.zName;
  }();
  return name;
}

}  // namespace vorn
