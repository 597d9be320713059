// The home hook_soak runs a sequence in, and the states it leaves there as other programs leave
// them: each is what it says (an empty spool file, a database without the table, a spool whose
// inserts fail, a folder at the cache's name), hook_soak's own files in a perch are the user's
// alone, as the CLI's must be, and the long paths of --host are the longest SQLite opens.
#include "soak/run/home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "driver/cli_path.h"
#include "fixture/files.h"
#include "fixture/temp_home.h"
#include "harness/case_failure.h"
#include "io/path_text.h"
#include "selftest/support/environment.h"
#include "selftest/support/scoped_variable.h"
#include "selftest/support/scratch_directory.h"
#include "soak/run/host_files.h"
#include "spool/spool.h"

namespace {

class SoakHome : public testing::Test {
 protected:
  SoakHome() { fixture::use_cli_path(driver::cli_path_text()); }

  selftest::ScratchDirectory temporary_{"hook_soak_home_test."};
  selftest::ScopedVariable tmpdir_{selftest::temporary_directory_variable,
                                   temporary_.path().string()};
};

soak::Operation for_agent(soak::OperationKind kind, std::size_t agent) {
  soak::Operation operation;
  operation.kind = kind;
  operation.agent = operation.session = agent;
  operation.sender = "friend";
  operation.message = 1;
  operation.body = "msg000001";
  return operation;
}

std::size_t spool_path_length(const soak::Home& home, std::size_t agent) {
  return io::utf8_text(home.trel / "vornery" / soak::agent_name(agent) / "spool.db").size();
}

TEST_F(SoakHome, OfLongPathsHasSpoolsOfTheLongestPathSqliteOpens) {
  soak::Home shallow = soak::make_home(2, true);
  soak::Home deep = soak::make_home(2, true, false, true);
  std::optional<std::size_t> longest = soak::longest_spool_path();
  for (std::size_t agent = 0; agent < 2; ++agent) {
    EXPECT_EQ(spool_path_length(deep, agent), longest.value_or(spool_path_length(shallow, agent)));
  }
  // hook_soak's own writes reach it too, by the folder the link points at.
  soak::seed_row(deep, for_agent(soak::OperationKind::seed_row, 1));
  EXPECT_EQ(soak::spool_rows(deep)[1].size(), 1u);
}

// Each agent's record is one JSON object of its size, naming its session, whenever hook_soak
// registers it: at the start, and when a session moves.
TEST_F(SoakHome, OfLongRecordsPadsEveryRecordToItsSize) {
  soak::Home home = soak::make_home(3, true, false, false, true);
  auto expect_record = [&](std::size_t agent, std::size_t session) {
    std::filesystem::path record = home.perches[agent] / "info.json";
    EXPECT_EQ(std::filesystem::file_size(record), soak::record_sizes[agent]) << agent;
    std::string text = fixture::read_text_file(record);
    EXPECT_NE(text.find("\"session_id\":\"" + soak::session_id(session) + "\""), std::string::npos)
        << agent;
    EXPECT_EQ(text.back(), '}');
  };
  for (std::size_t agent = 0; agent < 3; ++agent) expect_record(agent, agent);
  soak::Operation move = for_agent(soak::OperationKind::move_session, 2);
  move.session = 0;
  soak::move_session(home, move);
  expect_record(2, 0);
  expect_record(0, 2);
  // Without long records, as the harness writes them.
  soak::Home plain = soak::make_home(1, true);
  EXPECT_LT(std::filesystem::file_size(plain.perches[0] / "info.json"), 4095u);
}

TEST_F(SoakHome, LeavesASpoolAsAnotherProgramLeavesIt) {
  soak::Home home = soak::make_home(2, true, true);
  const std::filesystem::path spool = home.perches[0] / "spool.db";
  soak::Operation afresh = for_agent(soak::OperationKind::register_afresh, 0);
  afresh.left_spool = soak::Operation::LeftSpool::empty_file;
  soak::register_afresh(home, afresh);
  EXPECT_EQ(std::filesystem::file_size(spool), 0u);
  afresh.left_spool = soak::Operation::LeftSpool::no_table;
  soak::register_afresh(home, afresh);
  EXPECT_GT(std::filesystem::file_size(spool), 0u);
  EXPECT_TRUE(soak::spool_rows(home)[0].empty());
  // Inserts fail while the trigger stands, and only then.
  soak::refuse_inserts(home, 0);
  {
    spool::SpoolConnection connection = spool::open_spool(spool);
    EXPECT_THROW(spool::insert_message(connection, "friend", "msg000002", 0, 0),
                 harness::CaseFailure);
  }
  soak::accept_inserts(home, 0);
  soak::seed_row(home, for_agent(soak::OperationKind::seed_row, 0));
  EXPECT_EQ(soak::spool_rows(home)[0].size(), 1u);
  EXPECT_TRUE(soak::observe(home).open_to_others.empty());
}

TEST_F(SoakHome, LeavesASessionCacheTornOrBlocked) {
  soak::Home home = soak::make_home(1, false);
  const std::filesystem::path cache = home.trel / "vornery" / ".session-cache";
  soak::tear_session_cache(home, for_agent(soak::OperationKind::tear_session_cache, 0));
  EXPECT_EQ(soak::observe(home).session_cache, "{\"soak-session-00\":\"soak-a");
  fixture::write_file(cache, "{\"soak-session-00\":\"soak-agent-00\"}");
  soak::tear_session_cache(home, for_agent(soak::OperationKind::tear_session_cache, 0));
  EXPECT_EQ(soak::observe(home).session_cache, "{\"soak-session-00");
  soak::block_session_cache(home);
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  soak::unblock_session_cache(home);
  EXPECT_FALSE(std::filesystem::exists(cache));
}

// A run beside may remove a file that hook_soak has just written (a hook-check takes
// .has-messages away): making that file private is then nothing to do, never hook_soak's failure.
TEST_F(SoakHome, MakingAFileThatIsGonePrivateIsNoFailure) {
  std::filesystem::path gone = temporary_.path() / ".has-messages";
  EXPECT_NO_THROW(soak::make_private(gone));
}

}  // namespace
