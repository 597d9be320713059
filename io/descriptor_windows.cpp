#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <limits>

#include "io/descriptor.h"
#include "io/os_error.h"
#include "io/windows_api.h"

namespace io {
namespace {

HANDLE handle_of(int descriptor) { return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)); }

// Opened through the system rather than the C runtime, so that a failure carries the system's
// code; the handle is not inheritable, and the descriptor around it is binary.
Descriptor open_with(const std::filesystem::path& path, DWORD access, DWORD disposition,
                     int& error) {
  HANDLE handle =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(::GetLastError());
    return Descriptor();
  }
  int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (descriptor < 0) {
    error = ERROR_TOO_MANY_OPEN_FILES;
    ::CloseHandle(handle);
    return Descriptor();
  }
  error = 0;
  return Descriptor(descriptor);
}

std::atomic<UINT> code_page_at_start{0};

}  // namespace

int Descriptor::close() {
  if (descriptor_ < 0) return 0;
  HANDLE handle = handle_of(descriptor_);
  // A write to a file may surface only when its buffers go out.
  int error = 0;
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK &&
      !::FlushFileBuffers(handle)) {
    error = static_cast<int>(::GetLastError());
  }
  ::_close(std::exchange(descriptor_, -1));
  return error;
}

int write_fully(int descriptor, std::string_view bytes) noexcept {
  HANDLE handle = handle_of(descriptor);
  if (handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return static_cast<int>(::GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

bool is_closed_pipe(int error) noexcept {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

Descriptor open_for_writing(const std::filesystem::path& path, int& error) {
  return open_with(path, GENERIC_WRITE, CREATE_ALWAYS, error);
}

Descriptor open_for_reading(const std::filesystem::path& path, int& error) {
  return open_with(path, GENERIC_READ, OPEN_EXISTING, error);
}

namespace {

// The null device under any of its names ("NUL", "nul.txt", "\\.\NUL").
bool names_null_device(const std::filesystem::path& path) {
  std::wstring stem = path.stem().wstring();
  for (wchar_t& character : stem) character = static_cast<wchar_t>(::towlower(character));
  return stem == L"nul";
}

// Opened, then checked through the handle itself: a pipe or a device other than the null device
// is refused before anything is written, and a disk file is emptied only then.
Descriptor open_regular(const std::filesystem::path& path, DWORD access, DWORD disposition,
                        bool empty, std::string& refusal) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refusal = "it is a folder, not a regular file";
    return Descriptor();
  }
  int error = 0;
  Descriptor file = open_with(path, access, disposition, error);
  if (!file.is_open()) {
    refusal = os_error_text(error);
    return Descriptor();
  }
  HANDLE handle = handle_of(file.get());
  DWORD type = ::GetFileType(handle);
  // For writing any character device (the console too) takes a write without waiting.
  if (type == FILE_TYPE_CHAR && (empty || names_null_device(path))) return file;
  if (type != FILE_TYPE_DISK) {
    refusal = type == FILE_TYPE_PIPE ? "it is a pipe, not a regular file"
                                     : "it is a device, not a regular file";
    return Descriptor();
  }
  if (empty && !::SetEndOfFile(handle)) {
    refusal = os_error_text(static_cast<int>(::GetLastError()));
    return Descriptor();
  }
  return file;
}

}  // namespace

Descriptor open_regular_for_writing(const std::filesystem::path& path, std::string& refusal) {
  return open_regular(path, GENERIC_WRITE, OPEN_ALWAYS, true, refusal);
}

Descriptor open_regular_for_reading(const std::filesystem::path& path, std::string& refusal) {
  return open_regular(path, GENERIC_READ, OPEN_EXISTING, false, refusal);
}

int read_up_to(int descriptor, std::size_t limit, std::string& bytes) {
  constexpr std::size_t chunk = 65536;
  HANDLE handle = handle_of(descriptor);
  if (handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  while (bytes.size() < limit) {
    std::size_t filled = bytes.size();
    std::size_t wanted = std::min(chunk, limit - filled);
    bytes.resize(filled + wanted);
    DWORD count = 0;
    if (!::ReadFile(handle, bytes.data() + filled, static_cast<DWORD>(wanted), &count, nullptr)) {
      bytes.resize(filled);
      DWORD error = ::GetLastError();
      // The writer of a pipe has gone: that is its end, not a failure.
      if (error == ERROR_BROKEN_PIPE) break;
      return static_cast<int>(error);
    }
    bytes.resize(filled + count);
    if (count == 0) break;
  }
  return 0;
}

bool is_terminal(int descriptor) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(descriptor), &mode) != 0;
}

void prepare_standard_streams() {
  // Writes go to the handles directly, so the C runtime's text mode never adds a carriage
  // return; the console is told the bytes are UTF-8 for the run.
  UINT code_page = ::GetConsoleOutputCP();
  if (code_page != 0 && code_page != CP_UTF8) {
    code_page_at_start = code_page;
    ::SetConsoleOutputCP(CP_UTF8);
  }
}

namespace {

std::atomic<void (*)()> end_action{nullptr};

}  // namespace

void at_process_end(void (*action)()) { end_action.store(action); }

void restore_standard_streams() {
  if (void (*action)() = end_action.exchange(nullptr)) action();
  if (UINT code_page = code_page_at_start.exchange(0)) ::SetConsoleOutputCP(code_page);
}

std::string with_native_separators(std::string_view path) {
  std::string native(path);
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

}  // namespace io
