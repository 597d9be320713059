#include "io/windows_api.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <limits>

#include "io/descriptor.h"
#include "io/windows_text.h"
#include "selftest/soak/faulty_vorn/faulty_vorn_streams.h"

namespace faulty_vorn {

std::vector<std::string> program_arguments(int, char**) {
  // The C runtime's argv is in the ANSI code page, which has no letter for most of a name.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int index = 1; index < count; ++index) arguments.push_back(io::to_utf8(wide[index]));
  ::LocalFree(wide);
  return arguments;
}

bool standard_input_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool standard_input_is_closed() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  return input == nullptr || input == INVALID_HANDLE_VALUE;
}

bool standard_output_is_unwritable() {
  // Writing nothing to a pipe whose reader is gone already fails.
  DWORD written = 0;
  return ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "", 0, &written, nullptr) == 0;
}

int read_standard_input(std::string& bytes, bool (*)(std::string_view bytes)) {
  // No host here keeps a hook's input open: it is read to its end.
  return io::read_up_to(0, std::numeric_limits<std::size_t>::max(), bytes);
}

bool standard_output_is_full() { return false; }

bool standard_output_is_regular_file() {
  return ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_DISK;
}

}  // namespace faulty_vorn
