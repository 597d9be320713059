#include <sqlite3.h>

#include <cstdint>

#include "io/os_error.h"
#include "io/windows_api.h"
#include "selftest/blackbox/platform.h"

namespace selftest::blackbox {

const char* const temporary_directory_variable = "TMP";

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

const ExpectedErrors& expected_errors() {
  static const ExpectedErrors errors{
      .starting_a_missing_program = io::os_error_text(ERROR_PATH_NOT_FOUND),
      .listing_a_missing_directory = io::os_error_text(ERROR_FILE_NOT_FOUND),
      .listing_a_file = io::os_error_text(ERROR_DIRECTORY),
      .reading_a_directory = io::os_error_text(ERROR_ACCESS_DENIED),
      .creating_in_a_missing_directory = io::os_error_text(ERROR_PATH_NOT_FOUND),
      .creating_below_a_file = io::os_error_text(ERROR_PATH_NOT_FOUND),
      .opening_a_directory_as_spool = "unable to open database file (SQLite error " +
                                      std::to_string(SQLITE_CANTOPEN_ISDIR) + ")",
  };
  return errors;
}

}  // namespace selftest::blackbox
