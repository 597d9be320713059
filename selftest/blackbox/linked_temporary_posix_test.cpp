// The program against the reference vorn with its temporary folder reached through a symbolic
// link, as on systems whose temporary folder is itself one: every home, and so every path the CLI
// is given, has a link among its folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "selftest/blackbox/run_support.h"

namespace selftest::blackbox {
namespace {

TEST(PassingRun, AllSevenCasesPassWithTheTemporaryFolderThroughALink) {
  Scratch scratch;
  const std::filesystem::path link = scratch.root() / "temporary-link";
  std::filesystem::create_directory_symlink(scratch.temporary(), link);
  ChildOptions options = scratch.run_options({{"TMPDIR", link.string()}});
  ChildResult result = run_child(real_program, options);
  EXPECT_EQ(result.exit_status, 0) << result.stdout_bytes << result.stderr_bytes;
  EXPECT_NE(result.stdout_bytes.find("test result: ok. 7 passed; 0 failed;"), std::string::npos)
      << result.stdout_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
}

}  // namespace
}  // namespace selftest::blackbox
