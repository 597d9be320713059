/*
 * Makes the CLI that POSIX permissions refuse: a script that exists but cannot be executed.
 */
#include <fstream>

#include "selftest/soak/blackbox/soak_run.h"

namespace selftest::soak_runs {

std::vector<RefusedCli> platform_refused_clis(const std::filesystem::path& scratch) {
  std::filesystem::path plain = scratch / "plain-vorn";
  std::ofstream(plain) << "#!/bin/sh\n";
  // Replaces the whole mode, so no execute bit remains.
  std::filesystem::permissions(
      plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return {{"a file without execute permission", plain, "is not executable"}};
}

}  // namespace selftest::soak_runs
