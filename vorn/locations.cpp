#include "vorn/locations.h"

#include <cstdlib>

#include "vorn/error.h"

namespace vorn {
namespace {

const char* non_empty_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path data_directory() {
  if (const char* trel_home = non_empty_variable("TREL_HOME")) return trel_home;
  if (const char* home = non_empty_variable("HOME")) return std::filesystem::path(home) / ".trel";
  if (const char* profile = non_empty_variable("USERPROFILE")) {
    return std::filesystem::path(profile) / ".trel";
  }
  throw VornError("cannot find the data directory: none of TREL_HOME, HOME, USERPROFILE is set");
}

std::filesystem::path vornery_directory() { return data_directory() / "vornery"; }

bool is_safe_agent_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace vorn
