// What keeps hook-check from recording that it showed a message (a spool it cannot write, a full
// disk, a reader holding the spool's lock), as one parameterised check: while obstructed,
// hook-check prints nothing, says why on standard error, exits 0 and leaves the message waiting
// with its marker; once the obstacle is gone the message is shown, once. The check is defined
// once (hook_check_test.cpp); each platform's test file adds the obstacles it can make.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

#include "selftest/vorn/scratch_home.h"

namespace selftest::vorn {

// Takes an obstacle away when it goes.
class Obstacle {
 public:
  explicit Obstacle(std::function<void()> remove) : remove_(std::move(remove)) {}
  Obstacle(const Obstacle&) = delete;
  Obstacle& operator=(const Obstacle&) = delete;
  ~Obstacle() { remove_(); }

 private:
  std::function<void()> remove_;
};

struct ObstructionCase {
  const char* name;
  // Puts the obstacle in place around the perch's spool. Nothing when it cannot be made here
  // (the platform or the test's privileges do not allow it): the test is skipped.
  std::function<std::unique_ptr<Obstacle>(const std::filesystem::path& perch)> obstruct;
  // Runs hook-check while obstructed; the host's plain run when not set.
  std::function<ChildResult(const ScratchHome& home, std::string_view session_id)> run = {};
  // What standard error must say of the obstacle, when its words are vorn's own.
  std::string_view reason = {};
};
void PrintTo(const ObstructionCase& test_case, std::ostream* out);

class HookCheckObstructed : public testing::TestWithParam<ObstructionCase> {};

std::string obstruction_case_name(const testing::TestParamInfo<ObstructionCase>& info);

// Makes the spool file read-only with the platform's file mode; nothing when the test's
// privileges let it be written all the same.
std::unique_ptr<Obstacle> make_spool_read_only(const std::filesystem::path& spool);

// Whether the file can be opened for writing.
bool is_writable(const std::filesystem::path& path);

}  // namespace selftest::vorn
