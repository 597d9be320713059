// HOOK_CHAIN_CLI is a setting of the build, not of the run: hook_chain checks the CLI it was built
// for, and refuses a run whose environment names another one (a user who took the setting for a
// run-time one would otherwise get a green run of the wrong CLI). Unset, or naming its own CLI,
// it changes nothing.

#include <gtest/gtest.h>

#include <string>

#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {
namespace {

ChildResult run_empty_case(const Scratch& scratch, const Variables& variables) {
  ChildOptions options = scratch.run_options(variables);
  options.arguments = {"--exact", empty_case, "--test-threads=1"};
  return run_child(fake_program, options);
}

// The fake's own path with a "." folder before its name: another text for the same file.
std::string own_cli_by_another_path() {
  std::size_t separator = fake_cli_path.find_last_of("/\\");
  return fake_cli_path.substr(0, separator + 1) + "." + fake_cli_path[separator] +
         fake_cli_path.substr(separator + 1);
}

class AnotherCli : public testing::TestWithParam<std::string> {};

// As a refused value of its other variables: the main thread's failure report on standard error,
// naming the CLI it checks and the setting, and status 101, before any case runs.
TEST_P(AnotherCli, IsRefusedBeforeAnyCase) {
  Scratch scratch;
  std::string other = GetParam() == "missing" ? (scratch.root() / "vorn").string() : real_program;
  ChildResult result = run_empty_case(scratch, {{"HOOK_CHAIN_CLI", other}});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.stdout_bytes, "");
  // Shown escaped, as a refused value of the other variables: a backslash doubled.
  std::string shown;
  for (char character : other)
    shown += character == '\\' ? std::string(2, '\\') : std::string(1, character);
  std::string message = "\nHOOK_CHAIN_CLI is `" + shown + "`, but this hook_chain checks " +
                        fake_cli_path +
                        ": HOOK_CHAIN_CLI is a build setting, fixed when hook_chain is built "
                        "(cmake -DHOOK_CHAIN_CLI=PATH, or hook_chain_add_tests(CLI PATH) in your "
                        "own CMake project: README.md, \"Check your own vorn\"). Unset it to "
                        "check that CLI.\nnote: run with `HARNESS_BACKTRACE=1`";
  EXPECT_NE(result.stderr_bytes.find(message), std::string::npos) << result.stderr_bytes;
  EXPECT_TRUE(result.stderr_bytes.starts_with("\nthread 'main' ")) << result.stderr_bytes;
  EXPECT_EQ(recorded_invocations(scratch.record()).size(), 0u);
}

// Another executable that exists (the program checking the reference vorn), and a path with
// nothing there.
INSTANTIATE_TEST_SUITE_P(Rows, AnotherCli, testing::Values("existing", "missing"));

TEST(AnotherCli, EmptyIsRefusedToo) {
  Scratch scratch;
  ChildResult result = run_empty_case(scratch, {{"HOOK_CHAIN_CLI", ""}});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.stderr_bytes.find("\nHOOK_CHAIN_CLI is ``, but this hook_chain checks "),
            std::string::npos)
      << result.stderr_bytes;
  EXPECT_EQ(recorded_invocations(scratch.record()).size(), 0u);
}

class OwnCli : public testing::TestWithParam<std::string> {};

// Its own CLI, by the path it was built with or by another path to the same file: the run is the
// one it would be unset, report and standard error alike.
TEST_P(OwnCli, RunsAsUnset) {
  Scratch scratch;
  std::string named = GetParam() == "same" ? fake_cli_path : own_cli_by_another_path();
  ChildResult result = run_empty_case(scratch, {{"HOOK_CHAIN_CLI", named}});
  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(normalized(result.stdout_bytes), passing_report(empty_case));
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(recorded_invocations(scratch.record()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnCli, testing::Values("same", "another_path"));

}  // namespace
}  // namespace selftest::blackbox
