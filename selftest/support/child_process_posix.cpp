#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "selftest/support/child_process.h"

extern char** environ;

namespace selftest {
namespace {

[[noreturn]] void throw_errno(const std::string& what, int error_number = errno) {
  throw std::system_error(error_number, std::generic_category(), what);
}

// Owns one end of a pipe or an open file; -1 when there is none (any more).
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  int get() const { return descriptor_; }
  bool is_open() const { return descriptor_ >= 0; }
  void reset(int descriptor) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = descriptor;
  }
  void close() { reset(-1); }

 private:
  int descriptor_ = -1;
};

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// Close-on-exec, so that a child started by another thread at the same moment keeps no end open.
void open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("pipe2");
  pipe.read_end.reset(ends[0]);
  pipe.write_end.reset(ends[1]);
}

// A stream socket pair in the place of a pipe: the first end is read, the second written, with
// the smallest send buffer the system allows.
void open_socket_pair(Pipe& pipe) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw_errno("socketpair");
  pipe.read_end.reset(ends[0]);
  pipe.write_end.reset(ends[1]);
  const int smallest = 1;
  if (::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest) != 0) {
    throw_errno("setsockopt SO_SNDBUF");
  }
}

// Ends and reaps a child that a failing run leaves behind, so that no test leaks a process.
struct ChildReaper {
  pid_t child;
  bool reaped = false;
  ~ChildReaper() {
    if (reaped) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
};

std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> entries;
  if (options.inherit_environment) {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.environment) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) entries.push_back(prefix + *value);
  }
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child's side of the fork. Only async-signal-safe calls: the test process may have threads.
[[noreturn]] void become_program(const char* program, char* const* argv, char* const* envp,
                                 std::array<int, 3> streams, const ChildOptions& options) {
  for (int target = 0; target < 3; ++target) {
    // A stream already at its number (the test process had that one closed, so a pipe took it)
    // keeps its close-on-exec flag through dup2, which would close it at the exec: clear it.
    if (streams[target] == target) {
      if (::fcntl(target, F_SETFD, 0) < 0) ::_exit(127);
    } else if (::dup2(streams[target], target) < 0) {
      ::_exit(127);
    }
  }
  ::closefrom(3);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &action, nullptr);
  }
  if (options.ignore_child_exits) {
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
    ::_exit(127);
  }
  ::execve(program, argv, envp);
  ::_exit(127);
}

// Reads what is ready on `from` into `sink`, at most `limit` bytes in all; closes `from` at its
// end and once the limit is reached.
void read_ready(Descriptor& from, std::string& sink, std::optional<std::size_t> limit) {
  char buffer[65536];
  std::size_t wanted = sizeof buffer;
  if (limit) wanted = std::min(wanted, *limit - sink.size());
  const ssize_t count = ::read(from.get(), buffer, wanted);
  if (count < 0 && errno == EINTR) return;
  if (count <= 0) {
    from.close();
    return;
  }
  sink.append(buffer, static_cast<std::size_t>(count));
  if (limit && sink.size() == *limit) from.close();
}

// Feeds the input and drains both outputs together, so that a child blocked on a full pipe never
// stalls the run.
void exchange(Descriptor& input, Descriptor& output, Descriptor& error, const ChildOptions& options,
              ChildResult& result) {
  using Clock = std::chrono::steady_clock;
  std::string_view pending = options.input ? std::string_view(*options.input) : "";
  // Once the input is written, it is held open until then (none: closed at once).
  std::optional<Clock::time_point> hold_until;
  const auto written_whole = [&] {
    if (!options.hold_input_open) {
      input.close();
    } else if (!hold_until) {
      hold_until = Clock::now() + *options.hold_input_open;
    }
  };
  if (pending.empty()) written_whole();
  // A child that reads slowly must not block the writes while its outputs fill up.
  if (input.is_open()) ::fcntl(input.get(), F_SETFL, O_NONBLOCK);
  while (input.is_open() || output.is_open() || error.is_open()) {
    // A held input is watched only for its reader going away (an error is always reported).
    pollfd watched[3] = {{input.get(), static_cast<short>(hold_until ? 0 : POLLOUT), 0},
                         {output.get(), POLLIN, 0},
                         {error.get(), POLLIN, 0}};
    int timeout = -1;
    if (hold_until && input.is_open()) {
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::ceil<std::chrono::milliseconds>(*hold_until - Clock::now()).count()));
    }
    if (::poll(watched, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    if (hold_until && input.is_open() && (watched[0].revents != 0 || Clock::now() >= *hold_until)) {
      input.close();
    } else if (watched[0].revents != 0) {
      const ssize_t written = ::write(input.get(), pending.data(), pending.size());
      if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
      if (written < 0 && errno != EINTR && errno != EAGAIN) {
        input.close();
      } else if (pending.empty()) {
        written_whole();
      }
    }
    if (watched[1].revents != 0) {
      read_ready(output, result.stdout_bytes, options.close_stdout_after);
    }
    if (watched[2].revents != 0) read_ready(error, result.stderr_bytes, std::nullopt);
  }
}

}  // namespace

ChildResult run_child(const std::string& program, const ChildOptions& options) {
  if (options.input) {
    // A child that stops reading must show up as a failed write here, not kill the test.
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });
  }
  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment_texts = child_environment(options);
  const std::vector<char*> argv = null_terminated(argument_texts);
  const std::vector<char*> envp = null_terminated(environment_texts);

  Pipe input;
  Descriptor no_input;
  if (options.input) {
    open_pipe(input);
  } else {
    no_input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!no_input.is_open()) throw_errno("cannot open /dev/null");
  }
  Pipe output;
  Pipe error;
  if (options.stdout_socket) {
    open_socket_pair(output);
  } else {
    open_pipe(output);
    if (options.stdout_nonblocking) {
      // The smallest a pipe can be; the flag is the child's end's alone.
      ::fcntl(output.write_end.get(), F_SETPIPE_SZ, 4096);
      ::fcntl(output.write_end.get(), F_SETFL, O_NONBLOCK);
    }
  }
  open_pipe(error);
  if (options.close_stdout_after == std::size_t{0}) output.read_end.close();
  const std::array<int, 3> streams{options.input ? input.read_end.get() : no_input.get(),
                                   output.write_end.get(), error.write_end.get()};

  const pid_t pid = ::fork();
  if (pid < 0) throw_errno("cannot start " + program);
  if (pid == 0) become_program(program.c_str(), argv.data(), envp.data(), streams, options);
  ChildReaper reaper{pid};
  no_input.close();
  input.read_end.close();
  output.write_end.close();
  error.write_end.close();

  ChildResult result;
  result.pid = pid;
  exchange(input.write_end, output.read_end, error.read_end, options, result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno("waitpid");
  }
  reaper.reaped = true;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace selftest
