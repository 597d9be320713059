// The driver's tests make their homes as the program does: with the program's CLI path handed to
// the fixture before anything runs.
#include <gtest/gtest.h>

#include "driver/cli_path.h"
#include "fixture/temp_home.h"

namespace {

class HandedCliPath : public testing::Environment {
 public:
  void SetUp() override { fixture::use_cli_path(driver::cli_path_text()); }
};

// GoogleTest owns the environment and sets it up before the first test.
testing::Environment* const handed_cli_path = testing::AddGlobalTestEnvironment(new HandedCliPath);

}  // namespace
