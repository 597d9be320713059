// A program started in a process group of its own, as the interrupt tests start hook_chain and
// hook_soak: signalling its group (as Ctrl-C does) spares the test. Its standard output and error
// go to one file, which nobody reads while it runs. A program that has not been waited for to its
// end is killed with its whole group, and reaped, when the object goes. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace selftest {

class ProcessGroup {
 public:
  // `arguments` starts with the program's path; `environment` is the whole of the program's.
  ProcessGroup(std::vector<std::string> arguments, std::vector<std::string> environment,
               const std::filesystem::path& output);
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  ~ProcessGroup();

  // Also the id of its group; -1 when it could not be started.
  pid_t pid() const { return pid_; }

  // The wait status, or nothing when the program has not ended within `limit`.
  std::optional<int> wait(std::chrono::steady_clock::duration limit);

 private:
  pid_t pid_ = -1;
};

}  // namespace selftest
