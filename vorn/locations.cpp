/*
 * Works out paths from the environment on each call, creating nothing: with TREL_HOME=/a and
 * HOME=/b the second function gives /a/vornery, and without TREL_HOME it gives /b/.trel/vornery.
 */
#include "vorn/locations.h"

#include "vorn/error.h"
#include "vorn/system.h"
#include "vorn/utf8_path.h"

namespace vorn {

std::filesystem::path data_directory() {
  if (const auto trel_home = environment_variable("TREL_HOME")) return path_from_utf8(*trel_home);
  if (const auto home = environment_variable("HOME")) return path_from_utf8(*home) / ".trel";
  if (const auto profile = environment_variable("USERPROFILE")) {
    return path_from_utf8(*profile) / ".trel";
  }
  throw VornError("cannot find the data directory: none of TREL_HOME, HOME, USERPROFILE is set");
}

std::filesystem::path vornery_directory() { return data_directory() / "vornery"; }

}  // namespace vorn
