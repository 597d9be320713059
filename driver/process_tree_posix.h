// The processes below this one as /proc shows them, for ending everything a child started, also
// what left the child's process group or session (setsid, a daemonising helper) and so escapes a
// kill of the group. POSIX builds only (process_posix.cpp); Linux's /proc and prctl.
//
// A snapshot is read process by process and so is never quite of one instant: a process started
// meanwhile may be missing, one that ended meanwhile may still show. Its callers look again until
// a look finds nothing left to end.
#pragma once

#include <sys/types.h>

#include <vector>

namespace driver::process_tree {

// Makes the calling process the reaper of every orphan below it (PR_SET_CHILD_SUBREAPER), so that
// a process whose parent ended becomes its child instead of init's and stays in its tree. Returns
// 0 or the error number.
int become_subreaper();

struct ProcessEntry {
  pid_t pid;
  pid_t parent;
  // Ended but not yet reaped: nothing to kill, but its parent has yet to wait for it.
  bool zombie;
};

// Every process below this one (its children, theirs, and so on) that /proc shows and could be
// read: all that `descendants` of this process or of its children can find. A process that ends
// while it is read is left out. Read from the children lists of the tree's own threads where the
// kernel keeps them, else from every process /proc shows.
std::vector<ProcessEntry> snapshot();

// The processes of `processes` below any of `roots`, the roots themselves left out.
std::vector<pid_t> descendants(const std::vector<ProcessEntry>& processes,
                               const std::vector<pid_t>& roots);

// Whether `pid` holds a descriptor of one of these pipes (their inode numbers, as fstat gives
// them): such a process was started, however indirectly, by the child the pipes were made for.
bool holds_pipe(pid_t pid, const std::vector<ino_t>& pipes);

}  // namespace driver::process_tree
