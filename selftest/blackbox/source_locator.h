// Finds where a step of a case stands in tests/hook_chain.cpp, so that the expected failure
// locations follow the file's text instead of being written down as numbers.
//
// A step is named by a piece of its call's text that includes the call's opening parenthesis (as
// "check_eq(output.exit_code, 0"); its position is the line and column of that first '(', which
// is where the compiler places the call. Only the body of the case's own function is searched.
#pragma once

#include <cstddef>
#include <string_view>

namespace selftest::blackbox {

struct SourcePosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The `occurrence`-th appearance (counted from 1) of `call` in the body of `void CASE_NAME() {`.
// Fails the calling test and returns line 0 when there is no such appearance.
SourcePosition step_position(std::string_view case_name, std::string_view call, int occurrence = 1);

}  // namespace selftest::blackbox
