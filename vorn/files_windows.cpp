#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/utf8_path.h"
#include "vorn/windows_api.h"
#include "vorn/windows_text.h"

namespace vorn {
namespace {

// "WHAT: <the system's text for the error>", for failures of Windows API calls.
[[noreturn]] void throw_system_error(const std::string& what, DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = length != 0 ? to_utf8(std::wstring_view(text, length))
                                   : "Windows error " + std::to_string(error);
  ::LocalFree(text);
  // The system's texts end with a line end, which would split the one-line diagnostic.
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
    reason.pop_back();
  }
  throw VornError(what + ": " + reason);
}

// Closes the handle on every path out of a scope, so that no failure leaks one.
struct HandleGuard {
  HANDLE handle;
  ~HandleGuard() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

// Readers, writers and removers of the same file in other processes are let in, as they are on
// POSIX; in particular a reader of the session cache must not stop its replacement.
constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the link itself when there is one at the
// name: it is closed and refused, so that nothing is read or written through it.
HANDLE refuse_link(HANDLE handle, const std::string& what) {
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION information;
  if (::GetFileInformationByHandle(handle, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    throw VornError(what + ": it is a link, which vorn never follows");
  }
  return handle;
}

// Handles are opened without inheritance (bInheritHandle is false, or there are no security
// attributes at all), which is what O_CLOEXEC gives on POSIX.
HANDLE open_for_reading(const std::filesystem::path& path) {
  return refuse_link(
      ::CreateFileW(path.c_str(), GENERIC_READ, share_everything, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
      "cannot open " + utf8_text(path));
}

// The security of a file private to the user: an access list of one entry, every right for the
// user the process runs as, and nothing inherited from the folder (which may let others in).
class PrivateSecurity {
 public:
  PrivateSecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      const DWORD error = ::GetLastError();
      throw_system_error("cannot read the user of the process", error);
    }
    HandleGuard token_guard{token};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (!::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) {
      const DWORD error = ::GetLastError();
      throw_system_error("cannot read the user of the process", error);
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    access_list_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user));
    auto* access_list = reinterpret_cast<ACL*>(access_list_.data());
    if (!::InitializeAcl(access_list, static_cast<DWORD>(access_list_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(access_list, ACL_REVISION, FILE_ALL_ACCESS, user) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, access_list, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      const DWORD error = ::GetLastError();
      throw_system_error("cannot make an access list for the user alone", error);
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  // Windows structures of variable length, in storage that operator new aligns for any type.
  std::vector<unsigned char> user_;
  std::vector<unsigned char> access_list_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Opens a file of the perch for writing, creating it private to the user when it is missing
// (an existing file keeps its access list). A link (any reparse point) at the name is opened as
// itself, never followed, and refused. Gives INVALID_HANDLE_VALUE, with the system's error, when
// the file cannot be opened.
HANDLE open_in_perch(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  PrivateSecurity security;
  return refuse_link(
      ::CreateFileW(path.c_str(), access, share_everything, security.attributes(), disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
      "cannot create " + utf8_text(path));
}

std::optional<std::string> read_all(HANDLE handle, std::string_view what, std::size_t limit) {
  std::string bytes;
  bool over_limit = false;
  char buffer[65536];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &count, nullptr)) {
      const DWORD error = ::GetLastError();
      // A pipe whose writer has closed its end reports its end this way.
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
        throw_system_error("cannot read " + std::string(what), error);
      }
      count = 0;
    }
    // A read of nothing is the end, as the C runtime takes it, for pipes as for files.
    if (count == 0) {
      if (over_limit) return std::nullopt;
      return bytes;
    }
    over_limit = over_limit || count > limit - bytes.size();
    if (over_limit) {
      std::string().swap(bytes);
    } else {
      bytes.append(buffer, count);
    }
  }
}

// A pipe in non-blocking mode (PIPE_NOWAIT, set by the host on the pipe it shares) takes what has
// room and returns, or takes nothing, with success either way; it is waited on in short naps until
// it takes more (a pipe here has nothing to wait on for room), as long as a blocking pipe would
// make the write wait.
void write_all(HANDLE handle, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD count = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &count, nullptr)) {
      const DWORD error = ::GetLastError();
      throw_system_error("cannot write " + std::string(what), error);
    }
    bytes.remove_prefix(count);
    if (count == 0) ::Sleep(1);
  }
}

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

InputRead read_standard_input_within(std::string_view what, std::size_t limit,
                                     std::chrono::milliseconds wait,
                                     bool (*complete)(std::string_view bytes)) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + wait;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  // A pipe tells how much has come without waiting; a file or a device (NUL) is read as it is.
  const bool pipe = ::GetFileType(input) == FILE_TYPE_PIPE;
  InputRead result;
  char buffer[16384];
  for (;;) {
    DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, limit - result.bytes.size() + 1));
    if (pipe) {
      DWORD waiting = 0;
      if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr)) {
        const DWORD error = ::GetLastError();
        // A pipe whose writer has closed its end reports its end this way.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return result;
        throw_system_error("cannot read " + std::string(what), error);
      }
      if (waiting == 0) {
        if (complete != nullptr && complete(result.bytes)) return result;
        if (Clock::now() >= give_up) {
          result.end = InputRead::End::timed_out;
          return result;
        }
        ::Sleep(1);
        continue;
      }
      wanted = std::min(wanted, waiting);
    }
    DWORD count = 0;
    if (!::ReadFile(input, buffer, wanted, &count, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
        throw_system_error("cannot read " + std::string(what), error);
      }
      count = 0;
    }
    if (count == 0) return result;
    if (count == limit - result.bytes.size() + 1) {
      std::string().swap(result.bytes);
      result.end = InputRead::End::over_limit;
      return result;
    }
    result.bytes.append(buffer, count);
  }
}

std::string read_standard_input_prefix(std::string_view what, std::size_t count) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, count - bytes.size()));
    if (!::ReadFile(input, buffer, wanted, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) {
        throw_system_error("cannot read " + std::string(what), error);
      }
      got = 0;
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

bool standard_input_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void write_standard_output(std::string_view bytes, std::string_view what) {
  write_all(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, what);
}

// A pipe here has no write that returns rather than waits for its reader (PIPE_NOWAIT would
// change the handle for every process that shares it), nor has a console.
std::size_t write_standard_output_without_waiting(std::string_view bytes, std::string_view what) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (bytes.empty() || ::GetFileType(output) != FILE_TYPE_DISK) return 0;
  write_all(output, bytes, what);
  return bytes.size();
}

void write_standard_error(std::string_view bytes) {
  write_all(::GetStdHandle(STD_ERROR_HANDLE), bytes, "standard error");
}

std::string read_file(const std::filesystem::path& path) {
  const HANDLE handle = open_for_reading(path);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    throw_system_error("cannot open " + utf8_text(path), error);
  }
  HandleGuard guard{handle};
  return *read_all(handle, utf8_text(path), std::numeric_limits<std::size_t>::max());
}

bool path_exists(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool directory_exists(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileAtName look_at_name(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {.kind = FileAtName::Kind::link};
  // A pipe or a device has no name in a folder here; a folder is what can stand at a file's name.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {.kind = FileAtName::Kind::special, .special = "a folder"};
  }
  return {.kind = FileAtName::Kind::regular};
}

// A file keeps the access list it was made with, as the markers do.
void withdraw_others_rights(const std::filesystem::path&) {}

bool create_private_file(const std::filesystem::path& path) {
  const HANDLE handle = open_in_perch(path, GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS) return false;
    throw_system_error("cannot create " + utf8_text(path), error);
  }
  ::CloseHandle(handle);
  return true;
}

void create_marker(const std::filesystem::path& path) {
  const HANDLE handle = open_in_perch(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    throw_system_error("cannot create " + utf8_text(path), error);
  }
  ::CloseHandle(handle);
}

bool remove_marker(const std::filesystem::path& path) {
  if (::DeleteFileW(path.c_str())) return true;
  const DWORD error = ::GetLastError();
  if (!is_gone(error)) throw_system_error("cannot remove " + utf8_text(path), error);
  return false;
}

FileLock::~FileLock() {
  // Closing the handle releases its lock.
  if (handle_ != no_handle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<FileLock> lock_file(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait) {
  const HANDLE handle = open_in_perch(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    throw_system_error("cannot open " + utf8_text(path), error);
  }
  FileLock lock(reinterpret_cast<std::intptr_t>(handle));
  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED first_byte{};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &first_byte)) {
      return lock;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
      throw_system_error("cannot lock " + utf8_text(path), error);
    }
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    ::Sleep(1);
  }
}

void replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
  // The process id keeps concurrent writers apart. A leftover of a dead process with the same id
  // is removed first and the file is then made anew, so that a link at that name is never
  // followed (CREATE_ALWAYS would write through it).
  std::filesystem::path temporary = path;
  temporary += L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  ::DeleteFileW(temporary.c_str());
  const HANDLE handle = open_in_perch(temporary, GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    throw_system_error("cannot create " + utf8_text(temporary), error);
  }
  try {
    HandleGuard guard{handle};
    write_all(handle, text, utf8_text(temporary));
  } catch (...) {
    ::DeleteFileW(temporary.c_str());
    throw;
  }
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    throw_system_error("cannot replace " + utf8_text(path), error);
  }
}

}  // namespace vorn
