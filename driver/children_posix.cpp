#include "driver/children_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "io/descriptor.h"

namespace driver::children {
namespace {

using Clock = std::chrono::steady_clock;

// The guard: a small process of the program's own, forked by adopt_orphans, that outlives the
// program by a moment however it ends. The program tells it the process group of every run it
// starts and of every run that is over, through a pipe only the program writes to; when the pipe
// closes (the program's end, a SIGKILL among them), it kills the groups still listed and exits.
// So a CLI and what it started die with the program even when the program was killed outright.
// The program lets it go and waits for it at its own end (io::at_process_end), so that no process
// outlives a program that ended by itself.
struct Guard {
  pid_t pid = -1;
  int write_end = -1;
};
Guard guard;

// One message: a run's group begins (+1) or is over (-1). Eight bytes, written at once.
struct GuardMessage {
  std::int32_t change;
  std::int32_t group;
};

// The guard's whole life, in the forked child of a program that has no other thread yet: plain
// system calls and a fixed table, no allocation.
[[noreturn]] void guard_main(int read_end) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // An interrupt of the program's group is for the program to handle; the guard waits for its end.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
    ::sigaction(signal, &ignore, nullptr);
  int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Holds none of the program's descriptors: a reader of its outputs must see their end.
  for (int standard = 0; standard <= 2; ++standard) {
    if (null_device >= 0) ::dup2(null_device, standard);
  }
  int kept = read_end == 3 ? 3 : ::dup2(read_end, 3);
  ::close_range(4, ~0U, 0);
  ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("hook_chain guard"), 0UL, 0UL, 0UL);
  constexpr std::size_t most_groups = 8192;
  static pid_t groups[most_groups];
  std::size_t count = 0;
  GuardMessage message{};
  std::size_t filled = 0;
  for (;;) {
    ssize_t got = ::read(kept, reinterpret_cast<char*>(&message) + filled, sizeof message - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled < sizeof message) continue;
    filled = 0;
    if (message.change > 0) {
      if (count < most_groups) groups[count++] = message.group;
      continue;
    }
    for (std::size_t index = 0; index < count; ++index) {
      if (groups[index] != message.group) continue;
      groups[index] = groups[--count];
      break;
    }
  }
  for (std::size_t index = 0; index < count; ++index) ::kill(-groups[index], SIGKILL);
  ::_exit(0);
}

// At the program's own end: the guard sees the pipe close, finds no group left, and exits.
void release_guard() {
  if (guard.pid < 0) return;
  ::close(std::exchange(guard.write_end, -1));
  while (::waitpid(guard.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  guard.pid = -1;
}

void start_guard() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[1]);
    guard_main(ends[0]);
  }
  ::close(ends[0]);
  if (pid < 0) {
    ::close(ends[1]);
    return;
  }
  guard = {pid, ends[1]};
  io::at_process_end(release_guard);
}

}  // namespace

std::atomic<bool> adopting_orphans{false};

bool is_guard(pid_t pid) { return guard.pid >= 0 && pid == guard.pid; }

bool is_listed(pid_t pid) {
  RunningChildren& children = running_children();
  std::lock_guard lock(children.mutex);
  return std::find(children.process_ids.begin(), children.process_ids.end(), pid) !=
         children.process_ids.end();
}

// The program's children that are no run's child: orphans of the runs' descendants, adopted.
std::vector<pid_t> adopted_orphans(const std::vector<process_tree::ProcessEntry>& processes,
                                   const std::function<bool(pid_t)>& is_run_child) {
  std::vector<pid_t> orphans;
  if (!adopting_orphans) return orphans;
  const pid_t self = ::getpid();
  for (const process_tree::ProcessEntry& process : processes) {
    if (process.parent == self && !is_run_child(process.pid) && !is_guard(process.pid)) {
      orphans.push_back(process.pid);
    }
  }
  return orphans;
}

bool is_zombie(const std::vector<process_tree::ProcessEntry>& processes, pid_t pid) {
  auto found = std::find_if(processes.begin(), processes.end(),
                            [pid](const auto& process) { return process.pid == pid; });
  return found == processes.end() || found->zombie;
}

// Kills the processes below `roots` and the orphans that `belongs` claims, with what is below
// them, over and over until a look finds none alive (a process may start another while it is
// being killed), and reaps the orphans. `learn` is told every process found, so that `belongs`
// claims one whose parent dies meanwhile when it turns up as an orphan at the next look. Gives up
// after a few seconds on processes that do not die (stuck in the kernel), rather than hang the
// run.
void end_processes_below(const std::vector<pid_t>& roots,
                         const std::function<bool(pid_t)>& is_run_child,
                         const std::function<bool(pid_t)>& belongs,
                         const std::function<void(pid_t)>& learn) {
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::vector<process_tree::ProcessEntry> processes = process_tree::snapshot();
    std::vector<pid_t> orphans;
    for (pid_t orphan : adopted_orphans(processes, is_run_child)) {
      if (belongs(orphan)) orphans.push_back(orphan);
    }
    std::vector<pid_t> tops = roots;
    tops.insert(tops.end(), orphans.begin(), orphans.end());
    std::vector<pid_t> found = process_tree::descendants(processes, tops);
    found.insert(found.end(), orphans.begin(), orphans.end());
    bool any_alive = false;
    for (pid_t pid : found) {
      learn(pid);
      if (is_zombie(processes, pid)) continue;
      ::kill(pid, SIGKILL);
      any_alive = true;
    }
    for (pid_t orphan : orphans) {
      if (is_zombie(processes, orphan)) ::waitpid(orphan, nullptr, WNOHANG);
    }
    if ((!any_alive && orphans.empty()) || Clock::now() >= give_up) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Ends every orphan the program holds. Only when no run is in flight: each one is then what a
// finished run left behind, whichever run that was.
void end_every_orphan() {
  end_processes_below(
      {}, [](pid_t) { return false; }, [](pid_t) { return true; }, [](pid_t) {});
}

void tell_guard(std::int32_t change, pid_t group) {
  if (guard.write_end < 0) return;
  GuardMessage message{change, static_cast<std::int32_t>(group)};
  // A guard gone (killed with the program's group) makes this an EPIPE, which changes nothing.
  ssize_t written;
  do {
    written = ::write(guard.write_end, &message, sizeof message);
  } while (written < 0 && errno == EINTR);
}

void start_guard_once() {
  if (guard.pid < 0) start_guard();
}

RunningChildren& running_children() {
  static RunningChildren children;
  return children;
}

}  // namespace driver::children
