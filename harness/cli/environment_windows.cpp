#include "io/windows_api.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "harness/cli/environment.h"
#include "io/windows_text.h"

namespace harness {

EnvironmentReader process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const wchar_t* value = ::_wgetenv(io::to_utf16(name).c_str());
    if (value == nullptr) return std::nullopt;
    // A value with an unpaired surrogate is not valid text, as invalid UTF-8 is not elsewhere.
    std::wstring_view wide(value);
    if (io::to_utf16(io::to_utf8(wide)) != wide) return std::nullopt;
    return io::to_utf8(wide);
  };
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(io::to_utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace harness
