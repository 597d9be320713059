#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "io/descriptor.h"
#include "io/os_error.h"

namespace io {

int Descriptor::close() {
  if (descriptor_ < 0) return 0;
  // The field becomes -1 whatever the result, so a second call returns 0 even after a failure.
  return ::close(std::exchange(descriptor_, -1)) == 0 ? 0 : errno;
}

int write_fully(int descriptor, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

namespace {

Descriptor open_with(const std::filesystem::path& path, int flags, int& error) {
  // The umask trims 0666 for a newly created file: 022 leaves 0644.
  int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  error = descriptor < 0 ? errno : 0;
  return Descriptor(descriptor);
}

}  // namespace

bool is_closed_pipe(int error) noexcept { return error == EPIPE; }

namespace {

bool is_null_device(const struct stat& status) {
  struct stat null_device {};
  return S_ISCHR(status.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
         status.st_rdev == null_device.st_rdev;
}

// What a name is when it is not what may be opened, for the refusal; empty for one that may: a
// regular file, the null device, and for writing any character device (a terminal, /dev/full),
// which takes a write without waiting for another end.
std::string kind_refused(const struct stat& status, bool devices) {
  if (S_ISREG(status.st_mode) || is_null_device(status)) return {};
  if (devices && S_ISCHR(status.st_mode)) return {};
  const char* kind = S_ISFIFO(status.st_mode)   ? "a FIFO"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                     : S_ISDIR(status.st_mode)  ? "a folder"
                     : S_ISCHR(status.st_mode)  ? "a character device"
                     : S_ISBLK(status.st_mode)  ? "a block device"
                                                : "not a file";
  return std::string("it is ") + kind + ", not a regular file";
}

// Opened without waiting (O_NONBLOCK: a FIFO with no other end neither blocks nor opens for
// writing), checked through the descriptor itself, then made blocking again for its use.
Descriptor open_regular(const std::filesystem::path& path, int flags, bool writing,
                        std::string& refusal) {
  int descriptor = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    int error = errno;
    // A FIFO without a reader (ENXIO) or a folder (EISDIR) says so better by its kind.
    struct stat status {};
    refusal = ::stat(path.c_str(), &status) == 0 ? kind_refused(status, writing) : std::string();
    if (refusal.empty()) refusal = os_error_text(error);
    return Descriptor();
  }
  Descriptor file(descriptor);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    refusal = os_error_text(errno);
    return Descriptor();
  }
  refusal = kind_refused(status, writing);
  if (!refusal.empty()) return Descriptor();
  int error = 0;
  int file_flags = ::fcntl(file.get(), F_GETFL);
  if (file_flags < 0 || ::fcntl(file.get(), F_SETFL, file_flags & ~O_NONBLOCK) != 0) error = errno;
  if (error == 0 && writing && S_ISREG(status.st_mode) && ::ftruncate(file.get(), 0) != 0) {
    error = errno;
  }
  if (error != 0) {
    refusal = os_error_text(error);
    return Descriptor();
  }
  return file;
}

}  // namespace

Descriptor open_regular_for_writing(const std::filesystem::path& path, std::string& refusal) {
  return open_regular(path, O_WRONLY | O_CREAT, true, refusal);
}

Descriptor open_regular_for_reading(const std::filesystem::path& path, std::string& refusal) {
  return open_regular(path, O_RDONLY, false, refusal);
}

Descriptor open_for_writing(const std::filesystem::path& path, int& error) {
  return open_with(path, O_WRONLY | O_CREAT | O_TRUNC, error);
}

Descriptor open_for_reading(const std::filesystem::path& path, int& error) {
  return open_with(path, O_RDONLY, error);
}

int read_up_to(int descriptor, std::size_t limit, std::string& bytes) {
  constexpr std::size_t chunk = 65536;
  while (bytes.size() < limit) {
    std::size_t filled = bytes.size();
    // The limit counts bytes already in the string: with 90 held and a limit of 100, at most 10
    // are requested.
    std::size_t wanted = std::min(chunk, limit - filled);
    bytes.resize(filled + wanted);
    ssize_t count = ::read(descriptor, bytes.data() + filled, wanted);
    if (count < 0) {
      bytes.resize(filled);
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.resize(filled + static_cast<std::size_t>(count));
    if (count == 0) break;
  }
  return 0;
}

bool is_terminal(int descriptor) { return ::isatty(descriptor) == 1; }

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

std::atomic<void (*)()> end_action{nullptr};

}  // namespace

void at_process_end(void (*action)()) { end_action.store(action); }

void restore_standard_streams() {
  if (void (*action)() = end_action.exchange(nullptr)) action();
}

std::string with_native_separators(std::string_view path) { return std::string(path); }

}  // namespace io
