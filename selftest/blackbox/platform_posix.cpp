#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "selftest/blackbox/platform.h"

namespace selftest::blackbox {

// An orphan that has ended waits as a zombie until whoever adopted it reaps it, which a
// container's first process may never do: it runs no more, so it counts as gone.
bool process_is_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(status, line);
  // "PID (NAME) STATE ...": the name may hold blanks and parentheses, the last ')' ends it.
  std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end, 3, ") Z") == 0;
}

const AbruptEnd& abrupt_end() {
  // A process ended by a signal has no exit code; the driver reports -1 for it.
  static const AbruptEnd end{"kill=" + std::to_string(SIGKILL), "-1"};
  return end;
}

std::string opening_a_directory_as_spool_error() {
  return "unable to open database file (SQLite error 14)";
}

}  // namespace selftest::blackbox
