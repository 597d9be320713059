#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/utf8_path.h"

namespace vorn {
namespace {

// "WHAT: <strerror(error_number)>", for failures of system calls.
[[noreturn]] void throw_system_error(const std::string& what, int error_number) {
  throw VornError(what + ": " + std::strerror(error_number));
}

constexpr mode_t private_mode = 0600;

// What a file's type is called in a refusal, for every type but a regular file and a link.
const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

[[noreturn]] void refuse_special_file(const std::string& what, mode_t mode) {
  throw VornError(what + ": it is " + special_kind(mode) + ", not a regular file");
}

// Refuses what an open without O_NONBLOCK could have waited on for ever (a FIFO without a
// writer or reader), or would read as something else than a file (a device, a folder). Returns
// the file's mode.
mode_t require_regular_file(int descriptor, const std::string& what) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0) {
    const int error_number = errno;
    ::close(descriptor);
    throw_system_error(what, error_number);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    refuse_special_file(what, status.st_mode);
  }
  return status.st_mode;
}

// Opens a file of the perch for writing, creating it private to the user when it is missing;
// a link at the name is refused, and so is anything else but a regular file, without waiting for
// it. With O_EXCL among the flags, an existing name gives -1.
int open_private(const std::filesystem::path& path, int flags) {
  const std::string what = "cannot create " + utf8_text(path);
  const int descriptor =
      ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, private_mode);
  if (descriptor < 0) {
    const int error_number = errno;
    if ((flags & O_EXCL) != 0 && error_number == EEXIST) return -1;
    if (error_number == ELOOP) {
      throw VornError(what + ": it is a symbolic link, which vorn never follows");
    }
    // A FIFO that nobody reads, or a folder, cannot be opened for writing at all.
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISLNK(status.st_mode)) {
      refuse_special_file(what, status.st_mode);
    }
    throw_system_error(what, error_number);
  }
  const mode_t mode = require_regular_file(descriptor, what);
  // The umask may have taken the owner's own rights away; nobody else gets any. Nearly every
  // file is private already, and this runs on every open of a marker or the check lock.
  if ((mode & 07777) != private_mode && ::fchmod(descriptor, private_mode) != 0) {
    const int error_number = errno;
    ::close(descriptor);
    throw_system_error("cannot make " + utf8_text(path) + " private", error_number);
  }
  return descriptor;
}

// Closes the descriptor on every path out of a scope, so that no failure leaks one.
struct DescriptorGuard {
  int descriptor;
  ~DescriptorGuard() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

std::optional<std::string> read_all(int descriptor, std::string_view what, std::size_t limit) {
  std::string bytes;
  bool over_limit = false;
  // Small: a hook payload is a few hundred bytes, and each stack page the buffer spans is one more
  // page fault of every run.
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
      over_limit = over_limit || static_cast<std::size_t>(count) > limit - bytes.size();
      if (over_limit) {
        std::string().swap(bytes);
      } else {
        bytes.append(buffer, static_cast<std::size_t>(count));
      }
    } else if (count == 0) {
      if (over_limit) return std::nullopt;
      return bytes;
    } else if (errno != EINTR) {
      throw_system_error("cannot read " + std::string(what), errno);
    }
  }
}

// Waits until the descriptor is ready for `events` or `timeout_ms` has passed (-1: no end), and
// tells whether it is ready (an error or a hang-up counts: the next read or write says what).
bool wait_for(int descriptor, short events, int timeout_ms, std::string_view what) {
  for (;;) {
    pollfd watched{descriptor, events, 0};
    const int ready = ::poll(&watched, 1, timeout_ms);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) throw_system_error("cannot wait for " + std::string(what), errno);
  }
}

// A descriptor in non-blocking mode (a host may hand one over: the mode belongs to the open file,
// which the host shares) takes a write in parts as the reader makes room; the wait between them is
// the one a blocking write would make, bounded by nothing of vorn's own either.
void write_all(int descriptor, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_for(descriptor, POLLOUT, -1, what);
    } else if (errno != EINTR) {
      throw_system_error("cannot write " + std::string(what), errno);
    }
  }
}

}  // namespace

InputRead read_standard_input_within(std::string_view what, std::size_t limit,
                                     std::chrono::milliseconds wait,
                                     bool (*complete)(std::string_view bytes)) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + wait;
  InputRead input;
  char buffer[16384];
  for (;;) {
    // Nothing has come at the moment: what came may be whole already, else the rest is waited
    // for, as long as there is time.
    if (!wait_for(STDIN_FILENO, POLLIN, 0, what)) {
      if (complete != nullptr && complete(input.bytes)) return input;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now()).count();
      if (left <= 0 || !wait_for(STDIN_FILENO, POLLIN, static_cast<int>(left), what)) {
        input.end = InputRead::End::timed_out;
        return input;
      }
    }
    const std::size_t room = limit - input.bytes.size() + 1;
    const ssize_t count = ::read(STDIN_FILENO, buffer, std::min(sizeof buffer, room));
    if (count > 0) {
      if (static_cast<std::size_t>(count) == room) {
        std::string().swap(input.bytes);
        input.end = InputRead::End::over_limit;
        return input;
      }
      input.bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return input;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw_system_error("cannot read " + std::string(what), errno);
    }
  }
}

std::string read_standard_input_prefix(std::string_view what, std::size_t count) {
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < count) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      throw_system_error("cannot read " + std::string(what), errno);
    }
  }
  return bytes;
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

void write_standard_output(std::string_view bytes, std::string_view what) {
  write_all(STDOUT_FILENO, bytes, what);
}

namespace {

// One write that returns rather than waits: a send that does not wait to a socket, a write that
// does not wait to a pipe. EAGAIN is a write of nothing, and so is a kernel that cannot write to a
// pipe that way.
std::size_t write_once(std::string_view bytes, std::string_view what, bool to_socket) {
  for (;;) {
    ssize_t count;
    if (to_socket) {
      count = ::send(STDOUT_FILENO, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
      count = ::pwritev2(STDOUT_FILENO, &piece, 1, -1, RWF_NOWAIT);
    }
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (!to_socket && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) return 0;
    if (errno != EINTR) throw_system_error("cannot write " + std::string(what), errno);
  }
}

}  // namespace

std::size_t write_standard_output_without_waiting(std::string_view bytes, std::string_view what) {
  struct stat status;
  if (bytes.empty() || ::fstat(STDOUT_FILENO, &status) != 0) return 0;
  // The null device's numbers are fixed by the kernel.
  if (S_ISREG(status.st_mode) || (S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3))) {
    write_all(STDOUT_FILENO, bytes, what);
    return bytes.size();
  }
  if (S_ISSOCK(status.st_mode)) return write_once(bytes, what, true);
  if (S_ISFIFO(status.st_mode)) return write_once(bytes, what, false);
  // A terminal or another device has no write that is sure not to wait, short of O_NONBLOCK on a
  // description that other processes may share.
  return 0;
}

void write_standard_error(std::string_view bytes) {
  write_all(STDERR_FILENO, bytes, "standard error");
}

std::string read_file(const std::filesystem::path& path) {
  const std::string what = "cannot open " + utf8_text(path);
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    if (errno == ELOOP) throw VornError(what + ": it is a symbolic link, which vorn never follows");
    throw_system_error(what, errno);
  }
  require_regular_file(descriptor, what);
  DescriptorGuard guard{descriptor};
  return *read_all(descriptor, utf8_text(path), std::numeric_limits<std::size_t>::max());
}

bool path_exists(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

bool directory_exists(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FileAtName look_at_name(const std::filesystem::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return {};
  if (S_ISLNK(status.st_mode)) return {.kind = FileAtName::Kind::link};
  if (!S_ISREG(status.st_mode)) {
    return {.kind = FileAtName::Kind::special, .special = special_kind(status.st_mode)};
  }
  return {.kind = FileAtName::Kind::regular, .shared = (status.st_mode & 077) != 0};
}

void withdraw_others_rights(const std::filesystem::path& path) {
  // A look first, since nearly every file is private already and this runs on every open.
  struct stat seen;
  if (::lstat(path.c_str(), &seen) != 0 || (S_ISREG(seen.st_mode) && (seen.st_mode & 077) == 0)) {
    return;
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) {
    if (errno == ENOENT) return;
    if (errno == ELOOP) {
      throw VornError("cannot open " + utf8_text(path) +
                      ": it is a symbolic link, which vorn never follows");
    }
    throw_system_error("cannot open " + utf8_text(path), errno);
  }
  const std::string what = "cannot make " + utf8_text(path) + " private";
  require_regular_file(descriptor, what);
  DescriptorGuard guard{descriptor};
  struct stat status;
  if (::fstat(descriptor, &status) != 0) throw_system_error(what, errno);
  // The owner's own rights stay as they are: a spool made read-only is not made writable.
  if ((status.st_mode & 077) != 0 && ::fchmod(descriptor, status.st_mode & 0700) != 0) {
    throw_system_error(what, errno);
  }
}

bool create_private_file(const std::filesystem::path& path) {
  const int descriptor = open_private(path, O_WRONLY | O_EXCL);
  if (descriptor < 0) return false;
  ::close(descriptor);
  return true;
}

void create_marker(const std::filesystem::path& path) { ::close(open_private(path, O_WRONLY)); }

bool remove_marker(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno != ENOENT) throw_system_error("cannot remove " + utf8_text(path), errno);
  return false;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file releases its lock.
  if (handle_ != no_handle) ::close(static_cast<int>(handle_));
}

std::optional<FileLock> lock_file(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait) {
  const int descriptor = open_private(path, O_RDWR);
  FileLock lock(descriptor);
  const auto give_up = std::chrono::steady_clock::now() + wait;
  // Short naps, as for the spool's lock: a waiter that naps long loses every race to one that
  // does not.
  while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      throw_system_error("cannot lock " + utf8_text(path), errno);
    }
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return lock;
}

void replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
  // The process id keeps concurrent writers apart; a leftover of a dead process with the same
  // id is simply overwritten.
  std::filesystem::path temporary = path;
  temporary += ".";
  temporary += std::to_string(::getpid());
  temporary += ".tmp";
  const int descriptor = open_private(temporary, O_WRONLY | O_TRUNC);
  try {
    DescriptorGuard guard{descriptor};
    write_all(descriptor, text, utf8_text(temporary));
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temporary.c_str());
    throw_system_error("cannot replace " + utf8_text(path), error_number);
  }
}

}  // namespace vorn
