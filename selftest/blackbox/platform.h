// What the black-box tests expect of the platform they run on, answered by platform_posix.cpp or
// platform_windows.cpp as the build picks: the variable that names a program's temporary
// directory, whether a process has ended, how fake_vorn is ended from outside and what a case
// then reports, and SQLite's text for a spool it cannot open. The OS error texts of the failing
// steps are in the table every area shares (selftest/support/os_error_texts.h).
#pragma once

#include <sys/types.h>

#include <string>

#include "selftest/support/environment.h"

namespace selftest::blackbox {

using selftest::temporary_directory_variable;

// Whether no process with this id runs any more.
bool process_is_gone(pid_t pid);

// fake_vorn's action that ends it as something outside would (a SIGKILL on POSIX, a crash's
// status through TerminateProcess on Windows), and the exit code a case reports for that end.
struct AbruptEnd {
  std::string action;
  std::string reported_exit_code;
};

const AbruptEnd& abrupt_end();

// SQLite's failure to open a spool that is a directory: its Windows file layer tells that case
// apart with an extended code, its POSIX one gives the plain one. Not an OS error, so not in the
// shared table of those (selftest/support/os_error_texts.h).
std::string opening_a_directory_as_spool_error();

}  // namespace selftest::blackbox
