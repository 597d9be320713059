#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "io/windows_handle.h"
#include "io/windows_process.h"

namespace driver {
namespace {

using io::Handle;
using io::Pipe;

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

// The inherited environment with the command's variables on top, and without those it removes.
DWORD child_environment(const Command& command, std::wstring& block) {
  io::EnvironmentEntries entries;
  if (DWORD failure = io::current_environment(entries)) return failure;
  for (const auto& [name, value] : command.environment) io::set_variable(entries, name, value);
  for (const std::string& name : command.removed_variables) io::remove_variable(entries, name);
  block = io::environment_block(std::move(entries));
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

// Ends the job once the child has exited, so that a process it started and left holding the pipes
// does not keep the run going, or at the time limit, whichever comes first; on a thread of its
// own, until the run is over.
class Watchdog {
 public:
  Watchdog() = default;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { finish(); }

  // Throws std::system_error when the thread or its event cannot be made.
  void start(HANDLE job, HANDLE process, std::optional<std::chrono::milliseconds> limit) {
    finished_ = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (finished_.get() == nullptr) {
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
    }
    // A limit beyond what a wait can count (49 days) is no limit.
    const DWORD timeout =
        limit && limit->count() < INFINITE ? static_cast<DWORD>(limit->count()) : INFINITE;
    thread_ = std::thread([this, job, process, timeout] {
      HANDLE waited[] = {process, finished_.get()};
      const DWORD woken = ::WaitForMultipleObjects(2, waited, FALSE, timeout);
      if (woken == WAIT_OBJECT_0 || woken == WAIT_TIMEOUT) {
        ::TerminateJobObject(job, killed_exit_code);
        fired_ = woken == WAIT_TIMEOUT;
      }
    });
  }
  void finish() {
    if (finished_.get() != nullptr) ::SetEvent(finished_.get());
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  Handle finished_;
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
    // What the child started and left running, detached from its console or not, is in the job
    // and goes with the run.
    if (job.get() != nullptr) ::TerminateJobObject(job.get(), killed_exit_code);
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

std::string input_failure(const Command& command, int error) {
  if (command.input_failure_text.empty()) return io::os_error_text(error);
  return command.input_failure_text + ": " + io::os_error_text(error);
}

std::string interrupted(std::string_view failure_text) {
  return std::string(failure_text) + ": the run was interrupted";
}

// Reads a pipe to its end, keeping its first `kept_bytes` bytes and counting the rest in `cut`.
// Returns 0 or the error code of the read that failed.
int read_keeping(int descriptor, std::size_t kept_bytes, std::string& kept, std::size_t& cut) {
  if (int failure = io::read_up_to(descriptor, kept_bytes, kept)) return failure;
  std::string past;
  for (;;) {
    past.clear();
    if (int failure = io::read_up_to(descriptor, 65536, past)) return failure;
    if (past.empty()) return 0;
    cut += past.size();
  }
}

// Reads both pipes to their ends, standard error on a thread of its own, so that a child filling
// either one never stalls. Returns 0 or the error code of the read that failed.
int drain(RunningChild& child, RawOutput& result, std::size_t kept_bytes,
          std::string_view wait_failure_text, std::source_location location) {
  int error_failure = 0;
  std::thread error_reader;
  try {
    error_reader = std::thread([&] {
      error_failure =
          read_keeping(child.error.get(), kept_bytes, result.stderr_bytes, result.stderr_bytes_cut);
    });
  } catch (const std::system_error& failure) {
    harness::fail(std::string(wait_failure_text) + ": " + io::os_error_text(failure.code()),
                  location);
  }
  int output_failure = !child.output.is_open()
                           ? 0
                           : read_keeping(child.output.get(), kept_bytes, result.stdout_bytes,
                                          result.stdout_bytes_cut);
  // A child still writing to a pipe that nobody reads must see it broken, or the join below
  // would wait for it forever.
  if (output_failure != 0) child.output.close();
  error_reader.join();
  return output_failure != 0 ? output_failure : error_failure;
}

}  // namespace

// A console without a user, an input that stays open, a device that is always full, an output
// file, a socket and a pipe filled beforehand have no counterpart that a child is handed here.
bool is_available(InputSource source) {
  return source != InputSource::terminal && source != InputSource::kept_open;
}
bool is_available(OutputTarget target) {
  return target == OutputTarget::pipe || target == OutputTarget::closed_pipe;
}
bool can_pause() { return false; }

RawOutput run_command(const Command& command, std::string_view input,
                      std::string_view spawn_failure_text, std::string_view wait_failure_text,
                      std::source_location location) {
  if (!is_available(command.input_source) || !is_available(command.output_target) ||
      command.pause) {
    harness::fail(std::string(spawn_failure_text) +
                      ": that standard input or output, or a pause, cannot be given to a child on "
                      "this system",
                  location);
  }
  Pipe input_pipe;
  Pipe output_pipe;
  Pipe error_pipe;
  for (Pipe* pipe : {&input_pipe, &output_pipe, &error_pipe}) {
    if (DWORD failure = io::open_pipe(*pipe)) {
      harness::fail(with_cause(spawn_failure_text, failure), location);
    }
  }
  io::ProcessStart start{command.program, io::command_line(command.program, command.arguments)};
  if (DWORD failure = child_environment(command, start.environment)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  // No input is a null handle; one that fails every read is the pipe's write end, opened for
  // writing only.
  start.input = command.input_source == InputSource::closed       ? nullptr
                : command.input_source == InputSource::unreadable ? input_pipe.write_end.get()
                                                                  : input_pipe.read_end.get();
  start.output = output_pipe.write_end.get();
  start.error = error_pipe.write_end.get();
  // The child starts suspended until it is in its job, so that nothing it starts escapes the job.
  start.creation_flags = CREATE_SUSPENDED;

  RunningChild child;
  if (command.input_source == InputSource::pipe) {
    if (DWORD failure = as_descriptor(input_pipe.write_end, _O_WRONLY, child.input)) {
      harness::fail(with_cause(spawn_failure_text, failure), location);
    }
  }
  // Closed before the start, so that the child's first write already finds no reader.
  if (command.output_target == OutputTarget::closed_pipe) {
    output_pipe.read_end.close();
  } else if (DWORD failure = as_descriptor(output_pipe.read_end, _O_RDONLY, child.output)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
  if (DWORD failure = as_descriptor(error_pipe.read_end, _O_RDONLY, child.error)) {
    harness::fail(with_cause(spawn_failure_text, failure), location);
  }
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
    io::StartedProcess started;
    if (DWORD failure = io::start_process(start, started)) {
      harness::fail(with_cause(spawn_failure_text, failure), location);
    }
    child.process = std::move(started.process);
    Handle thread = std::move(started.thread);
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
  input_pipe.write_end.close();
  output_pipe.write_end.close();
  error_pipe.write_end.close();

  Watchdog watchdog;
  try {
    watchdog.start(child.job.get(), child.process.get(), command.time_limit);
  } catch (const std::system_error& failure) {
    harness::fail(std::string(wait_failure_text) + ": " + io::os_error_text(failure.code()),
                  location);
  }

  RawOutput result{{}, {}, -1};
  // A write cut short by the end of the job (the limit, or an interrupted run) is no failure of
  // its own: the run's end says what happened.
  int write_failure = child.input.is_open() ? io::write_fully(child.input.get(), input) : 0;
  // A child may end, or close its input, without reading all of it (a CLI that takes the
  // session from its environment): it is judged by its outputs, exit and files, like any other.
  if (io::is_closed_pipe(write_failure)) write_failure = 0;
  if (write_failure != 0 && !watchdog.fired() && !is_stopped()) {
    harness::fail(input_failure(command, write_failure), location);
  }
  child.input.close();

  if (write_failure == 0) {
    // The job's watchdog ends the child at the limit, and what it left running once it has
    // exited, whatever the wait.
    if (command.output_read_delay.count() > 0)
      std::this_thread::sleep_for(command.output_read_delay);
    int drain_failure =
        drain(child, result, command.kept_output_bytes, wait_failure_text, location);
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

// Windows has no signals; a number is all there is to say.
std::string signal_text(int signal) { return "signal " + std::to_string(signal); }

void adopt_orphans() {}

void stop_all_commands() {
  RunningJobs& running = running_jobs();
  std::lock_guard lock(running.mutex);
  running.stopped = true;
  for (HANDLE job : running.jobs) ::TerminateJobObject(job, killed_exit_code);
}

}  // namespace driver
