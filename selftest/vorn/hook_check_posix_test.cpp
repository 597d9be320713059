// hook-check on POSIX: the obstacles only this platform can make. A privileged test (root) writes
// through file modes, so a read-only spool is then made immutable instead, where the file system
// allows it.
#include <gtest/gtest.h>

#include "selftest/support/child_process.h"
#include "selftest/vorn/hook_check_obstruction.h"

namespace selftest::vorn {
namespace {

bool change_attributes(const std::filesystem::path& path, const char* change) {
  const ChildResult result =
      run_child("/usr/bin/chattr", {.arguments = {change, path.string()}, .input = ""});
  return result.exit_status == 0;
}

std::unique_ptr<Obstacle> make_read_only(const std::filesystem::path& perch) {
  const std::filesystem::path spool = perch / "spool.db";
  if (auto obstacle = make_spool_read_only(spool)) return obstacle;
  if (!change_attributes(spool, "+i")) return nullptr;
  auto obstacle = std::make_unique<Obstacle>([spool] { change_attributes(spool, "-i"); });
  if (is_writable(spool)) return nullptr;
  return obstacle;
}

// A file size limit of 0 fails every write to a file as a full disk does (with the signal it
// raises ignored), while reads and the pipes to the test still work.
ChildResult run_on_full_disk(const ScratchHome& home, std::string_view session_id) {
  ChildOptions options = home.hook_options("hook-check", session_id);
  options.arguments.insert(
      options.arguments.begin(),
      {"-c", "ulimit -f 0 && trap '' XFSZ && exec \"$0\" \"$@\"", build_paths::vorn});
  return home.run(options, "/bin/sh");
}

INSTANTIATE_TEST_SUITE_P(Posix, HookCheckObstructed,
                         testing::Values(ObstructionCase{"ReadOnlySpool", make_read_only},
                                         ObstructionCase{"FullDisk",
                                                         [](const std::filesystem::path&) {
                                                           return std::make_unique<Obstacle>([] {});
                                                         },
                                                         run_on_full_disk}),
                         obstruction_case_name);

}  // namespace
}  // namespace selftest::vorn
