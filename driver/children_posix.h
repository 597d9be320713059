// The program's children on POSIX: the runs' children, each the leader of a process group of its
// own, listed while they run; the orphans of their descendants that the program adopts as their
// reaper (adopt_orphans); and the guard, a small process that kills the listed groups when the
// program ends, however it ends. For process_posix.cpp alone.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "driver/process_tree_posix.h"

namespace driver::children {

// The children being run, by process id, each the leader of a group of its own. A child stays
// listed until it has exited but before it is reaped: its id cannot be reused by another process
// until then, so killing its group can only ever hit the processes it started.
struct RunningChildren {
  std::mutex mutex;
  std::vector<pid_t> process_ids;
  bool stopped = false;
  // Runs started and not yet over, their descendants ended: with none, every child the program
  // has is an orphan that a run left behind.
  std::size_t runs = 0;
};

RunningChildren& running_children();

// Set once adopt_orphans has made the program the reaper of its descendants' orphans.
extern std::atomic<bool> adopting_orphans;

// Starts the guard unless it runs already: a CLI and what it started die with the program even
// when the program was killed outright.
void start_guard_once();

// Tells the guard that a run's group begins (+1) or is over (-1).
void tell_guard(std::int32_t change, pid_t group);

bool is_guard(pid_t pid);

bool is_listed(pid_t pid);

// The program's children that are no run's child: orphans of the runs' descendants, adopted.
std::vector<pid_t> adopted_orphans(const std::vector<process_tree::ProcessEntry>& processes,
                                   const std::function<bool(pid_t)>& is_run_child);

// A process the snapshot does not hold, or holds ended but not reaped.
bool is_zombie(const std::vector<process_tree::ProcessEntry>& processes, pid_t pid);

// Kills the processes below `roots` and the orphans that `belongs` claims, with what is below
// them, over and over until a look finds none alive (a process may start another while it is
// being killed), and reaps the orphans. `learn` is told every process found, so that `belongs`
// claims one whose parent dies meanwhile when it turns up as an orphan at the next look. Gives up
// after a few seconds on processes that do not die (stuck in the kernel), rather than hang the
// run.
void end_processes_below(const std::vector<pid_t>& roots,
                         const std::function<bool(pid_t)>& is_run_child,
                         const std::function<bool(pid_t)>& belongs,
                         const std::function<void(pid_t)>& learn);

// Ends every orphan the program holds. Only when no run is in flight: each one is then what a
// finished run left behind, whichever run that was.
void end_every_orphan();

}  // namespace driver::children
