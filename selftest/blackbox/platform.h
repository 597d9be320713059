// What the black-box tests expect of the platform they run on, answered by platform_posix.cpp or
// platform_windows.cpp as the build picks: the variable that names a program's temporary
// directory, whether a process has ended, how fake_vorn is ended from outside and what a case
// then reports, and the error texts of the failing steps (the POSIX build pins the C library's
// wording of an OS error, the Windows build takes the system's own).
#pragma once

#include <sys/types.h>

#include <string>

namespace selftest::blackbox {

// TMPDIR on POSIX; TMP, the first that GetTempPathW reads, on Windows.
extern const char* const temporary_directory_variable;

// Whether no process with this id runs any more.
bool process_is_gone(pid_t pid);

// fake_vorn's action that ends it as something outside would (a SIGKILL on POSIX, a crash's
// status through TerminateProcess on Windows), and the exit code a case reports for that end.
struct AbruptEnd {
  std::string action;
  std::string reported_exit_code;
};

const AbruptEnd& abrupt_end();

struct ExpectedErrors {
  // Starting a CLI whose directory does not exist.
  std::string starting_a_missing_program;
  std::string listing_a_missing_directory;
  std::string listing_a_file;
  std::string reading_a_directory;
  // A home to be made in a temporary directory that is missing, or that is a file.
  std::string creating_in_a_missing_directory;
  std::string creating_below_a_file;
  // SQLite's failure to open a spool that is a directory: its Windows file layer tells that case
  // apart with an extended code, its POSIX one gives the plain one.
  std::string opening_a_directory_as_spool;
};

const ExpectedErrors& expected_errors();

}  // namespace selftest::blackbox
