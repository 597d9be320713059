// The help text of -h and --help, built from the rows of option_table().
//
// Each visible option gets one row: its names and value placeholder in the first 24 columns,
// then its description refilled into rows of at most 54 columns (one paragraph per line of the
// description, blanks collapsed). The usage line comes first, the explanation of filters,
// threads, order and capture and the marks of the case table last.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// `program_path` as the process received it, or "..." when it received none.
std::string help_text(std::string_view program_path);

}  // namespace harness
