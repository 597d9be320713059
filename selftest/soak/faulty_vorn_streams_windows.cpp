#include "io/windows_api.h"
#include "selftest/soak/faulty_vorn_streams.h"

namespace faulty_vorn {

bool standard_input_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool standard_output_is_unwritable() {
  // Writing nothing to a pipe whose reader is gone already fails.
  DWORD written = 0;
  return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr) == 0;
}

}  // namespace faulty_vorn
