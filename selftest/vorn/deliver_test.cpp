// deliver: what it refuses, what it stores and that concurrent senders lose nothing.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "scratch_home.h"
#include "spool_rows.h"

namespace vorn_test {
namespace {

struct RefusalCase {
  const char* name;
  std::string recipient;
  std::string sender = "sender";
};
void PrintTo(const RefusalCase& test_case, std::ostream* out) { *out << test_case.name; }

class DeliverRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(DeliverRefusal, ExitsOneWithMessageAndStoresNothing) {
  ScratchHome home;
  home.register_agent("real-agent", "real-session");
  // "a" exists as a directory so that "a/b" would reach a real place if it were followed.
  std::filesystem::create_directories(home.vornery() / "a" / "b");

  const VornResult result = home.deliver(GetParam().recipient, GetParam().sender, "body");

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("vorn: deliver: ")) << result.err;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    EXPECT_NE(entry.path().filename(), "spool.db") << entry.path();
    EXPECT_NE(entry.path().filename(), ".has-messages") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Recipients, DeliverRefusal,
                         testing::Values(RefusalCase{"Empty", ""}, RefusalCase{"Dot", "."},
                                         RefusalCase{"DotDot", ".."}, RefusalCase{"Slash", "a/b"},
                                         RefusalCase{"Backslash", "a\\b"},
                                         RefusalCase{"Traversal", "../vornery/real-agent"},
                                         RefusalCase{"NoPerch", "no-such-agent"},
                                         RefusalCase{"EmptySender", "real-agent", ""}),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return info.param.name;
                         });

TEST(Deliver, StoresBodyBytesThenMarksAndCheckShowsIt) {
  ScratchHome home;
  const auto perch = home.register_agent("chain-agent", "test-session-chain-007");

  const VornResult delivered = home.deliver("chain-agent", "test-sender", "Chain test message\n");

  ASSERT_EQ(delivered.exit_code, 0) << delivered.err;
  EXPECT_EQ(delivered.out, "");
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].from_id, "test-sender");
  EXPECT_EQ(rows[0].body, "Chain test message\n");
  EXPECT_EQ(rows[0].ttl_seconds, 0);
  EXPECT_EQ(rows[0].delivered, 0);

  const VornResult check = home.run_hook("hook-check", "test-session-chain-007");
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_NE(check.out.find("Chain test message"), std::string::npos) << check.out;
  EXPECT_FALSE(std::filesystem::exists(perch / ".has-messages"));

  const VornResult idle = home.run_hook("hook-idle", "test-session-chain-007");
  EXPECT_EQ(idle.exit_code, 0) << idle.err;
  EXPECT_EQ(idle.out, "");
}

TEST(Deliver, KeepsBytesThatAreNotTextAndCheckStillPrintsValidJson) {
  ScratchHome home;
  const auto perch = home.register_agent("bytes-agent", "bytes-session");
  const std::string body("caf\xc3\xa9 \xff\xfe and a NUL \0 inside", 27);

  ASSERT_EQ(home.deliver("bytes-agent", "sender", body).exit_code, 0);

  EXPECT_EQ(read_spool(perch / "spool.db")[0].body, body);
  const VornResult check = home.run_hook("hook-check", "bytes-session");
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_NE(check.out.find("caf\xc3\xa9"), std::string::npos) << check.out;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
}

TEST(Deliver, AppendsToSpoolCreatedByOthers) {
  ScratchHome home;
  const auto perch = home.register_agent("busy-agent", "busy-session");
  seed_spool(perch / "spool.db", {{"friend", "first", 0, 0, 1}});

  ASSERT_EQ(home.deliver("busy-agent", "sender", "second").exit_code, 0);

  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].body, "second");
}

TEST(Deliver, ConcurrentSendersLoseNothing) {
  constexpr int sender_count = 8;
  constexpr int messages_per_sender = 25;
  ScratchHome home;
  const auto perch = home.register_agent("popular-agent", "popular-session");

  std::vector<std::vector<VornResult>> results(sender_count);
  std::vector<std::thread> senders;
  for (int sender = 0; sender < sender_count; ++sender) {
    senders.emplace_back([&home, &results, sender] {
      for (int message = 0; message < messages_per_sender; ++message) {
        results[sender].push_back(home.deliver(
            "popular-agent", "sender-" + std::to_string(sender),
            "message " + std::to_string(message) + " of sender " + std::to_string(sender)));
      }
    });
  }
  for (std::thread& thread : senders) thread.join();

  for (const auto& of_sender : results) {
    for (const VornResult& result : of_sender) EXPECT_EQ(result.exit_code, 0) << result.err;
  }
  std::set<std::string> bodies;
  for (const SpoolRow& row : read_spool(perch / "spool.db")) bodies.insert(row.body);
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(sender_count * messages_per_sender));
}

}  // namespace
}  // namespace vorn_test
