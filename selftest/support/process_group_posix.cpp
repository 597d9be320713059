/*
 * Starts a program with posix_spawn as the leader of a new process group, polls for its end and,
 * failing that, kills the group. pid_ carries the state between these steps: it is positive while
 * there is a child to reap, and -1 when none was started or wait has already collected it.
 */
#include "selftest/support/process_group_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

namespace selftest {
namespace {

// The array ends with the null pointer that posix_spawn requires. Its pointers lead into `texts`,
// which must stay alive and unchanged while the array is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ProcessGroup::ProcessGroup(std::vector<std::string> arguments, std::vector<std::string> environment,
                           const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string output_path = output.string();
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT, 0600);
  // File actions run in the order they were added, so descriptor 1 is already the output file when
  // 2 becomes a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argument_pointers = pointers(arguments);
  std::vector<char*> environment_pointers = pointers(environment);
  if (::posix_spawn(&pid_, arguments[0].c_str(), &actions, &attributes, argument_pointers.data(),
                    environment_pointers.data()) != 0) {
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ProcessGroup::~ProcessGroup() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<int> ProcessGroup::wait(std::chrono::steady_clock::duration limit) {
  auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A reaped pid can be given to another process, so it is forgotten before the destructor
      // could signal it.
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace selftest
