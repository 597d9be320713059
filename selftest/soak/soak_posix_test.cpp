// hook_soak checking a CLI that is not a built program: a shell script, as an author's own vorn
// in another language may be, here one that runs the reference vorn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "selftest/soak/soak_run.h"
#include "selftest/support/build_paths.h"
#include "selftest/support/scratch_directory.h"

namespace {

using namespace selftest::soak_runs;

TEST(HookSoakCli, ScriptAroundTheReferenceVornKeepsEveryPromise) {
  selftest::ScratchDirectory scratch("hook_soak_cli.");
  // A blank in the path too: the replay command must keep it one word.
  std::filesystem::path script = scratch.path() / "my vorn.sh";
  std::ofstream(script) << "#!/bin/sh\nexec '" << selftest::build_paths::vorn << "' \"$@\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  SoakRun run = run_soak(
      selftest::build_paths::hook_soak_program,
      {"--cli", script.string(), "--seed", "8", "--steps", "30", "--threads", "3", "--kill", "20"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.stdout_bytes << run.result.stderr_bytes;
  EXPECT_EQ(run.result.stderr_bytes, "");
  ASSERT_EQ(run.lines.size(), 3u) << run.result.stdout_bytes;
  EXPECT_EQ(run.lines[0], "hook_soak: checking " + script.string() + ", seed 8");
  EXPECT_TRUE(run.lines[1].ends_with("every promise held")) << run.lines[1];
  EXPECT_TRUE(run.left_behind.empty());
}

}  // namespace
