#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "driver/process.h"
#include "harness/case_failure.h"
#include "io/descriptor.h"
#include "io/os_error.h"
#include "io/windows_api.h"
#include "io/windows_text.h"

namespace driver {
namespace {

// Owns one kernel handle; null when it owns none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void close() {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  Handle read_end;
  Handle write_end;
};

// Neither end is inheritable, so a child started by another thread meanwhile gets neither; the
// child's own end becomes inheritable just for its start.
DWORD open_pipe(Pipe& pipe) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return ::GetLastError();
  pipe.read_end = Handle(read_end);
  pipe.write_end = Handle(write_end);
  return 0;
}

// The program's ends go through the C runtime's descriptors, so that io's write-fully and
// read-to-end loops serve both platforms. Takes the handle over even when it fails.
DWORD as_descriptor(Handle& handle, int flags, io::Descriptor& descriptor) {
  int number = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
  if (number < 0) {
    handle.close();
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  handle.release();
  descriptor = io::Descriptor(number);
  return 0;
}

// Quoted so that the C runtime's parser and CommandLineToArgvW both give back exactly
// `argument`: backslashes are literal unless a quotation mark follows them, where each one must
// be doubled, and an argument that is empty or holds white space or a quotation mark is quoted.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += character;
  }
  // The closing quotation mark must not be escaped by the argument's own trailing backslashes.
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// A C string ends at its first NUL: this keeps a text to what POSIX hands a child.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::wstring command_line(const Command& command) {
  // The runtime reads the program name apart from the arguments: up to the closing quotation
  // mark, backslashes included, so only quoting matters there (a path holds no quotation mark).
  std::wstring line = L"\"" + command.program.native() + L"\"";
  for (const std::string& argument : command.arguments) {
    line += L' ';
    append_quoted(line, io::to_utf16(up_to_nul(argument)));
  }
  return line;
}

// A leading '=' belongs to the name: the command interpreter keeps each drive's current directory
// in variables such as "=C:".
std::wstring_view variable_name(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

// Windows compares variable names without regard to case, and without regard to the locale.
int compare_names(std::wstring_view left, std::wstring_view right) {
  return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) -
         CSTR_EQUAL;
}

DWORD inherited_environment(std::vector<std::wstring>& entries) {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return ::GetLastError();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += entries.back().size() + 1) {
    entries.emplace_back(entry);
  }
  ::FreeEnvironmentStringsW(block);
  return 0;
}

// The inherited environment with the command's variables on top, as one block sorted by name
// the way CreateProcessW expects it.
DWORD child_environment(const Command& command, std::wstring& block) {
  std::vector<std::wstring> entries;
  if (DWORD failure = inherited_environment(entries)) return failure;
  std::vector<std::wstring> overrides;
  for (const auto& [name, value] : command.environment) {
    overrides.push_back(io::to_utf16(up_to_nul(name + "=" + value)));
  }
  auto overridden_later = [&](auto from, std::wstring_view name) {
    return std::any_of(from, overrides.cend(), [&](const std::wstring& entry) {
      return compare_names(variable_name(entry), name) == 0;
    });
  };
  std::erase_if(entries, [&](const std::wstring& entry) {
    return overridden_later(overrides.cbegin(), variable_name(entry));
  });
  for (auto entry = overrides.cbegin(); entry != overrides.cend(); ++entry) {
    if (!overridden_later(std::next(entry), variable_name(*entry))) entries.push_back(*entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
    return compare_names(variable_name(left), variable_name(right)) < 0;
  });
  block.clear();
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // The block ends with an empty entry; an empty block still needs its two terminators.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return 0;
}

// The list of the handles that the child inherits: its three pipe ends and nothing else, not even
// a handle that the program made inheritable for reasons of its own.
class InheritedHandles {
 public:
  InheritedHandles() = default;
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  DWORD set(HANDLE input, HANDLE output, HANDLE error) {
    handles_ = {input, output, error};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return ::GetLastError();
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return ::GetLastError();
    }
    return 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  // The attribute list points into this array until it is deleted.
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

DWORD make_inheritable(const Pipe& input, const Pipe& output, const Pipe& error) {
  for (HANDLE handle : {input.read_end.get(), output.write_end.get(), error.write_end.get()}) {
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return ::GetLastError();
    }
  }
  return 0;
}

// The exit code of every process ended from here: the one a console's Ctrl-C leaves
// (STATUS_CONTROL_C_EXIT), which no CLI returns by itself.
constexpr UINT killed_exit_code = 0xC000013A;

// The jobs of the children being run. A job stays listed until its child has been waited for,
// and its handle is closed only after that, so ending a listed job can only ever hit what one of
// those children started.
struct RunningJobs {
  std::mutex mutex;
  std::vector<HANDLE> jobs;
  bool stopped = false;
};

RunningJobs& running_jobs() {
  static RunningJobs jobs;
  return jobs;
}

bool is_stopped() {
  RunningJobs& running = running_jobs();
  std::lock_guard lock(running.mutex);
  return running.stopped;
}

// Ends the job at the time limit, on a thread of its own, unless the run is over first. Without a
// limit it does nothing.
class Watchdog {
 public:
  Watchdog() = default;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { finish(); }

  // Throws std::system_error when the thread cannot be started.
  void start(HANDLE job, std::chrono::milliseconds limit) {
    thread_ = std::thread([this, job, limit] {
      std::unique_lock lock(mutex_);
      if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
        ::TerminateJobObject(job, killed_exit_code);
        fired_ = true;
      }
    });
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// A started child, its job and the program's ends of its pipes. Releasing it before the child was
// waited for closes those ends first, so that a child blocked on a pipe sees end of input or a
// broken pipe and ends, and then waits for it; a child under a time limit is ended with its job
// instead of being waited for, the run having failed already.
struct RunningChild {
  Handle job;
  Handle process;
  bool limited = false;
  io::Descriptor input;
  io::Descriptor output;
  io::Descriptor error;
  bool waited = false;

  RunningChild() = default;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    input.close();
    output.close();
    error.close();
    if (process.get() != nullptr && !waited) {
      if (limited) ::TerminateJobObject(job.get(), killed_exit_code);
      wait_for_exit();
    }
    unlist();
  }

  // Returns 0 or the system error code.
  DWORD wait_for_exit() {
    waited = true;
    return ::WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED ? ::GetLastError() : 0;
  }

  void unlist() {
    if (job.get() == nullptr) return;
    RunningJobs& running = running_jobs();
    std::lock_guard lock(running.mutex);
    std::erase(running.jobs, job.get());
  }
};

std::string with_cause(std::string_view text, DWORD error_code) {
  return std::string(text) + ": " + io::os_error_text(static_cast<int>(error_code));
}

std::string interrupted(std::string_view failure_text) {
  return std::string(failure_text) + ": the run was interrupted";
}

// Reads both pipes to their ends, standard error on a thread of its own, so that a child filling
// either one never stalls. Returns 0 or the error code of the read that failed.
int drain(RunningChild& child, RawOutput& result, std::string_view wait_failure_text,
          std::source_location location) {
  int error_failure = 0;
  std::thread error_reader;
  try {
    error_reader = std::thread([&] {
      error_failure =
          io::read_up_to(child.error.get(), result.stderr_bytes.max_size(), result.stderr_bytes);
    });
  } catch (const std::system_error& failure) {
    harness::fail(std::string(wait_failure_text) + ": " + io::os_error_text(failure.code()),
                  location);
  }
  int output_failure =
      io::read_up_to(child.output.get(), result.stdout_bytes.max_size(), result.stdout_bytes);
  // A child still writing to a pipe that nobody reads must see it broken, or the join below
  // would wait for it forever.
  if (output_failure != 0) child.output.close();
  error_reader.join();
  return output_failure != 0 ? output_failure : error_failure;
}

}  // namespace

RawOutput run_command(const Command& command, std::string_view input,
                      std::string_view spawn_failure_text, std::string_view wait_failure_text,
                      std::source_location location) {
  Pipe input_pipe;
  Pipe output_pipe;
  Pipe error_pipe;
  for (Pipe* pipe : {&input_pipe, &output_pipe, &error_pipe}) {
    if (DWORD failure = open_pipe(*pipe)) {
      harness::fail(with_cause(spawn_failure_text, failure), location);
    }
  }
  InheritedHandles inherited;
  if (DWORD failure = inherited.set(input_pipe.read_end.get(), output_pipe.write_end.get(),
                                    error_pipe.write_end.get())) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  std::wstring environment;
  if (DWORD failure = child_environment(command, environment)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  std::wstring line = command_line(command);

  RunningChild child;
  if (DWORD failure = as_descriptor(input_pipe.write_end, _O_WRONLY, child.input)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  if (DWORD failure = as_descriptor(output_pipe.read_end, _O_RDONLY, child.output)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  if (DWORD failure = as_descriptor(error_pipe.read_end, _O_RDONLY, child.error)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  if (DWORD failure = make_inheritable(input_pipe, output_pipe, error_pipe)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input_pipe.read_end.get();
  startup.StartupInfo.hStdOutput = output_pipe.write_end.get();
  startup.StartupInfo.hStdError = error_pipe.write_end.get();
  startup.lpAttributeList = inherited.get();
  // The error mode is inherited: a test runner that keeps crash dialogs away from the program
  // keeps them away from the CLI too, which would otherwise wait for a click. The child starts
  // suspended until it is in its job, so that nothing it starts escapes the job.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  {
    // Started and listed at once, so that stop_all_commands either prevents the start or sees
    // the child.
    RunningJobs& running = running_jobs();
    std::lock_guard lock(running.mutex);
    if (running.stopped) harness::fail(interrupted(spawn_failure_text), location);
    child.job = Handle(::CreateJobObjectW(nullptr, nullptr));
    if (child.job.get() == nullptr) {
      harness::fail(with_cause(spawn_failure_text, ::GetLastError()), location);
    }
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(command.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          environment.data(), nullptr, &startup.StartupInfo, &started)) {
      harness::fail(with_cause(spawn_failure_text, ::GetLastError()), location);
    }
    child.process = Handle(started.hProcess);
    Handle thread(started.hThread);
    if (!::AssignProcessToJobObject(child.job.get(), child.process.get())) {
      DWORD failure = ::GetLastError();
      ::TerminateProcess(child.process.get(), killed_exit_code);
      harness::fail(with_cause(spawn_failure_text, failure), location);
    }
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      DWORD failure = ::GetLastError();
      ::TerminateProcess(child.process.get(), killed_exit_code);
      harness::fail(with_cause(spawn_failure_text, failure), location);
    }
    running.jobs.push_back(child.job.get());
  }
  child.limited = command.time_limit.has_value();
  // The child holds its own copies; keeping ours open would hide the end of its streams.
  input_pipe.read_end.close();
  output_pipe.write_end.close();
  error_pipe.write_end.close();

  Watchdog watchdog;
  if (command.time_limit) {
    try {
      watchdog.start(child.job.get(), *command.time_limit);
    } catch (const std::system_error& failure) {
      harness::fail(std::string(wait_failure_text) + ": " + io::os_error_text(failure.code()),
                    location);
    }
  }

  RawOutput result{{}, {}, -1};
  // A write cut short by the end of the job (the limit, or an interrupted run) is no failure of
  // its own: the run's end says what happened.
  int write_failure = io::write_fully(child.input.get(), input);
  if (write_failure != 0 && !watchdog.fired() && !is_stopped()) {
    harness::fail(io::os_error_text(write_failure), location);
  }
  child.input.close();

  if (write_failure == 0) {
    int drain_failure = drain(child, result, wait_failure_text, location);
    if (drain_failure != 0 && !watchdog.fired()) {
      harness::fail(with_cause(wait_failure_text, static_cast<DWORD>(drain_failure)), location);
    }
  }
  if (DWORD failure = child.wait_for_exit()) {
    harness::fail(with_cause(wait_failure_text, failure), location);
  }
  watchdog.finish();
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(child.process.get(), &exit_code)) {
    harness::fail(with_cause(wait_failure_text, ::GetLastError()), location);
  }
  // Every ended process has an exit code; a crash's NTSTATUS reads as a negative number.
  result.exit_code = static_cast<std::int32_t>(exit_code);
  result.timed_out = watchdog.fired();
  if (!result.timed_out && is_stopped()) harness::fail(interrupted(wait_failure_text), location);
  return result;
}

void stop_all_commands() {
  RunningJobs& running = running_jobs();
  std::lock_guard lock(running.mutex);
  running.stopped = true;
  for (HANDLE job : running.jobs) ::TerminateJobObject(job, killed_exit_code);
}

}  // namespace driver
