// my_vorn: the example project's own CLI. It hands every run to the reference vorn
// (REFERENCE_VORN, the path the build gives it) with the same arguments, environment and
// descriptors, as a CLI of one's own that wraps it would.
//
// Built with PLANTED_FAULT (-DCLI_PROJECT_PLANT_FAULT=ON), its hook-check swallows what the
// reference prints: the pending messages are consumed and never shown, a fault that the cases and
// hook_soak must both find (the test of the tests, scripts/example).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  static char reference[] = REFERENCE_VORN;
  arguments[0] = reference;
  arguments.push_back(nullptr);
#ifdef PLANTED_FAULT
  if (argc == 2 && std::string_view(argv[1]) == "hook-check") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, reference, &actions, nullptr, arguments.data(), environ) != 0) {
      return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
#endif
  execve(reference, arguments.data(), environ);
  std::perror(reference);
  return 127;
}
