/*
 * Runs the built vorn once and returns its output, its errors and its exit code. run_vorn() makes
 * three pipes, spawns the child with its standard streams on them, closes its own copies of the
 * child's ends, and then feeds the input and collects both outputs in one poll loop. An end set to
 * -1 is closed, and the loop runs until all three of the test's ends are. Only then is the child
 * waited for.
 */
#include "vorn_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace vorn_test {
namespace {

// Takes the error number as an argument because posix_spawn returns its error and need not set
// errno.
[[noreturn]] void throw_errno(const std::string& what, int error_number) {
  throw std::runtime_error(what + ": " + std::strerror(error_number));
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps the child from inheriting these descriptors; the copies dup2 makes for
    // its standard streams do not carry the flag. Otherwise the child would hold the write end of
    // its own input and never see that input end.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("pipe2", errno);
    read_end = ends[0];
    write_end = ends[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    // Makes a second close harmless, as when the destructor runs after an explicit one, and tells
    // the poll loop that this stream is done.
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// Ends and reaps a child that a failing run leaves behind, so that no test leaks a process.
struct ChildReaper {
  pid_t child;
  // Set once waitpid has succeeded: the system may then reuse the process id, and a kill could hit
  // a stranger.
  bool reaped = false;
  ~ChildReaper() {
    if (reaped) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
};

// The inherited environment with the run's changes applied; a later change of a name wins.
std::vector<std::string> child_environment(const VornRun& run) {
  std::map<std::string, std::optional<std::string>, std::less<>> changes;
  for (const auto& [name, value] : run.environment) changes[name] = value;
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Drops the inherited entry of every changed name. With HOME changed to no value, "HOME=/root"
    // is left out here and the loop below adds nothing, so the child has no HOME.
    if (!changes.contains(text.substr(0, text.find('=')))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers refer into `texts`, which must outlive them and stay unchanged until the spawn. The
// closing null is how posix_spawn finds the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

VornResult run_vorn(const VornRun& run) {
  // A child that stops reading must show up as a failed write here, not kill the test.
  static std::once_flag ignore_broken_pipes;
  std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });

  Pipe input, output, error;
  // Closed before the child exists, so that not even its first write can succeed.
  if (run.output_closed) output.close_read();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read_end, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error.write_end, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  // An ignored signal stays ignored across exec, so without this reset the child would inherit the
  // SIG_IGN set above.
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argument_texts{VORN_PATH};
  argument_texts.insert(argument_texts.end(), run.arguments.begin(), run.arguments.end());
  std::vector<std::string> environment_texts = child_environment(run);
  std::vector<char*> argv = pointers_to(argument_texts);
  std::vector<char*> envp = pointers_to(environment_texts);

  pid_t child = -1;
  const int spawn_error =
      ::posix_spawn(&child, VORN_PATH, &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) throw_errno("cannot start " VORN_PATH, spawn_error);
  ChildReaper reaper{child};
  // The child has its own copies by now. If the test kept the write ends open, its reads would
  // never reach the end of the output and the loop would not finish.
  input.close_read();
  output.close_write();
  error.close_write();

  VornResult result;
  std::string_view pending_input = run.input;
  // With nothing to send, closing at once lets the child see the end of its input.
  if (pending_input.empty()) input.close_write();
  while (input.write_end >= 0 || output.read_end >= 0 || error.read_end >= 0) {
    // poll() skips a negative descriptor and sets its revents to 0, so closed streams can stay in
    // the array.
    pollfd descriptors[3] = {
        {input.write_end, POLLOUT, 0}, {output.read_end, POLLIN, 0}, {error.read_end, POLLIN, 0}};
    if (::poll(descriptors, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll", errno);
    }
    if (descriptors[0].revents != 0) {
      const ssize_t written = ::write(input.write_end, pending_input.data(), pending_input.size());
      if (written > 0) pending_input.remove_prefix(static_cast<std::size_t>(written));
      // A child that exits without reading its input (a refusal) is not an error of the run.
      if (pending_input.empty() || (written < 0 && errno != EINTR && errno != EAGAIN)) {
        input.close_write();
      }
    }
    std::pair<pollfd*, std::string*> readers[2] = {{&descriptors[1], &result.out},
                                                   {&descriptors[2], &result.err}};
    for (auto [descriptor, text] : readers) {
      // Any event counts, not just POLLIN: a hang-up with no data left leads to a read of 0, which
      // closes the stream.
      if (descriptor->revents == 0) continue;
      char buffer[65536];
      const ssize_t count = ::read(descriptor->fd, buffer, sizeof buffer);
      if (count > 0) {
        text->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        (descriptor == &descriptors[1] ? output : error).close_read();
      }
    }
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw_errno("waitpid", errno);
  }
  reaper.reaped = true;
  // A child ended by a signal has no exit status and gives -1, which no normal exit can.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vorn_test
