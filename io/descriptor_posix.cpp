/*
 * Wraps the POSIX calls that open, read, write and close descriptors, reporting a failure as its
 * errno value and success as 0. Both opening functions go through open_with, which sets the error
 * either way and returns a Descriptor. Reading and writing loop over short transfers and retry
 * calls interrupted by a signal.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "io/descriptor.h"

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

void restore_standard_streams() {}

std::string with_native_separators(std::string_view path) { return std::string(path); }

}  // namespace io
