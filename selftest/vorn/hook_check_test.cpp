// hook-check as the host runs it before a prompt: what it shows, what it marks delivered and
// which markers it clears.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>

#include "selftest/support/files.h"
#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

constexpr const char* kAgent = "check-agent";
constexpr const char* kSession = "check-session";

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The additionalContext of a hook output, after checking the envelope around it.
std::string shown_context(const std::string& out) {
  const auto output = nlohmann::json::parse(out);
  EXPECT_EQ(output["hookSpecificOutput"]["hookEventName"], "UserPromptSubmit");
  return output["hookSpecificOutput"]["additionalContext"].get<std::string>();
}

struct NothingPendingCase {
  const char* name;
  std::function<void(const std::filesystem::path& perch)> prepare;
};
void PrintTo(const NothingPendingCase& test_case, std::ostream* out) { *out << test_case.name; }

class HookCheckNothingPending : public testing::TestWithParam<NothingPendingCase> {};

TEST_P(HookCheckNothingPending, PrintsNothingAndClearsBothMarkers) {
  ScratchHome home;
  const auto perch = home.register_agent(kAgent, kSession);
  GetParam().prepare(perch);
  const bool had_spool = std::filesystem::exists(perch / "spool.db");
  write_file(perch / ".has-messages", "");
  write_file(perch / ".idle-ready", "");

  const ChildResult result = home.run_hook("hook-check", kSession);

  EXPECT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_FALSE(std::filesystem::exists(perch / ".has-messages"));
  EXPECT_FALSE(std::filesystem::exists(perch / ".idle-ready"));
  EXPECT_EQ(std::filesystem::exists(perch / "spool.db"), had_spool) << "spool created or removed";
}

INSTANTIATE_TEST_SUITE_P(
    States, HookCheckNothingPending,
    testing::Values(
        NothingPendingCase{"NoSpool", [](const std::filesystem::path&) {}},
        NothingPendingCase{
            "EmptySpool",
            [](const std::filesystem::path& perch) { seed_spool(perch / "spool.db", {}); }},
        NothingPendingCase{"OnlyDeliveredRows",
                           [](const std::filesystem::path& perch) {
                             seed_spool(perch / "spool.db", {{"friend", "old news", 0, 0, 1}});
                           }},
        NothingPendingCase{"OnlyExpiredRows",
                           [](const std::filesystem::path& perch) {
                             seed_spool(perch / "spool.db", {{"friend", "stale", 1000, 10, 0}});
                           }}),
    [](const testing::TestParamInfo<NothingPendingCase>& info) { return info.param.name; });

TEST(HookCheck, ShowsWaitingMessageOnceKeepsRowAsDeliveredAndClearsMarkers) {
  ScratchHome home;
  const auto perch = home.register_agent(kAgent, kSession);
  seed_spool(perch / "spool.db", {{"friend", "Hello from integration test", 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  write_file(perch / ".idle-ready", "");

  const ChildResult first = home.run_hook("hook-check", kSession);

  EXPECT_EQ(first.exit_status, 0) << first.stderr_bytes;
  EXPECT_NE(first.stdout_bytes.find("hookSpecificOutput"), std::string::npos) << first.stdout_bytes;
  EXPECT_EQ(shown_context(first.stdout_bytes),
            "<vorn_messages>\n<message from=\"friend\">Hello from integration test</message>\n"
            "</vorn_messages>");
  EXPECT_FALSE(std::filesystem::exists(perch / ".has-messages"));
  EXPECT_FALSE(std::filesystem::exists(perch / ".idle-ready"));
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].delivered, 1);

  const ChildResult second = home.run_hook("hook-check", kSession);
  EXPECT_EQ(second.exit_status, 0) << second.stderr_bytes;
  EXPECT_EQ(second.stdout_bytes, "") << "a delivered message was shown again";
}

// Which rows count as waiting: a ttl of 0 never expires, whatever created_at says; a positive
// ttl expires that many seconds after created_at. Rows are shown in the order they arrived.
TEST(HookCheck, ShowsUnexpiredRowsInOrderAndMarksOnlyThose) {
  struct Row {
    const char* body;
    std::int64_t created_at;
    std::int64_t ttl_seconds;
    bool shown;
  };
  const std::vector<Row> table = {
      {"epoch, no ttl", 0, 0, true},
      {"recent, long ttl", now() - 5, 3600, true},
      {"expired long ago", now() - 100, 10, false},
      {"epoch with ttl", 0, 5, false},
      {"future, no ttl", now() + 1000, 0, true},
  };
  ScratchHome home;
  const auto perch = home.register_agent(kAgent, kSession);
  std::vector<SpoolRow> seeded;
  for (const Row& row : table)
    seeded.push_back({"friend", row.body, row.created_at, row.ttl_seconds, 0});
  seed_spool(perch / "spool.db", seeded);

  const ChildResult result = home.run_hook("hook-check", kSession);

  ASSERT_EQ(result.exit_status, 0) << result.stderr_bytes;
  const std::string context = shown_context(result.stdout_bytes);
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), table.size());
  std::size_t previous_position = 0;
  for (std::size_t index = 0; index < table.size(); ++index) {
    SCOPED_TRACE(table[index].body);
    const std::size_t position = context.find(table[index].body);
    EXPECT_EQ(position != std::string::npos, table[index].shown) << context;
    EXPECT_EQ(rows[index].delivered, table[index].shown ? 1 : 0);
    if (table[index].shown && position != std::string::npos) {
      EXPECT_GT(position, previous_position) << "shown out of order: " << context;
      previous_position = position;
    }
  }
}

TEST(HookCheck, EscapesSenderAndBodyForXml) {
  ScratchHome home;
  const auto perch = home.register_agent(kAgent, kSession);
  seed_spool(perch / "spool.db", {{"a\"b<c>&'d", "x < y && \"z\" > 'w'", 0, 0, 0}});

  const ChildResult result = home.run_hook("hook-check", kSession);

  ASSERT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(shown_context(result.stdout_bytes),
            "<vorn_messages>\n"
            "<message from=\"a&quot;b&lt;c&gt;&amp;&apos;d\">"
            "x &lt; y &amp;&amp; &quot;z&quot; &gt; &apos;w&apos;</message>\n"
            "</vorn_messages>");
}

TEST(HookCheck, OutputThatCannotBeWrittenLeavesMessagesWaiting) {
  ScratchHome home;
  const auto perch = home.register_agent(kAgent, kSession);
  seed_spool(perch / "spool.db", {{"friend", "nobody saw this", 0, 0, 0}});
  write_file(perch / ".has-messages", "");

  const ChildResult result = home.run_hook("hook-check", kSession, /*output_closed=*/true);

  EXPECT_EQ(result.exit_status, 0) << "a hook must never block the host";
  EXPECT_TRUE(result.stderr_bytes.starts_with("vorn: hook-check: ")) << result.stderr_bytes;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0) << "marked without being shown";
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
}

TEST(HookCheck, UnreadableSpoolIsReportedAndKeepsPendingMarker) {
  ScratchHome home;
  const auto perch = home.register_agent(kAgent, kSession);
  write_file(perch / "spool.db", "this is not a database, but something put it here");
  write_file(perch / ".has-messages", "");
  write_file(perch / ".idle-ready", "");

  const ChildResult result = home.run_hook("hook-check", kSession);

  EXPECT_EQ(result.exit_status, 0) << "a hook must never block the host";
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(result.stderr_bytes.starts_with("vorn: hook-check: ")) << result.stderr_bytes;
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"))
      << "the messages may still be waiting";
  EXPECT_FALSE(std::filesystem::exists(perch / ".idle-ready")) << "the agent is busy all the same";
}

TEST(HookCheck, UnknownSessionIsNotedAndTouchesNothing) {
  ScratchHome home;
  const auto perch = home.register_agent(kAgent, kSession);
  seed_spool(perch / "spool.db", {{"friend", "not for strangers", 0, 0, 0}});
  write_file(perch / ".idle-ready", "");

  const ChildResult result = home.run_hook("hook-check", "some-other-session");

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_NE(result.stderr_bytes.find("some-other-session"), std::string::npos)
      << result.stderr_bytes;
  EXPECT_TRUE(std::filesystem::exists(perch / ".idle-ready"));
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0);
}

}  // namespace
}  // namespace selftest::vorn
