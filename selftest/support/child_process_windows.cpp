#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "io/windows_api.h"
#include "io/windows_text.h"
#include "selftest/support/child_process.h"

namespace selftest {
namespace {

[[noreturn]] void throw_windows_error(const std::string& what, DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

// Owns one kernel handle; closed on release.
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return handle_; }
  bool is_open() const { return handle_ != nullptr; }
  void reset(HANDLE handle) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
  void close() { reset(nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  Handle read_end;
  Handle write_end;
};

// Not inheritable: the child's ends become inheritable only while it is being created.
void open_pipe(Pipe& pipe) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
    throw_windows_error("CreatePipe", ::GetLastError());
  }
  pipe.read_end.reset(read_end);
  pipe.write_end.reset(write_end);
}

// One argument as the C runtime's parser reads it back: quoted when it is empty or holds a blank
// or a quote; inside quotes, a quote is escaped and so is every backslash that ends up before a
// quote (the closing one included), while other backslashes stand for themselves.
void append_quoted(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    line += character;
    backslashes = 0;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& arguments) {
  std::wstring line;
  append_quoted(line, io::to_utf16(program));
  for (const std::string& argument : arguments) {
    line += L' ';
    append_quoted(line, io::to_utf16(argument));
  }
  return line;
}

// The name of an entry NAME=VALUE. The entries Windows keeps for the current directory of each
// drive start with "=" (like "=C:=C:\dir"); that first "=" belongs to the name.
std::wstring_view variable_name(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

bool same_name(std::wstring_view left, std::wstring_view right) {
  return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

bool name_before(std::wstring_view left, std::wstring_view right) {
  return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
}

// The block CreateProcessW takes: NAME=VALUE entries, each ended by a NUL, sorted by name without
// regard to case as Windows keeps them, and one more NUL at the end.
std::wstring environment_block(const ChildOptions& options) {
  std::vector<std::wstring> entries;
  if (options.inherit_environment) {
    wchar_t* inherited = ::GetEnvironmentStringsW();
    if (inherited == nullptr) throw_windows_error("GetEnvironmentStringsW", ::GetLastError());
    for (const wchar_t* entry = inherited; *entry != L'\0';) {
      const std::wstring_view text(entry);
      entries.emplace_back(text);
      entry += text.size() + 1;
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : options.environment) {
    const std::wstring wide_name = io::to_utf16(name);
    std::erase_if(entries, [&](const std::wstring& entry) {
      return same_name(variable_name(entry), wide_name);
    });
    if (value) entries.push_back(wide_name + L"=" + io::to_utf16(*value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
    return name_before(variable_name(left), variable_name(right));
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // An empty block is still two NULs: the end of an empty entry list.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The attribute list that names the only handles the child may inherit, so that a child started
// by another thread at the same moment gets none of this child's pipe ends.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      throw_windows_error("InitializeProcThreadAttributeList", ::GetLastError());
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD error = ::GetLastError();
      ::DeleteProcThreadAttributeList(list_);
      throw_windows_error("UpdateProcThreadAttribute", error);
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() { ::DeleteProcThreadAttributeList(list_); }

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A handle is inheritable from here to the end of the scope, which the spawn lock encloses.
struct InheritableWhileSpawning {
  HANDLE handle;
  explicit InheritableWhileSpawning(HANDLE inherited) : handle(inherited) {
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      throw_windows_error("SetHandleInformation", ::GetLastError());
    }
  }
  ~InheritableWhileSpawning() { ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0); }
};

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
void write_input(Handle& to, std::string_view pending) {
  while (!pending.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(pending.size(), 1u << 20));
    DWORD count = 0;
    if (!::WriteFile(to.get(), pending.data(), chunk, &count, nullptr)) break;
    pending.remove_prefix(count);
  }
  to.close();
}

// Serializes the moments when pipe ends are inheritable, so that a child started by another
// thread of this library cannot inherit them even where the handle list is not honoured.
std::mutex spawn_lock;

}  // namespace

ChildResult run_child(const std::string& program, const ChildOptions& options) {
  if (options.ignore_child_exits) {
    throw std::invalid_argument("ignore_child_exits has no meaning on Windows");
  }
  std::wstring line = command_line(program, options.arguments);
  std::wstring environment = environment_block(options);
  const std::wstring application = io::to_utf16(program);
  const std::wstring working_directory = io::to_utf16(options.working_directory);

  Pipe input;
  Handle no_input;
  if (options.input) {
    open_pipe(input);
  } else {
    no_input.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (!no_input.is_open()) throw_windows_error("cannot open NUL", ::GetLastError());
  }
  Pipe output;
  Pipe error;
  open_pipe(output);
  open_pipe(error);
  if (options.close_stdout_after == std::size_t{0}) output.read_end.close();
  const HANDLE child_input = options.input ? input.read_end.get() : no_input.get();

  // Declared before the reaper, so that on the way out the child is ended first and only then
  // are the threads that feed and drain it joined.
  std::jthread input_writer;
  std::jthread error_reader;
  PROCESS_INFORMATION process{};
  {
    std::lock_guard lock(spawn_lock);
    InheritableWhileSpawning inheritable[] = {InheritableWhileSpawning(child_input),
                                              InheritableWhileSpawning(output.write_end.get()),
                                              InheritableWhileSpawning(error.write_end.get())};
    const InheritedHandles inherited({child_input, output.write_end.get(), error.write_end.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input;
    startup.StartupInfo.hStdOutput = output.write_end.get();
    startup.StartupInfo.hStdError = error.write_end.get();
    startup.lpAttributeList = inherited.list();
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                          environment.data(),
                          working_directory.empty() ? nullptr : working_directory.c_str(),
                          &startup.StartupInfo, &process)) {
      throw_windows_error("cannot start " + program, ::GetLastError());
    }
  }
  Handle process_handle;
  process_handle.reset(process.hProcess);
  ::CloseHandle(process.hThread);
  ChildReaper reaper{process.hProcess};
  no_input.close();
  input.read_end.close();
  output.write_end.close();
  error.write_end.close();

  ChildResult result;
  result.pid = static_cast<pid_t>(process.dwProcessId);
  // Feeding and both drains run at once, so that a child blocked on a full pipe never stalls
  // the run.
  if (options.input) {
    input_writer = std::jthread([&] { write_input(input.write_end, *options.input); });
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

  if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
    throw_windows_error("WaitForSingleObject", ::GetLastError());
  }
  reaper.reaped = true;
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.hProcess, &exit_code)) {
    throw_windows_error("GetExitCodeProcess", ::GetLastError());
  }
  result.exit_status = static_cast<int>(exit_code);
  return result;
}

}  // namespace selftest
