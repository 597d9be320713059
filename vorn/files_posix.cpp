#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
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

// Opens a file of the perch for writing, creating it private to the user when it is missing;
// a link at the name is refused. With O_EXCL among the flags, an existing name gives -1.
int open_private(const std::filesystem::path& path, int flags) {
  const int descriptor =
      ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, private_mode);
  if (descriptor < 0) {
    if ((flags & O_EXCL) != 0 && errno == EEXIST) return -1;
    if (errno == ELOOP) {
      throw VornError("cannot create " + utf8_text(path) +
                      ": it is a symbolic link, which vorn never follows");
    }
    throw_system_error("cannot create " + utf8_text(path), errno);
  }
  // The umask may have taken the owner's own rights away; nobody else gets any.
  if (::fchmod(descriptor, private_mode) != 0) {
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

void write_all(int descriptor, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      throw_system_error("cannot write " + std::string(what), errno);
    }
  }
}

}  // namespace

std::optional<std::string> read_standard_input(std::string_view what, std::size_t limit) {
  return read_all(STDIN_FILENO, what, limit);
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

void write_standard_error(std::string_view bytes) {
  write_all(STDERR_FILENO, bytes, "standard error");
}

std::string read_file(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) {
    if (errno == ELOOP) {
      throw VornError("cannot open " + utf8_text(path) +
                      ": it is a symbolic link, which vorn never follows");
    }
    throw_system_error("cannot open " + utf8_text(path), errno);
  }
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

bool is_link(const std::filesystem::path& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::filesystem::path with_folders_resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::canonical(
      path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), error);
  return error ? path : folder / path.filename();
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
