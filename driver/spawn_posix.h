// How a child is started on POSIX: the pipes and devices its standard streams are connected to,
// posix_spawn's file actions and attributes, and the environment it is given. For
// process_posix.cpp alone; every function returns 0 or the error number.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/process.h"
#include "io/descriptor.h"

namespace driver::spawning {

struct Pipe {
  io::Descriptor read_end;
  io::Descriptor write_end;
};

// Both ends close-on-exec and clear of 0, 1 and 2.
int open_pipe(Pipe& pipe);

// A terminal that nobody types on: the child reads its end; the program keeps the other one open
// and never writes to it. Neither end becomes a controlling terminal.
int open_terminal(io::Descriptor& controller, io::Descriptor& terminal);

// Opened for reading, and every read of it fails (EISDIR).
int open_unreadable(io::Descriptor& input);

int open_full_device(io::Descriptor& device);

// A regular file, empty, open for reading and writing, that no name in any folder reaches: it is
// gone with its last descriptor. Close-on-exec and clear of 0, 1 and 2.
int open_unnamed_file(io::Descriptor& file);

// Writes to a pipe's write end until it holds no more, without waiting, and leaves it blocking
// again; `filled` is the number of bytes it took.
int fill_pipe(Pipe& pipe, std::size_t& filled);

// A connected pair of stream sockets, used as a pipe is: the child writes `write_end`, the
// program reads `read_end`. Both close-on-exec and clear of 0, 1 and 2.
int open_socket_pair(Pipe& pipe);

class SpawnFileActions {
 public:
  SpawnFileActions() : error_(posix_spawn_file_actions_init(&actions_)) {}
  ~SpawnFileActions() {
    if (error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // The child's descriptors: the three given as 0, 1 and 2 (an input of -1 leaves 0 closed), and
  // nothing else, not even a descriptor that the program inherited without close-on-exec.
  int connect(int input, int output, int error) {
    if (error_ != 0) return error_;
    if (int failure = input < 0 ? posix_spawn_file_actions_addclose(&actions_, 0)
                                : posix_spawn_file_actions_adddup2(&actions_, input, 0)) {
      return failure;
    }
    if (int failure = posix_spawn_file_actions_adddup2(&actions_, output, 1)) return failure;
    if (int failure = posix_spawn_file_actions_adddup2(&actions_, error, 2)) return failure;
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
  int reset_signals_in_own_group() {
    if (error_ != 0) return error_;
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    if (int failure = posix_spawnattr_setsigdefault(&attributes_, &all_signals)) return failure;
    if (int failure = posix_spawnattr_setsigmask(&attributes_, &no_signals)) return failure;
    // A group of its own (process group id 0: the child's own id), so that killing the group
    // reaches every process the child starts.
    if (int failure = posix_spawnattr_setpgroup(&attributes_, 0)) return failure;
    return posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int error_;
};

// The program's environment with the command's variables set and removed.
std::vector<std::string> child_environment(const Command& command);

// The texts as an array of pointers ending in a null pointer, as exec takes them.
std::vector<char*> null_terminated(std::vector<std::string>& texts);

}  // namespace driver::spawning
