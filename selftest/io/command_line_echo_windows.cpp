// Prints its argument vector as the C runtime parsed it, after "crt:", then as CommandLineToArgvW
// parses its command line, after "\nshell:"; each argument is followed by a NUL. The program's own
// path comes first in both.
#include "io/windows_api.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <string_view>

#include "io/descriptor.h"
#include "io/windows_text.h"

namespace {

void print(std::string_view bytes) {
  if (io::write_fully(io::standard_output, bytes) != 0) ::ExitProcess(120);
}

void print_arguments(int count, wchar_t** arguments) {
  for (int i = 0; i < count; ++i) {
    print(io::to_utf8(arguments[i]));
    print(std::string_view("\0", 1));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  print("crt:");
  print_arguments(argc, argv);
  print("\nshell:");
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (parsed == nullptr) ::ExitProcess(121);
  print_arguments(count, parsed);
  ::LocalFree(parsed);
  return 0;
}
