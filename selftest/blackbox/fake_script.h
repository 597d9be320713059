// The script language of fake_vorn, shared by the fake (which reads scripts) and the black-box
// tests (which write them).
//
// A script is a list of actions separated by ';', run in order; each action is a name, or a name,
// '=' and an argument. Byte strings travel as lower-case hex so that any byte, ';' included, can
// be scripted. Paths are relative to the perch of the agent the run is for; ".." reaches the
// vornery directory. A final path component "*SUFFIX" stands for every entry of its directory
// whose name ends with SUFFIX.
//
//   stdout=HEX  stderr=HEX              write the bytes
//   stdout_repeat=HEX*N  stderr_repeat=HEX*N   write the bytes N times
//   write=PATH:HEX  touch=PATH  mkdir=PATH  remove=PATH (recursive)
//   rename=PATH:SUFFIX                  append SUFFIX to the name of each entry matched
//   move=PATH:DIRECTORY                 move each entry matched into DIRECTORY
//   sql=HEX                             run the statements against the perch's spool.db
//   sleep=MILLISECONDS  exit=CODE
//   hold_outputs=MILLISECONDS           start a process that keeps this run's stdout and stderr
//                                       open that long, and go on without waiting for it
//   escape_outputs=MILLISECONDS         the same, from a process that first leaves the run's
//                                       process group and session (on Windows its console), and
//                                       that closes the outputs after that long but lives on
//   kill=CODE                           end at once, as from outside: by the signal CODE on
//                                       POSIX, by TerminateProcess with exit code CODE on Windows
//
// The script of one run is the value of the variable named by `script_variable` for the
// subcommand and the agent, or, when that is unset, for the subcommand alone. Without either the
// fake does nothing and exits 0. FAKE_VORN_RECORD names a directory where every run leaves a
// numbered record of what it was given (see fake_vorn.cpp).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selftest::fake_vorn {

inline constexpr std::string_view record_variable = "FAKE_VORN_RECORD";
inline constexpr std::string_view holder_record = "holder_pid";

// "FAKE_VORN_" + the subcommand, then "_" + the agent when one is given; letters upper-cased,
// every other character but digits turned into '_' ("hook-check", "msg-agent" gives
// FAKE_VORN_HOOK_CHECK_MSG_AGENT).
std::string script_variable(std::string_view subcommand, std::string_view agent = {});
// The variable of every hook-check, the run most tests script.
inline const std::string check_script = script_variable("hook-check");

std::string to_hex(std::string_view bytes);
// Empty when the text is not an even number of hex digits.
std::optional<std::string> from_hex(std::string_view hex);

struct Action {
  std::string name;
  std::string argument;
};

std::vector<Action> parse_script(std::string_view script);

// Splits an argument at its first ':'; the second part is empty when there is none.
std::pair<std::string, std::string> split_pair(std::string_view argument);

// Writers of single actions, for the tests' tables.
std::string print_stdout(std::string_view bytes);
std::string print_stderr(std::string_view bytes);
std::string write_file(std::string_view path, std::string_view bytes);
std::string run_sql(std::string_view statements);

// Joins actions into a script.
std::string script(std::initializer_list<std::string_view> actions);

}  // namespace selftest::fake_vorn
