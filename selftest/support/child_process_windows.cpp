#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "io/windows_api.h"
#include "io/windows_handle.h"
#include "io/windows_process.h"
#include "io/windows_text.h"
#include "selftest/support/child_process.h"

namespace selftest {
namespace {

[[noreturn]] void throw_windows_error(const std::string& what, DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

using io::Handle;
using io::Pipe;

void open_pipe_or_throw(Pipe& pipe) {
  if (DWORD error = io::open_pipe(pipe)) throw_windows_error("CreatePipe", error);
}

std::wstring environment_block(const ChildOptions& options) {
  io::EnvironmentEntries entries;
  if (options.inherit_environment) {
    if (DWORD error = io::current_environment(entries)) {
      throw_windows_error("GetEnvironmentStringsW", error);
    }
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      io::set_variable(entries, name, *value);
    } else {
      io::remove_variable(entries, name);
    }
  }
  return io::environment_block(std::move(entries));
}

// Ends and waits for a child that a failing run leaves behind, so that no test leaks a process.
struct ChildReaper {
  HANDLE process = nullptr;
  bool reaped = false;
  ~ChildReaper() {
    if (process == nullptr || reaped) return;
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
  }
};

// Reads `from` to its end into `sink`, at most `limit` bytes in all, and closes it then. A pipe
// whose writers have all gone reports its end as a broken pipe.
DWORD read_to_end(Handle& from, std::string& sink, std::optional<std::size_t> limit) {
  char buffer[65536];
  while (from.is_open() && (!limit || sink.size() < *limit)) {
    DWORD wanted = sizeof buffer;
    if (limit) wanted = static_cast<DWORD>(std::min<std::size_t>(wanted, *limit - sink.size()));
    DWORD count = 0;
    if (!::ReadFile(from.get(), buffer, wanted, &count, nullptr)) {
      const DWORD error = ::GetLastError();
      from.close();
      return error == ERROR_BROKEN_PIPE ? ERROR_SUCCESS : error;
    }
    sink.append(buffer, count);
  }
  from.close();
  return ERROR_SUCCESS;
}

// Writes the input and closes the pipe. A child that stops reading (it has exited, or closed
// its standard input) ends the writing; that is not an error of the run.
// With `hold`, the pipe stays open that long once written, or until the child ends.
void write_input(Handle& to, std::string_view pending, HANDLE child,
                 std::optional<std::chrono::milliseconds> hold) {
  bool whole = true;
  while (!pending.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(pending.size(), 1u << 20));
    DWORD count = 0;
    if (!::WriteFile(to.get(), pending.data(), chunk, &count, nullptr)) {
      whole = false;
      break;
    }
    pending.remove_prefix(count);
  }
  if (whole && hold) ::WaitForSingleObject(child, static_cast<DWORD>(hold->count()));
  to.close();
}

}  // namespace

ChildResult run_child(const std::string& program, const ChildOptions& options) {
  if (options.ignore_child_exits) {
    throw std::invalid_argument("ignore_child_exits has no meaning on Windows");
  }
  if (options.stdout_socket) {
    throw std::invalid_argument("stdout_socket has no meaning on Windows");
  }
  io::ProcessStart start{io::to_utf16(program),
                         io::command_line(io::to_utf16(program), options.arguments)};
  start.environment = environment_block(options);
  start.working_directory = io::to_utf16(options.working_directory);

  Pipe input;
  Handle no_input;
  if (options.input) {
    open_pipe_or_throw(input);
  } else {
    no_input = Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (!no_input.is_open()) throw_windows_error("cannot open NUL", ::GetLastError());
  }
  Pipe output;
  Pipe error;
  open_pipe_or_throw(output);
  if (options.stdout_nonblocking) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (!::SetNamedPipeHandleState(output.write_end.get(), &mode, nullptr, nullptr)) {
      throw_windows_error("cannot make the output pipe non-blocking", ::GetLastError());
    }
  }
  open_pipe_or_throw(error);
  if (options.close_stdout_after == std::size_t{0}) output.read_end.close();
  start.input = options.input ? input.read_end.get() : no_input.get();
  start.output = output.write_end.get();
  start.error = error.write_end.get();

  // Declared before the reaper, so that on the way out the child is ended first and only then
  // are the threads that feed and drain it joined.
  std::jthread input_writer;
  std::jthread error_reader;
  io::StartedProcess started;
  if (DWORD failure = io::start_process(start, started)) {
    throw_windows_error("cannot start " + program, failure);
  }
  started.thread.close();
  ChildReaper reaper{started.process.get()};
  no_input.close();
  input.read_end.close();
  output.write_end.close();
  error.write_end.close();

  ChildResult result;
  result.pid = static_cast<pid_t>(started.id);
  // Feeding and both drains run at once, so that a child blocked on a full pipe never stalls
  // the run.
  if (options.input) {
    input_writer = std::jthread([&] {
      write_input(input.write_end, *options.input, started.process.get(), options.hold_input_open);
    });
  }
  DWORD error_status = ERROR_SUCCESS;
  error_reader = std::jthread(
      [&] { error_status = read_to_end(error.read_end, result.stderr_bytes, std::nullopt); });
  const DWORD output_status =
      read_to_end(output.read_end, result.stdout_bytes, options.close_stdout_after);
  if (input_writer.joinable()) input_writer.join();
  error_reader.join();
  if (output_status != ERROR_SUCCESS) throw_windows_error("cannot read the output", output_status);
  if (error_status != ERROR_SUCCESS) throw_windows_error("cannot read the errors", error_status);

  if (::WaitForSingleObject(started.process.get(), INFINITE) != WAIT_OBJECT_0) {
    throw_windows_error("WaitForSingleObject", ::GetLastError());
  }
  reaper.reaped = true;
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(started.process.get(), &exit_code)) {
    throw_windows_error("GetExitCodeProcess", ::GetLastError());
  }
  result.exit_status = static_cast<int>(exit_code);
  return result;
}

}  // namespace selftest
