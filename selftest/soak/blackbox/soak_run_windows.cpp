#include "selftest/soak/blackbox/soak_run.h"

namespace selftest::soak_runs {

// Windows has no execute permission to refuse by: the loader judges a file when it starts.
std::vector<RefusedCli> platform_refused_clis(const std::filesystem::path&) { return {}; }

}  // namespace selftest::soak_runs
