// Something else than a regular file at the name of one of vorn's files (a FIFO, a folder), left
// by another program or planted: vorn never waits on it, says what it found, and loses nothing.
// Before, a FIFO kept hook-idle, a delivery or a check's scan of the perches waiting for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

constexpr const char* special_agent = "special-agent";
constexpr const char* special_session = "special-session";

void make_fifo(const std::filesystem::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

struct SpecialFile {
  const char* label;
  // Puts the special file in place, in the agent's perch or beside it.
  std::function<void(const ScratchHome& home, const std::filesystem::path& perch)> plant;
  // Runs the subcommand that meets it.
  std::function<ChildResult(const ScratchHome& home)> run;
  int exit_status;
  // Standard error holds it.
  std::string_view said;
  // The messages in the agent's spool afterwards; unread when the spool is the special file.
  std::size_t stored_rows;
  // Standard output holds it; empty: standard output is empty.
  std::string_view shown = {};
};

void PrintTo(const SpecialFile& row, std::ostream* out) { *out << row.label; }

const SpecialFile special_files[] = {
    {"IdleMarkerFifo",
     [](const ScratchHome&, const std::filesystem::path& perch) {
       make_fifo(perch / ".idle-ready");
     },
     [](const ScratchHome& home) { return home.run_hook("hook-idle", special_session); }, 0,
     ".idle-ready: it is a FIFO, not a regular file", 0},
    {"IdleMarkerFolder",
     [](const ScratchHome&, const std::filesystem::path& perch) {
       std::filesystem::create_directory(perch / ".idle-ready");
     },
     [](const ScratchHome& home) { return home.run_hook("hook-idle", special_session); }, 0,
     ".idle-ready: it is a folder, not a regular file", 0},
    // The message is stored before the marker is made: a delivery that says so is not sent again.
    {"PendingMarkerFifo",
     [](const ScratchHome&, const std::filesystem::path& perch) {
       make_fifo(perch / ".has-messages");
     },
     [](const ScratchHome& home) { return home.deliver(special_agent, "sender", "body"); }, 0,
     ".has-messages: it is a FIFO, not a regular file", 1},
    {"SpoolFifoMetByADelivery",
     [](const ScratchHome&, const std::filesystem::path& perch) { make_fifo(perch / "spool.db"); },
     [](const ScratchHome& home) { return home.deliver(special_agent, "sender", "body"); }, 1,
     "spool.db: it is a FIFO, not a regular file", 0},
    {"SpoolFifoMetByACheck",
     [](const ScratchHome&, const std::filesystem::path& perch) { make_fifo(perch / "spool.db"); },
     [](const ScratchHome& home) { return home.run_hook("hook-check", special_session); }, 0,
     "spool.db: it is a FIFO, not a regular file", 0},
    // The scan of the perches reads every agent's record: another agent's is a FIFO.
    {"ForeignAgentRecordFifo",
     [](const ScratchHome& home, const std::filesystem::path& perch) {
       seed_spool(perch / "spool.db", {{"friend", "found past the FIFO", 0, 0, 0}});
       const std::filesystem::path foreign = home.vornery() / "foreign-agent";
       std::filesystem::create_directories(foreign);
       make_fifo(foreign / "info.json");
     },
     [](const ScratchHome& home) { return home.run_hook("hook-check", special_session); }, 0, "", 1,
     "found past the FIFO"},
};

class SpecialFileInPerch : public testing::TestWithParam<SpecialFile> {};

TEST_P(SpecialFileInPerch, IsNeverWaitedOn) {
  const SpecialFile& row = GetParam();
  ScratchHome home;
  const std::filesystem::path perch = home.register_agent(special_agent, special_session);
  row.plant(home, perch);

  const ChildResult result = row.run(home);

  EXPECT_EQ(result.exit_status, row.exit_status) << result.stderr_bytes;
  EXPECT_NE(result.stderr_bytes.find(row.said), std::string::npos) << result.stderr_bytes;
  if (row.said.empty()) {
    EXPECT_EQ(result.stderr_bytes, "");
  }
  if (std::filesystem::is_regular_file(perch / "spool.db")) {
    EXPECT_EQ(read_spool(perch / "spool.db").size(), row.stored_rows);
  } else {
    EXPECT_EQ(row.stored_rows, 0u);
  }
  if (row.shown.empty()) {
    EXPECT_EQ(result.stdout_bytes, "");
  } else {
    EXPECT_NE(result.stdout_bytes.find(row.shown), std::string::npos) << result.stdout_bytes;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, SpecialFileInPerch, testing::ValuesIn(special_files),
                         [](const testing::TestParamInfo<SpecialFile>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace selftest::vorn
