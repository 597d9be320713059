// The test process's own environment, read and changed as UTF-8 text. Not safe while another
// thread reads or changes the environment: it is shared by the whole process.
//
// On Windows the changes go through the C runtime, which keeps its own copy (the one the harness
// reads) in step with the process's environment block (the one children inherit); there a
// variable cannot hold an empty value: setting one to "" removes it.
#pragma once

#include <optional>
#include <string>

namespace selftest {

// The variable that names a program's temporary directory: TMPDIR on POSIX; TMP, the first that
// GetTempPathW reads, on Windows.
extern const char* const temporary_directory_variable;

// Nothing when the variable is unset.
std::optional<std::string> environment_variable(const std::string& name);

// Sets the variable, or removes it when there is no value.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace selftest
