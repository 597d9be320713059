// What faulty_vorn was handed as its arguments and its standard streams, so that vorn behind it
// is handed the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace faulty_vorn {

// The arguments after the program's path, in UTF-8 whatever the platform's code page, so that a
// sender beyond ASCII reaches vorn as it was given.
std::vector<std::string> program_arguments(int argc, char** argv);

// A terminal: there is no payload to read, and reading would wait for a user.
bool standard_input_is_terminal();

// No standard input at all: the host closed it.
bool standard_input_is_closed();

// A pipe whose reader is gone, or a device that takes nothing: vorn must meet the same failure
// instead of writing to the wrapper, which would lose what it printed.
bool standard_output_is_unwritable();

// Standard input into `bytes`, until its end, or (`whole`, when given) until what came is whole
// and nothing more is coming at the moment, so that a host that keeps its end open does not hold
// the run up. Returns 0 or the error of a failed read.
int read_standard_input(std::string& bytes, bool (*whole)(std::string_view bytes) = nullptr);

// A pipe with no room at the moment, as a host that reads late leaves one an earlier writer filled.
bool standard_output_is_full();

// A file on a disk, as a host that sends a hook's output to a file gives it.
bool standard_output_is_regular_file();

}  // namespace faulty_vorn
