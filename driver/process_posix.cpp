#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "driver/children_posix.h"
#include "driver/process.h"
#include "driver/process_tree_posix.h"
#include "driver/spawn_posix.h"
#include "harness/case_failure.h"
#include "io/descriptor.h"
#include "io/os_error.h"

namespace driver {
namespace {

using io::Descriptor;
// The two halves of a run that have files of their own: how a child is spawned, and the registry
// of the program's children, adopted orphans and guard.
using namespace children;
using namespace spawning;

using Clock = std::chrono::steady_clock;

// What a run waits for when it has a time limit. A pipe read or write never fails with
// ETIMEDOUT, so the number can stand for the deadline having passed.
constexpr int deadline_passed = ETIMEDOUT;

// What a run waits for when the program is being stopped. A pipe read never fails with
// ECANCELED either.
constexpr int run_stopped = ECANCELED;

// What ends a drain when the child has exited while something it started still holds its pipes.
// Nor does a pipe read fail with ECHILD.
constexpr int child_exited = ECHILD;

// Stops a child's group at a moment of its run and lets it go on after a while, on a thread of its
// own. Ended before the child is reaped, so that the signals never reach a group whose number
// went to another; ending it early lets a stopped group go on.
class Pauser {
 public:
  Pauser(pid_t group, Pause pause)
      : thread_([this, group, pause] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, pause.after, [this] { return over_; })) return;
          ::kill(-group, SIGSTOP);
          ended_.wait_for(lock, pause.length, [this] { return over_; });
          ::kill(-group, SIGCONT);
        }) {}
  Pauser(const Pauser&) = delete;
  Pauser& operator=(const Pauser&) = delete;
  ~Pauser() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    ended_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  // Last, so that it is joined before the rest goes.
  std::jthread thread_;
};

// A started child and the program's ends of its pipes. Releasing it before the child was waited
// for closes those ends first, so that a child blocked on a pipe sees end of input or EPIPE and
// ends, and then reaps it; a child under a time limit is killed with its group instead of being
// waited for, the run having failed already.
//
// Whatever the child started goes with the run too: at the limit, at a stop and at the end of the
// run, every process below the child is killed, and so is every orphan it left behind that the
// program adopted (adopt_orphans) and can tell for the run's own: one seen below the child
// earlier, or one holding the run's pipes.
struct RunningChild {
  pid_t pid;
  std::optional<Clock::time_point> deadline;
  Descriptor input;
  Descriptor output;
  Descriptor error;
  // The program's end of the child's terminal, when its input is one: open until the child is
  // gone, so that a child reading it waits instead of seeing the terminal hang up.
  Descriptor terminal_controller;
  bool reaped = false;
  bool stopped = false;
  std::optional<Pauser> pauser;
  // The inode numbers of the run's three pipes, and every process seen in the run's tree.
  std::vector<ino_t> pipes;
  std::vector<pid_t> members;

  // Counted among the runs in flight from here until its descendants are ended.
  RunningChild(pid_t child, std::optional<Clock::time_point> end_of_run, Descriptor input_end,
               Descriptor output_end, Descriptor error_end, Descriptor controller)
      : pid(child),
        deadline(end_of_run),
        input(std::move(input_end)),
        output(std::move(output_end)),
        error(std::move(error_end)),
        terminal_controller(std::move(controller)) {
    for (const Descriptor* end : {&input, &output, &error}) {
      struct stat status {};
      if (::fstat(end->get(), &status) == 0) pipes.push_back(status.st_ino);
    }
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    input.close();
    output.close();
    error.close();
    if (!reaped) {
      if (deadline || stopped) kill_group();
      pauser.reset();
      int ignored_status;
      wait_for_exit(ignored_status);
    }
    terminal_controller.close();
    RunningChildren& children = running_children();
    std::unique_lock lock(children.mutex);
    // The last run in flight ends every orphan, its own among them, in one look.
    if (children.runs > 1 || !adopting_orphans) {
      lock.unlock();
      end_descendants();
      lock.lock();
    }
    if (--children.runs == 0 && adopting_orphans) end_every_orphan();
    // Only now: until its tree is ended, a kill of the program leaves the group to the guard.
    tell_guard(-1, pid);
  }

  // Notes the processes of the run's tree as they are now: below the child while it lives, below
  // the run's adopted orphans, and the orphans holding its pipes.
  void look_at_tree() {
    std::vector<process_tree::ProcessEntry> processes = process_tree::snapshot();
    std::vector<pid_t> tops;
    if (!reaped) tops.push_back(pid);
    for (pid_t orphan : adopted_orphans(processes, is_listed)) {
      if (belongs(orphan)) {
        tops.push_back(orphan);
        learn(orphan);
      }
    }
    for (pid_t member : process_tree::descendants(processes, tops)) learn(member);
  }

  // Kills every process of the run's tree but the child and reaps the orphans among them.
  void end_descendants() {
    // Not adopted, the orphans of a reaped child are out of reach.
    if (reaped && !adopting_orphans) return;
    std::vector<pid_t> roots;
    if (!reaped) roots.push_back(pid);
    end_processes_below(
        roots, is_listed, [this](pid_t orphan) { return belongs(orphan); },
        [this](pid_t member) { learn(member); });
  }

  // The leader too, in case it left its group.
  void kill_group() const {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }

  // Whether the child has exited; it is not reaped, and so stays listed.
  bool has_exited() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
           info.si_pid != 0;
  }

  // Returns 0 with the wait status set, deadline_passed when the child has not exited by the
  // deadline (it is then still unreaped), or the error number.
  int wait_for_exit(int& status) {
    if (int failure = wait_until_exited()) return failure;
    pauser.reset();
    unlist();
    pid_t result;
    do {
      result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    // Whatever waitpid said, there is nothing left to wait for.
    reaped = true;
    return result < 0 ? errno : 0;
  }

 private:
  // Waits for the exit without reaping, so that the child stays listed until it is gone.
  int wait_until_exited() {
    siginfo_t info{};
    const int options = WEXITED | WNOWAIT | (deadline ? WNOHANG : 0);
    // A child's pipes close a moment before it becomes waitable, so the first looks come soon
    // after one another; a child that goes on without its outputs is looked at ever less often.
    auto pause = std::chrono::microseconds(50);
    for (;;) {
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) != 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (info.si_pid != 0) return 0;
      // Only with WNOHANG: not exited yet.
      if (Clock::now() >= *deadline) return deadline_passed;
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
    }
  }

  void unlist() const {
    RunningChildren& children = running_children();
    std::lock_guard lock(children.mutex);
    std::erase(children.process_ids, pid);
  }

  bool belongs(pid_t orphan) const {
    return std::find(members.begin(), members.end(), orphan) != members.end() ||
           process_tree::holds_pipe(orphan, pipes);
  }

  void learn(pid_t member) {
    if (std::find(members.begin(), members.end(), member) == members.end()) {
      members.push_back(member);
    }
  }
};

// Milliseconds for poll: -1 without a deadline, else what is left of it, rounded up so that
// poll never returns just before the deadline and spins.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
}

bool has_passed(std::optional<Clock::time_point> deadline) {
  return deadline && Clock::now() >= *deadline;
}

// Writes all of `bytes` to a non-blocking pipe, waiting for room until the deadline.
int write_before(int descriptor, std::string_view bytes, Clock::time_point deadline) {
  if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK) != 0) return errno;
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno != EAGAIN && errno != EINTR) return errno;
    pollfd watched{descriptor, POLLOUT, 0};
    if (::poll(&watched, 1, poll_timeout(deadline)) < 0 && errno != EINTR) return errno;
    if (has_passed(deadline)) return deadline_passed;
  }
  return 0;
}

bool is_stopped() {
  RunningChildren& children = running_children();
  std::lock_guard lock(children.mutex);
  return children.stopped;
}

// How often a drain looks up from the pipes: at the stop flag, which no pipe signals, and at the
// run's tree, to know its processes before they are orphaned.
constexpr std::chrono::milliseconds drain_look_period(50);

// Reads both pipes until both reach end of file, whichever has data first, or until the deadline
// or a stop of the program. `look_around` is called at each look up, when given, and the drain
// ends with child_exited when `is_over` says so there.
int drain(Descriptor& output, Descriptor& error, RawOutput& result, std::size_t kept_bytes,
          std::optional<Clock::time_point> deadline,
          const std::function<void()>& look_around = nullptr,
          const std::function<bool()>& is_over = nullptr) {
  std::array<char, 65536> buffer;
  std::array<Descriptor*, 2> sources{&output, &error};
  std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
  std::array<std::size_t*, 2> cuts{&result.stdout_bytes_cut, &result.stderr_bytes_cut};
  // A run that is over sooner is never looked at: its end looks anyway.
  Clock::time_point next_look = Clock::now() + drain_look_period;
  while (output.is_open() || error.is_open()) {
    // Checked before each poll, so that a child writing without pause is still stopped.
    if (has_passed(deadline)) return deadline_passed;
    if (Clock::now() >= next_look) {
      // A stopped program's children are killed, but a process that escaped that kill may hold
      // the pipes on: the run must not wait for it.
      if (is_stopped()) return run_stopped;
      if (look_around) look_around();
      if (is_over && is_over()) return child_exited;
      next_look = Clock::now() + drain_look_period;
    }
    // poll skips the negative descriptor of a stream that has ended.
    std::array<pollfd, 2> watched{{{output.get(), POLLIN, 0}, {error.get(), POLLIN, 0}}};
    int timeout = poll_timeout(std::min(deadline.value_or(Clock::time_point::max()), next_look));
    int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0) {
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
        const auto read = static_cast<std::size_t>(count);
        const std::size_t kept =
            std::min(read, kept_bytes - std::min(kept_bytes, sinks[i]->size()));
        sinks[i]->append(buffer.data(), kept);
        *cuts[i] += read - kept;
      }
    }
  }
  return 0;
}

std::string with_cause(std::string_view text, int error_number) {
  return std::string(text) + ": " + io::os_error_text(error_number);
}

std::string input_failure(const Command& command, int error) {
  if (command.input_failure_text.empty()) return io::os_error_text(error);
  return command.input_failure_text + ": " + io::os_error_text(error);
}

std::string interrupted(std::string_view wait_failure_text) {
  return std::string(wait_failure_text) + ": the run was interrupted";
}

// A killed tree's writes are all in the pipes already; only a process that escaped the kill (one
// the program did not adopt) could still hold them open, and is not waited for long.
constexpr std::chrono::milliseconds last_output_grace(500);

// Kills what is left of the child's group and of everything it started, and reads what they
// wrote before; the pipes are closed after, whoever still holds them.
void end_the_rest(RunningChild& child, RawOutput& result, std::size_t kept_bytes) {
  child.kill_group();
  child.end_descendants();
  if (child.output.is_open() || child.error.is_open()) {
    drain(child.output, child.error, result, kept_bytes, Clock::now() + last_output_grace);
  }
  child.output.close();
  child.error.close();
}

// The child is killed with its group and everything it started, and reaped; what it wrote
// before stays in `result`.
void end_at_deadline(RunningChild& child, RawOutput& result, std::size_t kept_bytes) {
  end_the_rest(child, result, kept_bytes);
  int status = 0;
  child.deadline.reset();
  child.wait_for_exit(status);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.timed_out = true;
}

// What the child wrote: without the filling the program put before it in its pipe, and from its
// output file when it had one, kept as a pipe's output is kept.
RawOutput& child_output(const Descriptor& file, std::size_t filling, RawOutput& result,
                        std::size_t kept_bytes) {
  result.stdout_bytes.erase(0, std::min(filling, result.stdout_bytes.size()));
  if (!file.is_open()) return result;
  std::array<char, 65536> buffer;
  for (off_t offset = 0;;) {
    ssize_t count = ::pread(file.get(), buffer.data(), buffer.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const auto read = static_cast<std::size_t>(count);
    const std::size_t kept =
        std::min(read, kept_bytes - std::min(kept_bytes, result.stdout_bytes.size()));
    result.stdout_bytes.append(buffer.data(), kept);
    result.stdout_bytes_cut += read - kept;
    offset += count;
  }
  return result;
}

}  // namespace

bool is_available(InputSource) { return true; }
bool is_available(OutputTarget) { return true; }
bool can_pause() { return true; }

RawOutput run_command(const Command& command, std::string_view input,
                      std::string_view spawn_failure_text, std::string_view wait_failure_text,
                      std::source_location location) {
  Pipe input_pipe;
  Pipe output_pipe;
  Pipe error_pipe;
  auto fail_to_spawn = [&](int failure) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  };
  Descriptor terminal_controller;
  if (command.input_source == InputSource::terminal) {
    if (int failure = open_terminal(terminal_controller, input_pipe.read_end)) {
      fail_to_spawn(failure);
    }
  } else if (command.input_source == InputSource::unreadable) {
    if (int failure = open_unreadable(input_pipe.read_end)) fail_to_spawn(failure);
  } else if (command.input_source == InputSource::closed) {
    // No input at all: descriptor 0 stays closed in the child.
  } else if (int failure = open_pipe(input_pipe)) {
    fail_to_spawn(failure);
  }
  // The file a child writes its output to, read once it has ended.
  Descriptor output_file;
  if (command.output_target == OutputTarget::full_device) {
    if (int failure = open_full_device(output_pipe.write_end)) fail_to_spawn(failure);
  } else if (command.output_target == OutputTarget::file) {
    if (int failure = open_unnamed_file(output_file)) fail_to_spawn(failure);
    output_pipe.write_end =
        Descriptor(::fcntl(output_file.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!output_pipe.write_end.is_open()) fail_to_spawn(errno);
  } else if (command.output_target == OutputTarget::socket ||
             command.output_target == OutputTarget::closed_socket) {
    if (int failure = open_socket_pair(output_pipe)) fail_to_spawn(failure);
  } else if (int failure = open_pipe(output_pipe)) {
    fail_to_spawn(failure);
  }
  // What the program wrote into the child's output pipe before the start.
  std::size_t filling = 0;
  if (command.output_target == OutputTarget::full_pipe) {
    if (int failure = fill_pipe(output_pipe, filling)) fail_to_spawn(failure);
  }
  // Closed before the start, so that the child's first write already finds no reader.
  if (command.output_target == OutputTarget::closed_pipe ||
      command.output_target == OutputTarget::closed_socket) {
    output_pipe.read_end.close();
  }
  if (int failure = open_pipe(error_pipe)) fail_to_spawn(failure);
  SpawnFileActions actions;
  if (int failure = actions.connect(input_pipe.read_end.get(), output_pipe.write_end.get(),
                                    error_pipe.write_end.get())) {
    fail_to_spawn(failure);
  }
  SpawnAttributes attributes;
  if (int failure = attributes.reset_signals_in_own_group()) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }

  std::vector<std::string> argument_texts{command.program.string()};
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment_texts = child_environment(command);
  std::vector<char*> argument_pointers = null_terminated(argument_texts);
  std::vector<char*> environment_pointers = null_terminated(environment_texts);

  std::optional<Clock::time_point> deadline;
  if (command.time_limit) deadline = Clock::now() + *command.time_limit;
  pid_t pid = 0;
  {
    // Started and listed at once, so that stop_all_commands either prevents the start or sees
    // the child.
    RunningChildren& children = running_children();
    std::lock_guard lock(children.mutex);
    if (children.stopped) harness::fail(interrupted(spawn_failure_text), location);
    if (int failure = ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                                    argument_pointers.data(), environment_pointers.data())) {
      harness::fail(with_cause(spawn_failure_text, failure), location);
    }
    children.process_ids.push_back(pid);
    ++children.runs;
    tell_guard(+1, pid);
  }
  RunningChild child(pid, deadline, std::move(input_pipe.write_end),
                     std::move(output_pipe.read_end), std::move(error_pipe.read_end),
                     std::move(terminal_controller));
  if (command.pause) child.pauser.emplace(pid, *command.pause);
  // The child holds its own copies; keeping ours open would hide the end of its streams.
  input_pipe.read_end.close();
  output_pipe.write_end.close();
  error_pipe.write_end.close();

  RawOutput result{{}, {}, -1};
  // Nothing is written to a terminal, or to an input that is closed or unreadable: there is no
  // pipe to write to.
  int write_failure = !child.input.is_open() ? 0
                      : deadline             ? write_before(child.input.get(), input, *deadline)
                                             : io::write_fully(child.input.get(), input);
  // A child may end, or close its input, without reading all of it (a CLI that takes the
  // session from its environment): it is judged by its outputs, exit and files, like any other.
  if (io::is_closed_pipe(write_failure)) write_failure = 0;
  if (write_failure == deadline_passed) {
    end_at_deadline(child, result, command.kept_output_bytes);
    return child_output(output_file, filling, result, command.kept_output_bytes);
  }
  if (write_failure != 0 && !is_stopped()) {
    harness::fail(input_failure(command, write_failure), location);
  }
  // Kept open, the input ends only with the run, when the child is gone.
  if (command.input_source != InputSource::kept_open) child.input.close();
  if (write_failure == 0 && command.output_read_delay.count() > 0) {
    std::this_thread::sleep_for(
        deadline ? std::min<Clock::duration>(command.output_read_delay, *deadline - Clock::now())
                 : Clock::duration(command.output_read_delay));
  }

  std::function<void()> look_at_tree;
  if (adopting_orphans) look_at_tree = [&child] { child.look_at_tree(); };
  // The run is over when the child has exited: a process it started and left holding its pipes
  // is ended, and what was read so far is the run's output.
  int drain_failure = write_failure != 0
                          ? 0
                          : drain(child.output, child.error, result, command.kept_output_bytes,
                                  deadline, look_at_tree, [&child] { return child.has_exited(); });
  if (drain_failure == child_exited) {
    end_the_rest(child, result, command.kept_output_bytes);
    drain_failure = 0;
  }
  if (drain_failure == deadline_passed) {
    end_at_deadline(child, result, command.kept_output_bytes);
    return child_output(output_file, filling, result, command.kept_output_bytes);
  }
  if (drain_failure == run_stopped) {
    child.stopped = true;
    harness::fail(interrupted(wait_failure_text), location);
  }
  if (drain_failure != 0) harness::fail(with_cause(wait_failure_text, drain_failure), location);
  int status = 0;
  int wait_failure = child.wait_for_exit(status);
  if (wait_failure == deadline_passed) {
    end_at_deadline(child, result, command.kept_output_bytes);
    return child_output(output_file, filling, result, command.kept_output_bytes);
  }
  if (wait_failure != 0) harness::fail(with_cause(wait_failure_text, wait_failure), location);
  if (is_stopped()) harness::fail(interrupted(wait_failure_text), location);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return child_output(output_file, filling, result, command.kept_output_bytes);
}

std::string signal_text(int signal) {
  std::string text = "signal " + std::to_string(signal);
  if (const char* name = ::sigabbrev_np(signal)) text += " (SIG" + std::string(name) + ")";
  return text;
}

void adopt_orphans() {
  if (process_tree::become_subreaper() == 0) adopting_orphans = true;
  start_guard_once();
}

void stop_all_commands() {
  RunningChildren& children = running_children();
  std::lock_guard lock(children.mutex);
  children.stopped = true;
  // A SIGKILL lands when its process next leaves the kernel: one in the middle of making a file
  // goes on making it. The homes are removed once this returns, so it returns when every process
  // it killed is dead (a zombie, or reaped by its run), or after a bound for one stuck in the
  // kernel.
  const auto give_up = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    for (pid_t pid : children.process_ids) ::kill(-pid, SIGKILL);
    // What left the groups: below the children, and, adopted, below the program itself. Each run
    // reaps its own when it ends.
    std::vector<pid_t> roots = children.process_ids;
    if (adopting_orphans) roots = {::getpid()};
    std::vector<process_tree::ProcessEntry> processes = process_tree::snapshot();
    bool any_alive = false;
    for (pid_t pid : children.process_ids) any_alive = any_alive || !is_zombie(processes, pid);
    for (pid_t pid : process_tree::descendants(processes, roots)) {
      if (is_zombie(processes, pid) || is_guard(pid)) continue;
      ::kill(pid, SIGKILL);
      any_alive = true;
    }
    if (!any_alive || Clock::now() >= give_up) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace driver
