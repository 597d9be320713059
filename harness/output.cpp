/*
 * Writes text to a file descriptor in full, retrying interrupted calls and throwing IoError on any
 * other error.
 */
#include "harness/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace harness {

void FdSink::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw IoError(std::strerror(errno) + std::string(" (os error ") + std::to_string(errno) +
                    ")");
    }
    // A write may take only part of the text; the next pass continues with the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace harness
