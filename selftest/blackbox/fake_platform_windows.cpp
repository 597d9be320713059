/*
 * Gives the fake its Windows view of the process: arguments, environment, raw standard streams,
 * process ids, and starting or ending processes. Text is UTF-8 on the caller's side and UTF-16 in
 * the system calls, while stream bytes pass unchanged. start_output_holder runs this same
 * executable again with a holder argument, and main in that child then sleeps with the outputs
 * open.
 */
#include "io/windows_api.h"
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>

#include "io/windows_process.h"
#include "io/windows_text.h"
#include "selftest/blackbox/fake_platform.h"

namespace selftest::fake_vorn {

// Splits the wide command line itself, since narrow arguments go through a code page and can lose
// characters.
std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  std::vector<std::string> texts;
  for (int i = 1; i < count; ++i) texts.push_back(io::to_utf8(arguments[i]));
  ::LocalFree(arguments);
  return texts;
}

std::vector<std::string> environment_entries() {
  io::EnvironmentEntries wide_entries;
  io::current_environment(wide_entries);
  std::vector<std::string> entries;
  for (const std::wstring& entry : wide_entries) entries.push_back(io::to_utf8(entry));
  return entries;
}

std::optional<std::string> environment_value(std::string_view name) {
  const std::wstring wide_name = io::to_utf16(name);
  ::SetLastError(ERROR_SUCCESS);
  // The size asked for without a buffer counts the terminating null: the value abc gives 4, and
  // the second call returns 3, to which the string is then cut.
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    // A variable set to "" reports a size of 0 too, but no error.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return io::to_utf8(value);
}

std::string read_standard_input() {
  std::string bytes;
  char buffer[65536];
  DWORD count = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  // A pipe whose writer has gone reports ERROR_BROKEN_PIPE: that is its end.
  while (::ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    bytes.append(buffer, count);
  }
  return bytes;
}

bool write_standard(bool to_error, std::string_view bytes) {
  // Straight to the handle: the C runtime's text mode would turn "\n" into "\r\n".
  const HANDLE stream = ::GetStdHandle(to_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    // At most 1 MiB goes out per call, which also fits a DWORD. After a partial write the loop
    // goes on with the rest.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(stream, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

// Windows keeps a parent's id only in the system's process list.
std::uint64_t parent_process_id() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = ::GetCurrentProcessId();
  std::uint64_t parent = 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set first.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return parent;
}

std::optional<std::uint64_t> start_output_holder(std::int64_t milliseconds, bool escaping) {
  std::wstring program(MAX_PATH, L'\0');
  DWORD length;
  // A result equal to the buffer size means the path was cut off, so the buffer doubles, 260 to
  // 520 to 1040, until the path fits. A failure gives 0, which also leaves the loop.
  while ((length = ::GetModuleFileNameW(nullptr, program.data(),
                                        static_cast<DWORD>(program.size()))) == program.size()) {
    program.resize(program.size() * 2);
  }
  if (length == 0) return std::nullopt;
  program.resize(length);
  std::string_view hold = escaping ? escape_with_outputs_argument : hold_outputs_argument;
  io::ProcessStart start{
      program, io::command_line(program, {std::string(hold), std::to_string(milliseconds)})};
  start.output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  start.error = ::GetStdHandle(STD_ERROR_HANDLE);
  // Away from the console and its Ctrl-C; only the job still holds it.
  if (escaping) start.creation_flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  io::StartedProcess started;
  if (io::start_process(start, started) != 0) return std::nullopt;
  return started.id;
}

// Nothing to do here: the creation flags in start_output_holder have already detached an escaping
// holder.
void leave_parents_group() {}

void close_standard_outputs() {
  ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
  ::CloseHandle(::GetStdHandle(STD_ERROR_HANDLE));
}

void end_abruptly(std::int64_t code) {
  // Exit codes are unsigned 32-bit values. For -1 or 4294967296 this returns, and the fake's kill
  // action then gives up with a script error.
  if (code < 0 || code > 0xFFFFFFFF) return;
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
}

}  // namespace selftest::fake_vorn
