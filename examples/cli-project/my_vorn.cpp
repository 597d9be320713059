// my_vorn: the example project's own CLI. It hands every run to the reference vorn
// (REFERENCE_VORN, the path the build gives it) with the same arguments, environment and
// standard streams, and exits with its status, as a CLI of one's own that wraps it would.
//
// Built with PLANTED_FAULT (-DCLI_PROJECT_PLANT_FAULT=ON), its hook-check swallows what the
// reference prints: the pending messages are consumed and never shown, a fault that the cases and
// hook_soak must both find (the test of the tests, scripts/example).

#include <cstdio>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;
#endif

namespace {

bool swallows_output(int argc, char** argv) {
#ifdef PLANTED_FAULT
  return argc == 2 && std::string_view(argv[1]) == "hook-check";
#else
  (void)argc;
  (void)argv;
  return false;
#endif
}

}  // namespace

#ifdef _WIN32
int main(int argc, char** argv) {
  // The reference's command line: its own path, then this program's arguments as they came.
  std::wstring line = ::GetCommandLineW();
  std::size_t rest = 0;
  if (!line.empty() && line[0] == L'"') {
    rest = line.find(L'"', 1);
    rest = rest == std::wstring::npos ? line.size() : rest + 1;
  } else {
    rest = line.find_first_of(L" \t");
    if (rest == std::wstring::npos) rest = line.size();
  }
  std::wstring reference = L"" REFERENCE_VORN_WIDE;
  std::wstring command = L"\"" + reference + L"\"" + line.substr(rest);
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (swallows_output(argc, argv)) {
    startup.hStdOutput = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherited, OPEN_EXISTING, 0, nullptr);
  }
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::fprintf(stderr, "my_vorn: cannot start the reference vorn (error %lu)\n",
                 ::GetLastError());
    return 127;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
#else
int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  static char reference[] = REFERENCE_VORN;
  arguments[0] = reference;
  arguments.push_back(nullptr);
  if (swallows_output(argc, argv)) {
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
  execve(reference, arguments.data(), environ);
  std::perror(reference);
  return 127;
}
#endif
