#include <sqlite3.h>

#include <cstdint>

#include "io/windows_api.h"
#include "selftest/blackbox/platform.h"

namespace selftest::blackbox {

bool process_is_gone(pid_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // No process has that id any more.
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  // An ended process stays openable while anyone holds a handle to it.
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

const AbruptEnd& abrupt_end() {
  // The status an access violation ends a process with; read as a signed 32-bit number it is
  // negative.
  constexpr std::uint32_t access_violation = 0xC0000005;
  static const AbruptEnd end{"kill=" + std::to_string(access_violation),
                             std::to_string(static_cast<std::int32_t>(access_violation))};
  return end;
}

std::string opening_a_directory_as_spool_error() {
  return "unable to open database file (SQLite error " + std::to_string(SQLITE_CANTOPEN_ISDIR) +
         ")";
}

}  // namespace selftest::blackbox
