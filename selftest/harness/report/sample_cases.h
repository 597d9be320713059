// The cases of the report tests: names chosen so that completion order and name order differ,
// and captured output that holds a real failure report.
#pragma once

#include <string_view>

#include "harness/test_case.h"

namespace selftest::report {

inline constexpr harness::TestCase alpha_passes{.name = "alpha_passes"};
inline constexpr harness::TestCase beta_fails{.name = "beta_fails"};
inline constexpr harness::TestCase delta_message{.name = "delta_message"};
inline constexpr harness::TestCase epsilon_ignored{.name = "epsilon_ignored", .ignored = true};
inline constexpr harness::TestCase gamma_ignored_reason{
    .name = "gamma_ignored_reason", .ignored = true, .ignore_reason = "needs network"};
inline constexpr harness::TestCase omega_quiet{.name = "omega_quiet"};
inline constexpr harness::TestCase zeta_slow{.name = "zeta_slow"};

inline constexpr std::string_view alpha_output = "alpha says hi\n";
inline constexpr std::string_view delta_output = "delta output\n";
inline constexpr std::string_view after_success = "panicked after reporting success";

// What the failure report of beta_fails leaves in its captured output.
inline constexpr std::string_view beta_report =
    "\nthread 'beta_fails' (4242) panicked at tests/hook_chain.cpp:12:5:\n"
    "assertion `left == right` failed: hook-check should always exit 0\n"
    "  left: 1\n"
    " right: 0\n"
    "note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n";

}  // namespace selftest::report
