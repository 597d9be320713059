// Stands in for the CLI under test on Windows, where recording_cli.sh cannot run. Without
// RECORDING_CLI_MODE it does what the script does: prints its arguments, the isolated-home
// variables and its standard input, then RECORDING_CLI_EXTRA (read as a printf format: octal
// escapes give any byte) on both streams. Every mode exits with RECORDING_CLI_EXIT (0 when
// unset), read as an unsigned 32-bit number. The other modes let the process tests look at what
// a child is given:
//   environment    every entry of the environment block in its order, each followed by a NUL
//   echo           standard input to standard output, then "err \377" to standard error
//   flood          2 MB of zeros to standard error, 3 MB to standard output, 2 MB more to error
//   ignore-input   closes standard input unread, prints "done" and exits
//   exit           nothing but the exit
//   hang           nothing, until it is killed
//   write-error    writes to standard output, then "error <code>" to standard error when the
//                  write failed and "written" when it did not
//   read-input     reads standard input to its end: "read N" with the bytes read, or "error <code>"
//                  when a read fails for another reason than the end of a pipe
//   handle         whether the handle whose number RECORDING_CLI_HANDLE holds is open here,
//                  and to which file
// With RECORDING_CLI_PID_FILE set, every mode first writes its process id to that file, so that a
// test can tell whether the child is still running. Writes go straight to the handles, so no byte
// is translated.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/windows_api.h"
#include "io/windows_process.h"
#include "io/windows_text.h"

namespace {

void write_all(DWORD stream, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      ::ExitProcess(120);
    }
    bytes.remove_prefix(written);
  }
}

void print(std::string_view bytes) { write_all(STD_OUTPUT_HANDLE, bytes); }

std::string read_input() {
  std::string bytes;
  char buffer[65536];
  DWORD count = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) &&
         count > 0) {
    bytes.append(buffer, count);
  }
  return bytes;
}

std::optional<std::string> variable(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return io::to_utf8(value);
}

// The escapes of printf(1) that a test may use: backslash escapes, octal bytes and "%%".
std::string expand_format(std::string_view format) {
  std::string bytes;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char character = format[i];
    if (character == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      bytes += '%';
      ++i;
    } else if (character != '\\' || i + 1 == format.size()) {
      bytes += character;
    } else if (format[i + 1] >= '0' && format[i + 1] <= '7') {
      int value = 0;
      for (int digits = 0;
           digits < 3 && i + 1 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '7';
           ++digits) {
        value = value * 8 + (format[++i] - '0');
      }
      bytes += static_cast<char>(value);
    } else {
      char escaped = format[++i];
      constexpr std::string_view from = "ntr\\\"";
      constexpr std::string_view to = "\n\t\r\\\"";
      std::size_t at = from.find(escaped);
      if (at == std::string_view::npos) {
        bytes += '\\';
        bytes += escaped;
      } else {
        bytes += to[at];
      }
    }
  }
  return bytes;
}

void environment_mode() {
  io::EnvironmentEntries entries;
  io::current_environment(entries);
  for (const std::wstring& entry : entries) {
    print(io::to_utf8(entry));
    print(std::string_view("\0", 1));
  }
}

void handle_mode() {
  auto handle = reinterpret_cast<HANDLE>(
      static_cast<std::uintptr_t>(std::stoull(variable(L"RECORDING_CLI_HANDLE").value_or("0"))));
  wchar_t path[MAX_PATH + 1];
  DWORD length = ::GetFinalPathNameByHandleW(handle, path, MAX_PATH + 1, FILE_NAME_NORMALIZED);
  if (length == 0 || length > MAX_PATH) {
    print("not inherited");
  } else {
    print("inherited: " + io::to_utf8(std::wstring_view(path, length)));
  }
}

void record(int argc, wchar_t** argv) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += (i > 1 ? " " : "") + io::to_utf8(argv[i]);
  print("arguments: " + arguments + "\n");
  print("HOME: " + variable(L"HOME").value_or("") + "\n");
  print("USERPROFILE: " + variable(L"USERPROFILE").value_or("") + "\n");
  print("TREL_HOME: " + variable(L"TREL_HOME").value_or("") + "\n");
  print("VORN_SESSION_ID: " + variable(L"VORN_SESSION_ID").value_or("(unset)") + "\n");
  print("stdin: " + read_input());
  std::string extra = expand_format(variable(L"RECORDING_CLI_EXTRA").value_or(""));
  print(extra);
  write_all(STD_ERROR_HANDLE, extra);
}

void write_process_id(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ::ExitProcess(122);
  const std::string id = std::to_string(::GetCurrentProcessId());
  DWORD written = 0;
  bool whole = ::WriteFile(file, id.data(), static_cast<DWORD>(id.size()), &written, nullptr) &&
               written == id.size();
  ::CloseHandle(file);
  if (!whole) ::ExitProcess(122);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (std::optional<std::string> path = variable(L"RECORDING_CLI_PID_FILE")) {
    write_process_id(io::to_utf16(*path));
  }
  const std::string mode = variable(L"RECORDING_CLI_MODE").value_or("");
  if (mode == "environment") {
    environment_mode();
  } else if (mode == "echo") {
    print(read_input());
    write_all(STD_ERROR_HANDLE, "err \xFF");
  } else if (mode == "flood") {
    const std::string zeros(1000000, '\0');
    for (int i = 0; i < 2; ++i) write_all(STD_ERROR_HANDLE, zeros);
    for (int i = 0; i < 3; ++i) print(zeros);
    for (int i = 0; i < 2; ++i) write_all(STD_ERROR_HANDLE, zeros);
  } else if (mode == "ignore-input") {
    ::CloseHandle(::GetStdHandle(STD_INPUT_HANDLE));
    print("done");
  } else if (mode == "handle") {
    handle_mode();
  } else if (mode == "write-error") {
    DWORD written = 0;
    if (::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "x", 1, &written, nullptr)) {
      write_all(STD_ERROR_HANDLE, "written");
    } else {
      write_all(STD_ERROR_HANDLE, "error " + std::to_string(::GetLastError()));
    }
  } else if (mode == "read-input") {
    std::size_t total = 0;
    char buffer[4096];
    DWORD count = 0;
    for (;;) {
      if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr)) {
        DWORD failure = ::GetLastError();
        if (failure == ERROR_BROKEN_PIPE) break;
        print("error " + std::to_string(failure));
        ::ExitProcess(0);
      }
      if (count == 0) break;
      total += count;
    }
    print("read " + std::to_string(total));
  } else if (mode == "hang") {
    ::Sleep(INFINITE);
  } else if (mode != "exit") {
    record(argc, argv);
  }
  // The full unsigned range, as a crash's status code would give.
  ::ExitProcess(static_cast<UINT>(std::stoul(variable(L"RECORDING_CLI_EXIT").value_or("0"))));
}
