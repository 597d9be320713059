#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "driver/process.h"
#include "harness/case_failure.h"
#include "io/descriptor.h"
#include "io/os_error.h"

extern char** environ;

namespace driver {
namespace {

using io::Descriptor;

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// Keeps a descriptor clear of 0, 1 and 2: when the program runs with a standard stream closed, a
// new pipe can land there, and the child's dup2 onto that number would clobber another pipe end.
int move_above_standard_streams(Descriptor& descriptor) {
  if (descriptor.get() > STDERR_FILENO) return 0;
  int moved = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return errno;
  descriptor = Descriptor(moved);
  return 0;
}

// Both ends are close-on-exec, so a child started by another thread meanwhile inherits neither.
int open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  pipe.read_end = Descriptor(ends[0]);
  pipe.write_end = Descriptor(ends[1]);
  if (int error = move_above_standard_streams(pipe.read_end)) return error;
  return move_above_standard_streams(pipe.write_end);
}

class SpawnFileActions {
 public:
  SpawnFileActions() : error_(posix_spawn_file_actions_init(&actions_)) {}
  ~SpawnFileActions() {
    if (error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // The child's descriptors: the three pipe ends as 0, 1 and 2, and nothing else, not even a
  // descriptor that the program inherited without close-on-exec.
  int connect(const Pipe& input, const Pipe& output, const Pipe& error) {
    if (error_ != 0) return error_;
    if (int failure = posix_spawn_file_actions_adddup2(&actions_, input.read_end.get(), 0)) {
      return failure;
    }
    if (int failure = posix_spawn_file_actions_adddup2(&actions_, output.write_end.get(), 1)) {
      return failure;
    }
    if (int failure = posix_spawn_file_actions_adddup2(&actions_, error.write_end.get(), 2)) {
      return failure;
    }
    return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() : error_(posix_spawnattr_init(&attributes_)) {}
  ~SpawnAttributes() {
    if (error_ == 0) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // The program ignores SIGPIPE and its threads may block signals; the child must start as any
  // program does, with every signal at its default and none blocked.
  int reset_signals() {
    if (error_ != 0) return error_;
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    if (int failure = posix_spawnattr_setsigdefault(&attributes_, &all_signals)) return failure;
    if (int failure = posix_spawnattr_setsigmask(&attributes_, &no_signals)) return failure;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int error_;
};

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const Command& command) {
  const auto& overrides = command.environment;
  auto is_overridden = [&](std::string_view name) {
    return std::any_of(overrides.begin(), overrides.end(),
                       [&](const auto& variable) { return variable.first == name; });
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!is_overridden(variable_name(*entry))) entries.emplace_back(*entry);
  }
  for (auto variable = overrides.begin(); variable != overrides.end(); ++variable) {
    bool set_again_later =
        std::any_of(std::next(variable), overrides.end(),
                    [&](const auto& later) { return later.first == variable->first; });
    if (!set_again_later) entries.push_back(variable->first + "=" + variable->second);
  }
  return entries;
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A started child and the program's ends of its pipes. Releasing it before the child was waited
// for closes those ends first, so that a child blocked on a pipe sees end of input or EPIPE and
// ends, and then reaps it.
struct RunningChild {
  pid_t pid;
  Descriptor input;
  Descriptor output;
  Descriptor error;
  bool reaped = false;

  RunningChild(pid_t child, Descriptor input_end, Descriptor output_end, Descriptor error_end)
      : pid(child),
        input(std::move(input_end)),
        output(std::move(output_end)),
        error(std::move(error_end)) {}
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    input.close();
    output.close();
    error.close();
    int ignored_status;
    if (!reaped) wait_for_exit(ignored_status);
  }

  // Returns 0 with the wait status set, or the error number.
  int wait_for_exit(int& status) {
    pid_t result;
    do {
      result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    // Whatever waitpid said, there is nothing left to wait for.
    reaped = true;
    return result < 0 ? errno : 0;
  }
};

// Reads both pipes until both reach end of file, whichever has data first.
int drain(Descriptor& output, Descriptor& error, std::string& output_bytes,
          std::string& error_bytes) {
  std::array<char, 65536> buffer;
  std::array<Descriptor*, 2> sources{&output, &error};
  std::array<std::string*, 2> sinks{&output_bytes, &error_bytes};
  while (output.is_open() || error.is_open()) {
    // poll skips the negative descriptor of a stream that has ended.
    std::array<pollfd, 2> watched{{{output.get(), POLLIN, 0}, {error.get(), POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      ssize_t count = ::read(watched[i].fd, buffer.data(), buffer.size());
      if (count < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return errno;
      }
      if (count == 0) {
        sources[i]->close();
      } else {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(count));
      }
    }
  }
  return 0;
}

std::string with_cause(std::string_view text, int error_number) {
  return std::string(text) + ": " + io::os_error_text(error_number);
}

}  // namespace

RawOutput run_command(const Command& command, std::string_view input,
                      std::string_view spawn_failure_text, std::string_view wait_failure_text,
                      std::source_location location) {
  Pipe input_pipe;
  Pipe output_pipe;
  Pipe error_pipe;
  for (Pipe* pipe : {&input_pipe, &output_pipe, &error_pipe}) {
    if (int failure = open_pipe(*pipe))
      harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  SpawnFileActions actions;
  if (int failure = actions.connect(input_pipe, output_pipe, error_pipe)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  SpawnAttributes attributes;
  if (int failure = attributes.reset_signals()) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }

  std::vector<std::string> argument_texts{command.program.string()};
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment_texts = child_environment(command);
  std::vector<char*> argument_pointers = null_terminated(argument_texts);
  std::vector<char*> environment_pointers = null_terminated(environment_texts);

  pid_t pid = 0;
  if (int failure = ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                                  argument_pointers.data(), environment_pointers.data())) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  RunningChild child(pid, std::move(input_pipe.write_end), std::move(output_pipe.read_end),
                     std::move(error_pipe.read_end));
  // The child holds its own copies; keeping ours open would hide the end of its streams.
  input_pipe.read_end.close();
  output_pipe.write_end.close();
  error_pipe.write_end.close();

  if (int failure = io::write_fully(child.input.get(), input)) {
    harness::fail(io::os_error_text(failure), location);
  }
  child.input.close();

  RawOutput result{{}, {}, -1};
  if (int failure = drain(child.output, child.error, result.stdout_bytes, result.stderr_bytes)) {
    harness::fail(with_cause(wait_failure_text, failure), location);
  }
  int status = 0;
  if (int failure = child.wait_for_exit(status)) {
    harness::fail(with_cause(wait_failure_text, failure), location);
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace driver
