// The table of the harness's command-line options, read by both the parser (options.h) and the
// help text (help.h), so that neither needs the other.
#pragma once

#include <span>
#include <string_view>

namespace harness {

// One row of the option table, in the order the help text shows the options.
struct OptionSpec {
  char letter = '\0';            // '\0' when the option has no one-letter name
  std::string_view long_name;    // empty when the option has only its letter
  std::string_view placeholder;  // empty for a flag; otherwise the option takes a value
  std::string_view description;  // may hold several lines; the help text refills them
  bool repeatable = false;
  bool hidden = false;  // accepted, but left out of the help text
};

std::span<const OptionSpec> option_table();

}  // namespace harness
