/*
 * Finds a step by plain text search in the source: first the case's function, then the wanted
 * appearance of the call, then the newlines before its parenthesis are counted.
 */
#include "selftest/blackbox/source_locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "selftest/blackbox/run_support.h"
#include "selftest/support/files.h"

namespace selftest::blackbox {

SourcePosition step_position(std::string_view case_name, std::string_view call, int occurrence) {
  static const std::string source = read_file(source_path);
  std::string opening = "\nvoid " + std::string(case_name) + "() {\n";
  std::size_t body_start = source.find(opening);
  // A closing brace at the start of a line ends the body, so the search relies on nested braces
  // being indented.
  std::size_t body_end = source.find("\n}\n", body_start);
  if (body_start == std::string::npos || body_end == std::string::npos) {
    ADD_FAILURE() << "no function " << case_name << " in " << source_path;
    return {};
  }
  std::size_t call_start = body_start;
  for (int seen = 0; seen < occurrence; ++seen) {
    // Later rounds start one character on, or they would find the same appearance again.
    call_start = source.find(call, call_start + (seen == 0 ? 0 : 1));
    if (call_start == std::string::npos || call_start > body_end) {
      ADD_FAILURE() << "appearance " << occurrence << " of `" << call << "` not in " << case_name;
      return {};
    }
  }
  std::size_t parenthesis = source.find('(', call_start);
  std::size_t line_start = source.rfind('\n', parenthesis) + 1;
  SourcePosition position;
  position.line =
      1 + static_cast<std::size_t>(std::count(source.begin(), source.begin() + parenthesis, '\n'));
  // A '(' that directly follows a newline has column 1.
  position.column = parenthesis - line_start + 1;
  return position;
}

}  // namespace selftest::blackbox
