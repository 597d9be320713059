/*
 * Runs a program as a child process for tests and collects its two output streams and how it
 * ended. run_child builds the argument and environment arrays, creates the pipes and forks; the
 * child goes through become_program to execve, while the parent reads in drain and only then
 * waits. Setup failures in the parent are recorded as test failures, and those in the child appear
 * as exit status 127.
 */
#include "selftest/blackbox/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace blackbox {
namespace {

// The pointers lead into the strings of `texts`, which must outlive the result and stay
// unmodified.
std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Only async-signal-safe calls: the test process may have threads.
[[noreturn]] void become_program(const char* program, char* const* argv, char* const* envp,
                                 int input, int output, int error, const ChildOptions& options) {
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0) ::_exit(127);
  ::closefrom(3);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across execve, so they are reset here; SIGKILL and SIGSTOP refuse
  // the change, and that result is not needed.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    ::sigaction(signal_number, &action, nullptr);
  }
  if (options.ignore_child_exits) {
    // Must follow the loop, which would set SIGCHLD back to its default.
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

// Reads both pipes to their ends; stdout is closed early when the options ask for it.
void drain(int output, int error, const ChildOptions& options, ChildResult& result) {
  std::array<int, 2> descriptors{output, error};
  std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
  auto close_at = [&](std::size_t index) {
    ::close(descriptors[index]);
    descriptors[index] = -1;
  };
  if (options.close_stdout_after == std::size_t{0}) close_at(0);
  char buffer[65536];
  while (descriptors[0] >= 0 || descriptors[1] >= 0) {
    // poll skips negative descriptors and leaves their revents at 0, so a closed stream drops out
    // here.
    std::array<pollfd, 2> watched{{{descriptors[0], POLLIN, 0}, {descriptors[1], POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      return;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents; the read then returns 0 and the stream is
      // closed.
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      std::size_t wanted = sizeof buffer;
      if (i == 0 && options.close_stdout_after) {
        wanted = *options.close_stdout_after - result.stdout_bytes.size();
      }
      ssize_t count = ::read(descriptors[i], buffer, wanted);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        close_at(i);
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(count));
      if (i == 0 && options.close_stdout_after &&
          result.stdout_bytes.size() == *options.close_stdout_after) {
        close_at(0);
      }
    }
  }
}

}  // namespace

ChildResult run_child(const std::string& program, const ChildOptions& options) {
  ChildResult result;
  // Built before the fork, since allocating memory in the child would not be async-signal-safe.
  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment_texts = options.environment;
  std::vector<char*> argv = null_terminated(argument_texts);
  std::vector<char*> envp = null_terminated(environment_texts);

  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int output[2];
  int error[2];
  if (input < 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot prepare the streams of " << program << ": " << std::strerror(errno);
    return result;
  }
  pid_t pid = ::fork();
  if (pid == 0)
    become_program(program.c_str(), argv.data(), envp.data(), input, output[1], error[1], options);
  ::close(input);
  ::close(output[1]);
  ::close(error[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(output[0]);
    ::close(error[0]);
    return result;
  }
  result.pid = pid;
  // Reading comes before waiting, because a child blocked on a full pipe would never exit. The
  // parent's write ends are already closed; otherwise the reads would never reach the end.
  drain(output[0], error[0], options, result);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      return result;
    }
  }
  // Just one of these two holds, so the other field keeps its initial value.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace blackbox
