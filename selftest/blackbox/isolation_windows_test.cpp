// Windows: a program's temporary directory is the one GetTempPathW reports, taken from TMP, else
// TEMP, else USERPROFILE. Wherever that is, a failing run makes its homes there and removes them,
// leaving the directory as it found it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "io/windows_api.h"
#include "io/windows_text.h"
#include "selftest/blackbox/fake_script.h"
#include "selftest/blackbox/platform.h"
#include "selftest/blackbox/run_support.h"
#include "selftest/support/files.h"

namespace fs = std::filesystem;

namespace selftest::blackbox {
namespace {

// The directory this process's GetTempPathW reports, without the final separator it ends with.
std::string system_temporary_directory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length > buffer.size()) {
    buffer.resize(length);
    length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  buffer.resize(length < buffer.size() ? length : 0);
  if (!buffer.empty() && buffer.back() == L'\\') buffer.pop_back();
  return io::to_utf8(buffer);
}

struct Row {
  std::string label;
  // The variables the program is given, all naming the scratch's temporary directory, and no
  // other; none: the program inherits this process's environment and its temporary directory.
  std::vector<std::string> variables;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.label; }

class SystemTemporaryDirectory : public testing::TestWithParam<Row> {};

// Seven cases at once against a fake that does nothing: the empty check passes, six fail.
TEST_P(SystemTemporaryDirectory, FailingRunLeavesItAsItFoundIt) {
  const Row& row = GetParam();
  Scratch scratch;
  ChildOptions options;
  options.arguments = {"--test-threads=4"};
  options.inherit_environment = row.variables.empty();
  options.environment = {{std::string(fake_vorn::record_variable), utf8_text(scratch.record())}};
  for (const std::string& name : row.variables) {
    options.environment.emplace_back(name, utf8_text(scratch.temporary()));
  }
  const std::string expected_directory =
      row.variables.empty() ? system_temporary_directory() : utf8_text(scratch.temporary());

  ChildResult result = run_child(fake_program, options);
  EXPECT_EQ(result.exit_status, 101) << result.stdout_bytes;

  std::vector<Invocation> invocations = recorded_invocations(scratch.record());
  EXPECT_EQ(invocations.size(), case_names.size()) << "one run of the CLI per case";
  for (const Invocation& invocation : invocations) {
    const fs::path home = path_from_utf8(variable_value(invocation.environment, "HOME"));
    EXPECT_EQ(utf8_text(home.parent_path()), expected_directory);
    EXPECT_FALSE(fs::exists(home)) << utf8_text(home) << " outlived the run";
    EXPECT_TRUE(process_is_gone(invocation.pid)) << "fake_vorn " << invocation.pid;
  }
  // Other programs share this process's own temporary directory, so only a private one can be
  // checked for being empty.
  if (!row.variables.empty()) {
    EXPECT_EQ(directory_names(scratch.temporary()), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variables, SystemTemporaryDirectory,
    testing::Values(Row{"tmp", {"TMP"}}, Row{"temp_when_tmp_is_unset", {"TEMP"}},
                    Row{"user_profile_when_tmp_and_temp_are_unset", {"USERPROFILE"}},
                    Row{"inherited", {}}),
    [](const testing::TestParamInfo<Row>& info) { return info.param.label; });

}  // namespace
}  // namespace selftest::blackbox
