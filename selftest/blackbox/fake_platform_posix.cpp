/*
 * Gives fake_vorn its arguments, environment, standard streams and process control through plain
 * POSIX calls. Input and output use raw descriptors, without stdio buffers, so written bytes
 * survive an abrupt end. An output holder is the same program spawned again with a holder
 * argument; it inherits descriptors 1 and 2, so readers of those pipes see no end until it closes
 * them too.
 */
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "selftest/blackbox/fake_platform.h"

extern char** environ;

namespace selftest::fake_vorn {

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With an argc of 0, skipping the program path would put the start of the range past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::optional<std::string> environment_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string read_standard_input() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(0, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

bool write_standard(bool to_error, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(to_error ? 2 : 1, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the bytes, as on a pipe, so the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t parent_process_id() { return static_cast<std::uint64_t>(::getppid()); }

std::optional<std::uint64_t> start_output_holder(std::int64_t milliseconds, bool escaping) {
  std::string argument = std::to_string(milliseconds);
  std::string program = "fake_vorn";
  std::string hold = std::string(escaping ? escape_with_outputs_argument : hold_outputs_argument);
  char* arguments[] = {program.data(), hold.data(), argument.data(), nullptr};
  pid_t holder = 0;
  // /proc/self/exe names the running program whatever its path; the null file actions leave the
  // standard descriptors shared.
  if (::posix_spawn(&holder, "/proc/self/exe", nullptr, nullptr, arguments, environ) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(holder);
}

void leave_parents_group() { ::setsid(); }

void close_standard_outputs() {
  ::close(1);
  ::close(2);
}

void end_abruptly(std::int64_t code) {
  const int signal_number = static_cast<int>(code);
  // A disposition the program under test left behind must not soften the death.
  std::signal(signal_number, SIG_DFL);
  ::kill(::getpid(), signal_number);
}

}  // namespace selftest::fake_vorn
