/*
 * Answers questions about descriptors 0 and 1 by asking the kernel, and reads descriptor 0 to its
 * end or to a whole payload. The output checks write nothing and poll with a zero timeout, so they
 * neither disturb the stream nor wait. They keep no state, so an answer holds only for the moment
 * of the call.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "io/descriptor.h"
#include "selftest/soak/faulty_vorn/faulty_vorn_streams.h"

namespace faulty_vorn {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

bool standard_input_is_closed() { return ::fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF; }

bool standard_output_is_unwritable() {
  struct stat status {};
  // A descriptor that cannot be examined, such as a closed one, counts as unwritable.
  if (::fstat(STDOUT_FILENO, &status) != 0) return true;
  // /dev/full: character device 1, 7.
  if (S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 7) {
    return true;
  }
  if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) return false;
  pollfd watched{STDOUT_FILENO, POLLOUT, 0};
  // A socket whose reader is gone hangs up; a pipe's writer sees an error.
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0;
}

int read_standard_input(std::string& bytes, bool (*whole)(std::string_view bytes)) {
  if (whole == nullptr) return io::read_up_to(0, std::numeric_limits<std::size_t>::max(), bytes);
  char buffer[65536];
  for (;;) {
    pollfd watched{STDIN_FILENO, POLLIN, 0};
    // A payload comes at once; a writer that has said all within a tenth of a second is done.
    int ready = ::poll(&watched, 1, whole(bytes) ? 100 : -1);
    // A signal starts the wait again, with a new tenth of a second if the bytes are whole.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    // Only the 100 ms wait can run out, so the bytes were whole here.
    if (ready == 0) return 0;
    ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return 0;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

bool standard_output_is_full() {
  struct stat status {};
  if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode)) return false;
  pollfd watched{STDOUT_FILENO, POLLOUT, 0};
  // A pipe whose reader is gone reports POLLERR, which makes poll return 1, so it does not count
  // as full.
  return ::poll(&watched, 1, 0) == 0;
}

bool standard_output_is_regular_file() {
  struct stat status {};
  return ::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace faulty_vorn
