#include <stdlib.h>

#include "io/windows_text.h"
#include "selftest/support/environment.h"

namespace selftest {

const char* const temporary_directory_variable = "TMP";

// The C runtime's wide copy of the environment: the harness reads that one, and changing it
// changes the process's environment block too, which children inherit.
std::optional<std::string> environment_variable(const std::string& name) {
  const wchar_t* value = ::_wgetenv(io::to_utf16(name).c_str());
  if (value == nullptr) return std::nullopt;
  return io::to_utf8(value);
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  ::_wputenv_s(io::to_utf16(name).c_str(), value ? io::to_utf16(*value).c_str() : L"");
}

}  // namespace selftest
