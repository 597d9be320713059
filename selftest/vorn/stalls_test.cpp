// Nothing stalls an agent's inbox and nothing holds a hook up (issue 43), on every platform: a
// folder at the spool's journal is refused by name, an output goes whole through a non-blocking
// pipe, a payload is never waited for when the session is known (nor for ever when it is not), a
// spool switched to WAL mode keeps the marker's promise, and a name with a bidirectional control
// is shown back escaped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "selftest/support/files.h"
#include "selftest/vorn/paused_check.h"
#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

constexpr const char* agent = "stall-agent";
constexpr const char* session = "stall-session";

using Clock = std::chrono::steady_clock;

// How long a run took, with its result.
struct TimedRun {
  ChildResult result;
  Clock::duration took;
};
TimedRun timed(const std::function<ChildResult()>& run) {
  const auto start = Clock::now();
  ChildResult result = run();
  return {std::move(result), Clock::now() - start};
}

// A journal left where SQLite looks for one is a folder: every subcommand says so by name,
// instead of "unable to open database file", and what waited still waits with its marker.
TEST(JournalFolder, IsRefusedByNameAndNothingIsLost) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(perch / "spool.db", {{"friend", "waits behind the folder", 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  std::filesystem::create_directory(perch / "spool.db-journal");
  const std::string said = "spool.db-journal: it is a folder, not a regular file";

  const ChildResult delivered = home.deliver(agent, "sender", "not stored");
  const ChildResult checked = home.run_hook("hook-check", session);
  const ChildResult idle = home.run_hook("hook-idle", session);

  EXPECT_EQ(delivered.exit_status, 1);
  EXPECT_NE(delivered.stderr_bytes.find(said), std::string::npos) << delivered.stderr_bytes;
  EXPECT_NE(delivered.stderr_bytes.find("not delivered"), std::string::npos)
      << delivered.stderr_bytes;
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.stdout_bytes, "");
  EXPECT_NE(checked.stderr_bytes.find(said), std::string::npos) << checked.stderr_bytes;
  EXPECT_EQ(idle.exit_status, 0) << idle.stderr_bytes;
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
  std::filesystem::remove(perch / "spool.db-journal");
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].delivered, 0);
}

// A host whose pipe is in non-blocking mode gets the whole output, however much more it is than
// the pipe holds, and the rows are marked once: an output of more bodies than a check writes
// under the lock (100 of 1 KiB), and one body of markup that grows fourfold (20 KiB of '<').
struct NonBlockingCase {
  const char* name;
  std::vector<SpoolRow> rows;
};
void PrintTo(const NonBlockingCase& test_case, std::ostream* out) { *out << test_case.name; }

class NonBlockingOutput : public testing::TestWithParam<NonBlockingCase> {};

TEST_P(NonBlockingOutput, ArrivesWholeAndIsMarkedOnce) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(perch / "spool.db", GetParam().rows);
  write_file(perch / ".has-messages", "");
  ChildOptions options = home.hook_options("hook-check", session);
  options.stdout_nonblocking = true;

  const ChildResult first = home.run(options);
  const ChildResult second = home.run(options);

  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.stderr_bytes, "");
  const auto output = nlohmann::json::parse(first.stdout_bytes, nullptr, false);
  ASSERT_FALSE(output.is_discarded()) << first.stdout_bytes.size() << " bytes, cut";
  const std::string context = output["hookSpecificOutput"]["additionalContext"];
  std::size_t shown = 0;
  for (std::size_t at = context.find("<message "); at != std::string::npos;
       at = context.find("<message ", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, GetParam().rows.size());
  EXPECT_EQ(second.stdout_bytes, "") << "shown twice";
  for (const SpoolRow& row : read_spool(perch / "spool.db")) EXPECT_EQ(row.delivered, 1);
  EXPECT_FALSE(std::filesystem::exists(perch / ".has-messages"));
}

std::vector<SpoolRow> kibibyte_bodies(std::size_t count) {
  std::vector<SpoolRow> rows;
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back({"friend", std::string(1024, 'x'), 0, 0, 0});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, NonBlockingOutput,
    testing::Values(NonBlockingCase{"HundredKibibyteBodies", kibibyte_bodies(100)},
                    NonBlockingCase{"MarkupBody",
                                    {{"friend", std::string(20 << 10, '<'), 0, 0, 0}}}),
    [](const testing::TestParamInfo<NonBlockingCase>& info) { return info.param.name; });

// A host that keeps its end of the payload's pipe open after writing it (here for 20 s) holds no
// hook up: with the session in VORN_SESSION_ID the payload is not waited for, and without it a
// whole JSON payload is enough.
struct HeldInputCase {
  const char* name;
  bool session_variable;
};
void PrintTo(const HeldInputCase& test_case, std::ostream* out) { *out << test_case.name; }

class HeldPayloadPipe : public testing::TestWithParam<HeldInputCase> {};

constexpr std::chrono::seconds held_for{20};

TEST_P(HeldPayloadPipe, HoldsNoHookUp) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(perch / "spool.db", {{"friend", "shown at once", 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  for (const char* subcommand : {"hook-check", "hook-idle"}) {
    ChildOptions options = home.hook_options(subcommand, session);
    options.hold_input_open = held_for;
    if (!GetParam().session_variable) options.environment = {{"VORN_SESSION_ID", std::nullopt}};

    const TimedRun run = timed([&] { return home.run(options); });

    EXPECT_EQ(run.result.exit_status, 0) << subcommand;
    EXPECT_EQ(run.result.stderr_bytes, "") << subcommand;
    EXPECT_LT(run.took, std::chrono::seconds(5)) << subcommand << " waited for the payload's end";
  }
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
  EXPECT_TRUE(std::filesystem::exists(perch / ".idle-ready"));
}

INSTANTIATE_TEST_SUITE_P(Sessions, HeldPayloadPipe,
                         testing::Values(HeldInputCase{"SessionVariable", true},
                                         HeldInputCase{"PayloadOnly", false}),
                         [](const testing::TestParamInfo<HeldInputCase>& info) {
                           return info.param.name;
                         });

// Without VORN_SESSION_ID, a payload that never ends (a part of one, the pipe held open) is
// waited for a bounded time: a diagnostic, exit 0, nothing shown and nothing lost.
TEST(HeldPayloadPipe, PayloadThatNeverEndsIsGivenUpOn) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(perch / "spool.db", {{"friend", "waits for a payload that ends", 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  const TimedRun run = timed([&] {
    return home.run({.arguments = {"hook-check"},
                     .environment = {{"VORN_SESSION_ID", std::nullopt}},
                     .input = "{\"session_id\":",
                     .hold_input_open = held_for});
  });

  EXPECT_EQ(run.result.exit_status, 0);
  EXPECT_EQ(run.result.stdout_bytes, "");
  EXPECT_NE(run.result.stderr_bytes.find("did not end within 2 s"), std::string::npos)
      << run.result.stderr_bytes;
  EXPECT_LT(run.took, std::chrono::seconds(10));
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0);
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
}

// A spool that another program switched to WAL mode, where a reader does not hold a writer off:
// a delivery made just before the check takes the marker away must still be shown or keep its
// marker, as in rollback mode. vorn switches the spool back.
TEST(WalSpool, DeliveryDuringTheMarkerRemovalKeepsItsMarker) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(perch / "spool.db", {{"friend", "shown by the paused check", 0, 0, 0}});
  ASSERT_EQ(switch_to_wal(perch / "spool.db"), "wal");
  write_file(perch / ".has-messages", "");

  PausedCheck paused(home, session, "hook-check: marked");
  ChildResult delivered;
  std::thread delivering(
      [&] { delivered = home.deliver(agent, "racer", "sent while the check paused"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ChildResult check = paused.resume();
  delivering.join();

  ASSERT_TRUE(paused.reached()) << "hook-check never reached its pause: " << check.stderr_bytes;
  ASSERT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  EXPECT_EQ(check.exit_status, 0) << check.stderr_bytes;
  const SpoolRow row = read_spool(perch / "spool.db").back();
  ASSERT_EQ(row.body, "sent while the check paused");
  const bool shown = check.stdout_bytes.find(row.body) != std::string::npos;
  EXPECT_EQ(row.delivered, shown ? 1 : 0) << "marked and shown must go together";
  if (!shown) {
    EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"))
        << "the message waits but its marker is gone";
  }
  EXPECT_EQ(journal_mode(perch / "spool.db"), "delete");
}

// A name with a bidirectional control is refused, and the refusal shows it escaped as it shows a
// control character: raw, U+202E would reverse the rest of the line on the user's terminal.
TEST(BidirectionalName, IsShownEscapedInTheRefusal) {
  ScratchHome home;
  home.register_agent(agent, session);
  const std::string reversed = "evil\xE2\x80\xAEgnp.exe";
  const std::string isolate = "x\xE2\x81\xA6y\xD8\x9Cz";

  const ChildResult to = home.deliver(reversed, "sender", "body");
  const ChildResult from = home.deliver(agent, isolate, "body");

  EXPECT_EQ(to.exit_status, 1);
  EXPECT_NE(to.stderr_bytes.find("\"evil\\u{202e}gnp.exe\""), std::string::npos) << to.stderr_bytes;
  EXPECT_EQ(to.stderr_bytes.find("\xE2\x80\xAE"), std::string::npos) << "shown raw";
  EXPECT_EQ(from.exit_status, 1);
  EXPECT_NE(from.stderr_bytes.find("\"x\\u{2066}y\\u{61c}z\""), std::string::npos)
      << from.stderr_bytes;
}

}  // namespace
}  // namespace selftest::vorn
