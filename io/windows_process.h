// Starting a child process on Windows, in one place for every program of ours that starts one:
// its command line, its environment block (and the comparison of names that both the block and
// file paths follow), pipes for its standard streams, and the start itself. Built only for
// Windows.
//
// Texts are UTF-8 until they reach the system; an argument or a variable is cut at its first NUL,
// as a C string would be on POSIX. Functions that can fail return 0 or the system error code
// (GetLastError), which os_error_text words.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/windows_api.h"
#include "io/windows_handle.h"

namespace io {

// The command line that starts `program` with `arguments`, which the C runtime's parser and
// CommandLineToArgvW both read back as exactly the program's path and the arguments.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments);

// Negative, zero or positive as `left` sorts before, as or after `right`: code unit by code unit,
// without regard to case and whatever the locale, as the system compares the names of variables
// and of files.
int compare_ignoring_case(std::wstring_view left, std::wstring_view right);

// The entries NAME=VALUE of an environment, in UTF-16 as the system keeps them. A name may start
// with '=': the command interpreter keeps each drive's current directory in entries like
// "=C:=C:\dir".
using EnvironmentEntries = std::vector<std::wstring>;

// This process's environment, in the order the system keeps it.
DWORD current_environment(EnvironmentEntries& entries);

// Sets `name` to `value`, in place of every entry whose name matches it (in any case).
void set_variable(EnvironmentEntries& entries, std::string_view name, std::string_view value);

// Removes every entry whose name matches `name` (in any case).
void remove_variable(EnvironmentEntries& entries, std::string_view name);

// The block CreateProcessW takes: the entries sorted by name as the system expects them, each
// ended by a NUL, and one more NUL at the end.
std::wstring environment_block(EnvironmentEntries entries);

// Neither end is inheritable: only a start hands one to a child.
struct Pipe {
  Handle read_end;
  Handle write_end;
};
DWORD open_pipe(Pipe& pipe);

struct ProcessStart {
  // Started as given, without a search of PATH.
  std::filesystem::path program;
  // As command_line makes it.
  std::wstring command_line;
  // As environment_block makes it; empty for this process's own environment.
  std::wstring environment = {};
  // Empty for this process's own working directory.
  std::filesystem::path working_directory = {};
  // The child's standard streams; a null one is left out.
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  // Added to the flags the start needs itself: CREATE_SUSPENDED, for one.
  DWORD creation_flags = 0;
};

struct StartedProcess {
  Handle process;
  Handle thread;
  DWORD id = 0;
};

// Starts a child that inherits its standard handles and no other handle, not even one that the
// program made inheritable for reasons of its own, and the program's error mode. The standard
// handles are inheritable only during the start and get their own flag back after it; starts are
// serialized within the process, so that no other child started from here meanwhile can inherit
// them, even where the list of inherited handles is not honoured.
DWORD start_process(const ProcessStart& start, StartedProcess& started);

}  // namespace io
