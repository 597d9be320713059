#include <cstdlib>
#include <string>

#include "harness/cli/environment.h"
#include "harness/utf8.h"

namespace harness {

EnvironmentReader process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated name, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace harness
