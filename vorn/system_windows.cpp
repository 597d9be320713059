#include "vorn/windows_api.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include "vorn/system.h"
#include "vorn/windows_text.h"

namespace vorn {

std::vector<std::string> start_process(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Only when memory runs out; the C runtime's own split is the best that is left.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int index = 0; index < count; ++index) arguments.push_back(to_utf8(wide[index]));
  ::LocalFree(wide);
  return arguments;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = to_utf16(name);
  std::wstring value(64, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    // Unset and empty both come back as a length of 0.
    if (length == 0) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return to_utf8(value);
    }
    // Too small: the length is the size needed, its terminating NUL included.
    value.resize(length);
  }
}

}  // namespace vorn
