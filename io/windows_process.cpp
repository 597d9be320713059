#include "io/windows_process.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "io/windows_text.h"

namespace io {
namespace {

std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Quoted so that both parsers give back exactly `argument`: backslashes are literal unless a
// quotation mark follows them, where each one must be doubled, and an argument that is empty or
// holds white space or a quotation mark is quoted.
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

// A leading '=' belongs to the name.
std::wstring_view variable_name(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

void remove_entries_named(EnvironmentEntries& entries, std::wstring_view name) {
  std::erase_if(entries, [&](const std::wstring& entry) {
    return compare_ignoring_case(variable_name(entry), name) == 0;
  });
}

// Makes handles inheritable for as long as it lives, and then gives each the flag it had.
class InheritableDuringStart {
 public:
  InheritableDuringStart() = default;
  InheritableDuringStart(const InheritableDuringStart&) = delete;
  InheritableDuringStart& operator=(const InheritableDuringStart&) = delete;
  ~InheritableDuringStart() {
    for (const auto& [handle, flags] : changed_) {
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, flags);
    }
  }

  DWORD add(HANDLE handle) {
    DWORD flags = 0;
    if (!::GetHandleInformation(handle, &flags)) return ::GetLastError();
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return ::GetLastError();
    }
    changed_.emplace_back(handle, flags);
    return 0;
  }

 private:
  std::vector<std::pair<HANDLE, DWORD>> changed_;
};

// The attribute that names the only handles a child inherits.
class InheritedHandles {
 public:
  InheritedHandles() = default;
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  DWORD set(std::vector<HANDLE> handles) {
    handles_ = std::move(handles);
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

std::mutex start_lock;

}  // namespace

std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments) {
  // The runtime reads the program's name apart from the arguments: up to the closing quotation
  // mark, backslashes included, so only quoting matters there (a path holds no quotation mark).
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const std::string& argument : arguments) {
    line += L' ';
    append_quoted(line, to_utf16(up_to_nul(argument)));
  }
  return line;
}

int compare_ignoring_case(std::wstring_view left, std::wstring_view right) {
  return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) -
         CSTR_EQUAL;
}

DWORD current_environment(EnvironmentEntries& entries) {
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return ::GetLastError();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += entries.back().size() + 1) {
    entries.emplace_back(entry);
  }
  ::FreeEnvironmentStringsW(block);
  return 0;
}

void set_variable(EnvironmentEntries& entries, std::string_view name, std::string_view value) {
  std::string entry(name);
  entry += '=';
  entry += value;
  std::wstring wide_entry = to_utf16(up_to_nul(entry));
  remove_entries_named(entries, variable_name(wide_entry));
  entries.push_back(std::move(wide_entry));
}

void remove_variable(EnvironmentEntries& entries, std::string_view name) {
  remove_entries_named(entries, to_utf16(up_to_nul(name)));
}

std::wstring environment_block(EnvironmentEntries entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
    return compare_ignoring_case(variable_name(left), variable_name(right)) < 0;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // The block ends with an empty entry; an empty block still needs its two terminators.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

DWORD open_pipe(Pipe& pipe) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return ::GetLastError();
  pipe.read_end = Handle(read_end);
  pipe.write_end = Handle(write_end);
  return 0;
}

// Starts made of one child before an internal error is reported (see start_process).
constexpr int internal_error_attempts = 3;

DWORD start_process(const ProcessStart& start, StartedProcess& started) {
  std::vector<HANDLE> standard;
  for (HANDLE handle : {start.input, start.output, start.error}) {
    if (handle != nullptr &&
        std::find(standard.begin(), standard.end(), handle) == standard.end()) {
      standard.push_back(handle);
    }
  }
  std::lock_guard lock(start_lock);
  InheritableDuringStart inheritable;
  for (HANDLE handle : standard) {
    if (DWORD failure = inheritable.add(handle)) return failure;
  }
  // An empty list is refused: a child without standard handles inherits nothing at all.
  InheritedHandles inherited;
  if (!standard.empty()) {
    if (DWORD failure = inherited.set(standard)) return failure;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = start.input;
  startup.StartupInfo.hStdOutput = start.output;
  startup.StartupInfo.hStdError = start.error;
  startup.lpAttributeList = inherited.get();
  // The error mode is inherited: a test runner that keeps crash dialogs away from the program
  // keeps them away from its children too, which would otherwise wait for a click.
  const DWORD flags =
      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | start.creation_flags;
  PROCESS_INFORMATION process{};
  // Under wine a start fails now and then with an internal error, the new process having died
  // while the system set it up, before any code of its own ran: nothing was started, so the
  // start is made again.
  for (int attempt = 1;; ++attempt) {
    // CreateProcessW may write to the command line; the environment is copied along with it.
    std::wstring line = start.command_line;
    std::wstring environment = start.environment;
    if (::CreateProcessW(
            start.program.c_str(), line.data(), nullptr, nullptr, !standard.empty(), flags,
            environment.empty() ? nullptr : environment.data(),
            start.working_directory.empty() ? nullptr : start.working_directory.c_str(),
            &startup.StartupInfo, &process)) {
      break;
    }
    DWORD failure = ::GetLastError();
    if (failure != ERROR_INTERNAL_ERROR || attempt == internal_error_attempts) return failure;
    ::Sleep(10);
  }
  started.process = Handle(process.hProcess);
  started.thread = Handle(process.hThread);
  started.id = process.dwProcessId;
  return 0;
}

}  // namespace io
