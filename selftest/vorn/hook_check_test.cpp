// hook-check as the host runs it before a prompt: what it shows, what it marks delivered and
// which markers it clears.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"
#include "selftest/support/text.h"
#include "selftest/vorn/hook_check_obstruction.h"
#include "selftest/vorn/paused_check.h"
#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures;
// without it the case would appear as raw bytes. It stays outside the unnamed namespace because
// the platform test files link against it.
void PrintTo(const ObstructionCase& test_case, std::ostream* out) { *out << test_case.name; }

// GoogleTest accepts only letters, digits and underscores in this suffix and wants it unique
// within an instantiation, so an ObstructionCase name must keep to that.
std::string obstruction_case_name(const testing::TestParamInfo<ObstructionCase>& info) {
  return info.param.name;
}

// Opening for both reading and writing neither creates a missing file nor empties an existing one;
// with out alone, the probe itself would truncate the spool. A missing file counts as not
// writable.
bool is_writable(const std::filesystem::path& path) {
  return std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).is_open();
}

// Takes the write permissions away, then tries the file, since the mode alone does not tell
// whether this process is held back. The permission change must come before the Obstacle is made,
// and the Obstacle before the probe, so that every return after it gives the owner's write
// permission back.
std::unique_ptr<Obstacle> make_spool_read_only(const std::filesystem::path& spool) {
  using std::filesystem::perms;
  constexpr perms write_permissions = perms::owner_write | perms::group_write | perms::others_write;
  std::filesystem::permissions(spool, write_permissions, std::filesystem::perm_options::remove);
  // The path is captured by value because the Obstacle outlives this call and the caller's path
  // may not.
  auto obstacle = std::make_unique<Obstacle>([spool] {
    std::filesystem::permissions(spool, perms::owner_write, std::filesystem::perm_options::add);
  });
  // Returning nothing here destroys the local Obstacle, which restores the owner's write
  // permission. A caller that falls back to another kind of obstacle therefore starts from a
  // writable mode.
  if (is_writable(spool)) return nullptr;
  return obstacle;
}

namespace {

constexpr const char* check_agent = "check-agent";
constexpr const char* check_session = "check-session";

// Whole seconds since the epoch, the unit in which the tests give created_at and ttl_seconds.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The additionalContext of a hook output, after checking the envelope around it.
std::string shown_context(const std::string& out) {
  // Text that is not JSON makes parse throw, which fails the test. Output that is expected to be
  // empty is therefore compared with "" directly and never passed through here.
  const auto output = nlohmann::json::parse(out);
  EXPECT_EQ(output["hookSpecificOutput"]["hookEventName"], "UserPromptSubmit");
  return output["hookSpecificOutput"]["additionalContext"].get<std::string>();
}

// One state of a perch in which no message waits. prepare runs after the agent is registered and
// before the markers are written, so it decides only what the spool looks like.
struct NothingPendingCase {
  const char* name;
  std::function<void(const std::filesystem::path& perch)> prepare;
};
void PrintTo(const NothingPendingCase& test_case, std::ostream* out) { *out << test_case.name; }

class HookCheckNothingPending : public testing::TestWithParam<NothingPendingCase> {};

// Both markers are put in place although nothing waits, as stale ones would be. The check must
// take them away whatever the state of the spool, and without a word on standard output.
TEST_P(HookCheckNothingPending, PrintsNothingAndClearsBothMarkers) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  GetParam().prepare(perch);
  // Noted before the run so that one comparison serves all the states: for NoSpool it proves that
  // looking creates no file, for the others that an idle spool is not removed.
  const bool had_spool = std::filesystem::exists(perch / "spool.db");
  write_file(perch / ".has-messages", "");
  write_file(perch / ".idle-ready", "");

  const ChildResult result = home.run_hook("hook-check", check_session);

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
        // What a delivery killed between creating the file and creating the table leaves.
        NothingPendingCase{
            "SpoolWithoutTable",
            [](const std::filesystem::path& perch) { write_file(perch / "spool.db", ""); }},
        NothingPendingCase{"OnlyDeliveredRows",
                           [](const std::filesystem::path& perch) {
                             // The fields are sender, body, created_at, ttl_seconds and delivered.
                             // This row never expires, so only its delivered flag of 1 keeps it
                             // from being shown.
                             seed_spool(perch / "spool.db", {{"friend", "old news", 0, 0, 1}});
                           }},
        NothingPendingCase{"OnlyExpiredRows",
                           [](const std::filesystem::path& perch) {
                             // Created at second 1000 with 10 seconds to live, the row expired at
                             // 1010, long before any run of the test. It is still undelivered, so
                             // a check that looked at the delivered flag alone would show it.
                             seed_spool(perch / "spool.db", {{"friend", "stale", 1000, 10, 0}});
                           }}),
    [](const testing::TestParamInfo<NothingPendingCase>& info) { return info.param.name; });

TEST(HookCheck, ShowsWaitingMessageOnceKeepsRowAsDeliveredAndClearsMarkers) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  seed_spool(perch / "spool.db", {{"friend", "Hello from integration test", 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  write_file(perch / ".idle-ready", "");

  const ChildResult first = home.run_hook("hook-check", check_session);

  EXPECT_EQ(first.exit_status, 0) << first.stderr_bytes;
  EXPECT_NE(first.stdout_bytes.find("hookSpecificOutput"), std::string::npos) << first.stdout_bytes;
  EXPECT_EQ(shown_context(first.stdout_bytes),
            "<vorn_messages>\n<message from=\"friend\">Hello from integration test</message>\n"
            "</vorn_messages>");
  EXPECT_FALSE(std::filesystem::exists(perch / ".has-messages"));
  EXPECT_FALSE(std::filesystem::exists(perch / ".idle-ready"));
  // The row must still be there after it was shown: delivery is recorded by setting its flag, not
  // by deleting it.
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].delivered, 1);

  // Nothing changes between the two runs except what the first one recorded, so the empty output
  // can only come from the delivered flag.
  const ChildResult second = home.run_hook("hook-check", check_session);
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
  // With t as the current time, the second row lives until t + 3595, the third ended at t - 90 and
  // the fourth at second 5. The first and last have a ttl of 0 and are shown, even though one was
  // created at 0 and the other lies 1000 seconds ahead.
  const std::vector<Row> table = {
      {"epoch, no ttl", 0, 0, true},
      {"recent, long ttl", now() - 5, 3600, true},
      {"expired long ago", now() - 100, 10, false},
      {"epoch with ttl", 0, 5, false},
      {"future, no ttl", now() + 1000, 0, true},
  };
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  std::vector<SpoolRow> seeded;
  for (const Row& row : table)
    seeded.push_back({"friend", row.body, row.created_at, row.ttl_seconds, 0});
  seed_spool(perch / "spool.db", seeded);

  const ChildResult result = home.run_hook("hook-check", check_session);

  ASSERT_EQ(result.exit_status, 0) << result.stderr_bytes;
  const std::string context = shown_context(result.stdout_bytes);
  const auto rows = read_spool(perch / "spool.db");
  // The loop below indexes both lists with one counter, so a different count has to end the test
  // here. It relies on read_spool returning the rows in the order they were seeded.
  ASSERT_EQ(rows.size(), table.size());
  // Starting at 0 works for the first shown row too, because the opening vorn_messages tag puts
  // every body at a position above 0.
  std::size_t previous_position = 0;
  for (std::size_t index = 0; index < table.size(); ++index) {
    SCOPED_TRACE(table[index].body);
    const std::size_t position = context.find(table[index].body);
    EXPECT_EQ(position != std::string::npos, table[index].shown) << context;
    EXPECT_EQ(rows[index].delivered, table[index].shown ? 1 : 0);
    // A body that was not found has already failed above. Keeping its npos out of
    // previous_position stops that one failure from making every later row look out of order.
    if (table[index].shown && position != std::string::npos) {
      EXPECT_GT(position, previous_position) << "shown out of order: " << context;
      previous_position = position;
    }
  }
}

TEST(HookCheck, EscapesSenderAndBodyForXml) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  // Sender and body each hold all five characters that XML reserves, since one lands in an
  // attribute and the other in element text. The ampersand has to be replaced first or in the same
  // pass: done after the others, < would become &lt; and then &amp;lt;.
  seed_spool(perch / "spool.db", {{"a\"b<c>&'d", "x < y && \"z\" > 'w'", 0, 0, 0}});

  const ChildResult result = home.run_hook("hook-check", check_session);

  ASSERT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(shown_context(result.stdout_bytes),
            "<vorn_messages>\n"
            "<message from=\"a&quot;b&lt;c&gt;&amp;&apos;d\">"
            "x &lt; y &amp;&amp; &quot;z&quot; &gt; &apos;w&apos;</message>\n"
            "</vorn_messages>");
}

// Together with HookCheckObstructed this fixes the order inside hook-check: it must find out that
// it can record before it prints, and it may mark a row only once the print has succeeded.
TEST(HookCheck, OutputThatCannotBeWrittenLeavesMessagesWaiting) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  seed_spool(perch / "spool.db", {{"friend", "nobody saw this", 0, 0, 0}});
  write_file(perch / ".has-messages", "");

  const ChildResult result = home.run_hook("hook-check", check_session, /*output_closed=*/true);

  EXPECT_EQ(result.exit_status, 0) << "a hook must never block the host";
  // Only the prefix is compared, because the rest of the line may carry the system's own words for
  // the failed write.
  EXPECT_TRUE(result.stderr_bytes.starts_with("vorn: hook-check: ")) << result.stderr_bytes;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0) << "marked without being shown";
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
}

// The two markers part ways on failure. .has-messages speaks of the spool, whose content is
// unknown here, so it stays; .idle-ready speaks of the agent, which is at work on a prompt whether
// or not the spool can be read.
TEST(HookCheck, UnreadableSpoolIsReportedAndKeepsPendingMarker) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  // The content must not be empty: an empty spool file counts as one without a table, which
  // HookCheckNothingPending expects to pass without complaint.
  write_file(perch / "spool.db", "this is not a database, but something put it here");
  write_file(perch / ".has-messages", "");
  write_file(perch / ".idle-ready", "");

  const ChildResult result = home.run_hook("hook-check", check_session);

  EXPECT_EQ(result.exit_status, 0) << "a hook must never block the host";
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_TRUE(result.stderr_bytes.starts_with("vorn: hook-check: ")) << result.stderr_bytes;
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"))
      << "the messages may still be waiting";
  EXPECT_FALSE(std::filesystem::exists(perch / ".idle-ready")) << "the agent is busy all the same";
}

// The registered agent has a waiting row and an idle marker, so a check that fell back to some
// known perch instead of giving up would show the row, mark it or clear the marker, and each of
// these is looked at.
TEST(HookCheck, UnknownSessionIsNotedAndTouchesNothing) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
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

constexpr const char* obstructed_body = "shown once, and only once";

TEST_P(HookCheckObstructed, PrintsNothingKeepsMessageWaitingThenShowsItOnce) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  seed_spool(perch / "spool.db", {{"friend", obstructed_body, 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  {
    // The Obstacle lives only as long as this block. It has to be gone before the spool is read
    // and the second check runs, or those would meet the same obstacle. GTEST_SKIP returns from
    // the whole test, so nothing after the block runs for a case that cannot be set up.
    const std::unique_ptr<Obstacle> obstacle = GetParam().obstruct(perch);
    if (!obstacle) GTEST_SKIP() << "this obstacle cannot be made here";

    // An empty std::function converts to false, so a case without a run of its own gets the host's
    // plain call.
    const ChildResult obstructed = GetParam().run ? GetParam().run(home, check_session)
                                                  : home.run_hook("hook-check", check_session);

    EXPECT_EQ(obstructed.exit_status, 0) << "a hook must never block the host";
    EXPECT_EQ(obstructed.stdout_bytes, "") << "shown although it could not be marked";
    EXPECT_TRUE(obstructed.stderr_bytes.starts_with("vorn: hook-check: "))
        << obstructed.stderr_bytes;
    // A case that sets no reason passes here whatever the text says, since a search for an empty
    // view succeeds at position 0. Such cases are held to the prefix above only.
    EXPECT_NE(obstructed.stderr_bytes.find(GetParam().reason), std::string::npos)
        << obstructed.stderr_bytes;
  }
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0);
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"))
      << "the marker is gone while the message waits";

  const ChildResult freed = home.run_hook("hook-check", check_session);

  EXPECT_NE(freed.stdout_bytes.find(obstructed_body), std::string::npos) << freed.stderr_bytes;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
}

// This is searched for word for word in standard error, so a change to how long vorn waits, or to
// how it says so, has to be made here as well.
constexpr std::string_view held_lock_reason =
    "another process held it locked for longer than vorn waits (5 s)";

// A reader of the spool in another process holds its shared lock for longer than vorn waits; a
// writer in another process holds the exclusive lock of its commit as long.
INSTANTIATE_TEST_SUITE_P(
    EveryPlatform, HookCheckObstructed,
    testing::Values(ObstructionCase{"HeldReadLock",
                                    [](const std::filesystem::path& perch) {
                                      // std::function needs a callable that can be copied, which a
                                      // shared_ptr capture allows whatever the lock type permits.
                                      // The removal itself does nothing: the lock goes with the
                                      // last reference, when the Obstacle destroys the function it
                                      // holds.
                                      auto lock = std::make_shared<ReadLock>(perch / "spool.db");
                                      return std::make_unique<Obstacle>([lock] {});
                                    },
                                    {},
                                    held_lock_reason},
                    ObstructionCase{"HeldExclusiveLock",
                                    [](const std::filesystem::path& perch) {
                                      // A shared lock still lets others read the spool and stops
                                      // only their writes, while an exclusive lock keeps readers
                                      // out too. The check must end the same way in both cases, so
                                      // both are tried.
                                      auto lock =
                                          std::make_shared<ExclusiveLock>(perch / "spool.db");
                                      return std::make_unique<Obstacle>([lock] {});
                                    },
                                    {},
                                    held_lock_reason}),
    obstruction_case_name);

// A delivery made while hook-check stands at a point of its run: after its look for the spool,
// or after its marks, just before it takes the pending marker away. The delivery may end during
// the pause or only after it (a check holds the spool's read lock over the marker's removal);
// either way, afterwards the message has either been shown and marked, or waits with its marker
// in place: a waiting message without a marker is lost to a host that trusts it.
struct MarkerRaceCase {
  const char* name;
  std::vector<SpoolRow> spool_before;  // no spool at all when empty
  // The name must match a pause in the paused build exactly. With a misspelt one the child runs
  // straight through, reached() is false and the test fails instead of passing without a race.
  const char* pause_at = "hook-check: looked for the spool";
};
void PrintTo(const MarkerRaceCase& test_case, std::ostream* out) { *out << test_case.name; }

class HookCheckMarkerRace : public testing::TestWithParam<MarkerRaceCase> {};

TEST_P(HookCheckMarkerRace, DeliveryDuringCheckIsShownOrKeepsItsMarker) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  if (!GetParam().spool_before.empty()) seed_spool(perch / "spool.db", GetParam().spool_before);
  write_file(perch / ".has-messages", "");

  PausedCheck paused(home, check_session, GetParam().pause_at);
  ChildResult delivered;
  std::thread delivering(
      [&] { delivered = home.deliver(check_agent, "racer", "sent while the check paused"); });
  // Time for the delivery to end, or to be waiting for the lock when the check goes on.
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
}

// In AfterTheMarks the seeded row is already dealt with when the delivery lands. A check that then
// removed the marker without regard to new rows would leave the racer's message waiting
// unannounced.
INSTANTIATE_TEST_SUITE_P(
    Spools, HookCheckMarkerRace,
    testing::Values(MarkerRaceCase{"NoSpoolYet", {}},
                    MarkerRaceCase{"SpoolWithShownRow", {{"friend", "old news", 0, 0, 1}}},
                    MarkerRaceCase{"AfterTheMarks",
                                   {{"friend", "shown by the paused check", 0, 0, 0}},
                                   "hook-check: marked"}),
    [](const testing::TestParamInfo<MarkerRaceCase>& info) { return info.param.name; });

// A host that is slow to read hook-check's output holds up no delivery. Each spool makes more
// output than a pipe holds: 100 messages of 1 KB, more bodies than a check tries to write while
// it holds the spool's lock; or one body of markup that grows fourfold when shown, which a check
// starts to write at once and finishes unlocked. A host that reads nothing yet keeps the check
// waiting in its print; the pause holds it there for certain. A delivery to the same agent
// meanwhile is stored at once, and waits with its marker for the next check, which shows it.
struct SlowHostCase {
  const char* name;
  std::size_t count;     // messages waiting
  std::size_t length;    // of each body
  char character;        // that fills each body
  const char* shown_as;  // each character, as the output shows it
};
void PrintTo(const SlowHostCase& test_case, std::ostream* out) { *out << test_case.name; }

class HookCheckSlowHost : public testing::TestWithParam<SlowHostCase> {};

TEST_P(HookCheckSlowHost, DeliveryGoesThroughWhileTheCheckPrints) {
  const SlowHostCase& spool = GetParam();
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  std::vector<SpoolRow> rows;
  std::vector<std::string> shown_bodies;
  for (std::size_t index = 0; index < spool.count; ++index) {
    const std::string number = "message " + std::to_string(index);
    rows.push_back({"friend", number + std::string(spool.length, spool.character), 0, 0, 0});
    shown_bodies.push_back(number + repeated(spool.shown_as, spool.length));
  }
  seed_spool(perch / "spool.db", rows);
  write_file(perch / ".has-messages", "");

  PausedCheck paused(home, check_session, "hook-check: waiting for the host");
  const ChildResult delivered = home.deliver(check_agent, "bystander", "sent during the print");
  const ChildResult check = paused.resume();

  ASSERT_TRUE(paused.reached()) << "hook-check never waited for its host: " << check.stderr_bytes;
  EXPECT_EQ(delivered.exit_status, 0) << delivered.stderr_bytes;
  ASSERT_EQ(check.exit_status, 0) << check.stderr_bytes;
  const std::string context = shown_context(check.stdout_bytes);
  for (std::size_t index = 0; index < spool.count; ++index) {
    EXPECT_NE(context.find(shown_bodies[index]), std::string::npos) << "message " << index;
  }
  EXPECT_EQ(context.find("sent during the print"), std::string::npos);
  const auto after = read_spool(perch / "spool.db");
  ASSERT_EQ(after.size(), spool.count + 1);
  for (std::size_t index = 0; index < spool.count; ++index) {
    ASSERT_EQ(after[index].delivered, 1) << "message " << index;
  }
  EXPECT_EQ(after.back().delivered, 0) << "marked although the check never showed it";
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));

  const ChildResult next = home.run_hook("hook-check", check_session);
  EXPECT_EQ(shown_context(next.stdout_bytes),
            "<vorn_messages>\n<message from=\"bystander\">sent during the print</message>\n"
            "</vorn_messages>");
}

INSTANTIATE_TEST_SUITE_P(Spools, HookCheckSlowHost,
                         testing::Values(SlowHostCase{"ManyMessages", 100, 1000, '.', "."},
                                         SlowHostCase{"MarkupThatGrows", 1, 20000, '<', "&lt;"}),
                         [](const testing::TestParamInfo<SlowHostCase>& info) {
                           return info.param.name;
                         });

// Two checks of one agent never show the same messages: a check that comes while another prints
// to a host that is slow to read it waits for it a while, then shows nothing, says why and
// leaves the marker; the messages are shown once, by the first. The message is longer than a
// pipe holds, so that the first check waits for the host with no lock of the spool held.
TEST(HookCheck, SecondCheckDuringAPrintShowsNothingTwice) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  const std::string body = "shown by one check only" + std::string(100000, '.');
  seed_spool(perch / "spool.db", {{"friend", body, 0, 0, 0}});
  write_file(perch / ".has-messages", "");

  PausedCheck paused(home, check_session, "hook-check: waiting for the host");
  const ChildResult second = home.run_hook("hook-check", check_session);
  const ChildResult first = paused.resume();

  ASSERT_TRUE(paused.reached()) << "hook-check never reached its print: " << first.stderr_bytes;
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.stdout_bytes, "") << "shown by both checks";
  EXPECT_NE(second.stderr_bytes.find("another hook-check of this agent"), std::string::npos)
      << second.stderr_bytes;
  EXPECT_NE(first.stdout_bytes.find(body), std::string::npos) << first.stderr_bytes;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
}

// A hook-check that the host kills at any point of its run loses neither a message nor its
// marker: whatever still waits afterwards has `.has-messages` beside it, and the next check
// shows it. A message longer than a pipe holds takes the check through its wait for a host that
// does not read, with the lock of the spool let go: of dots, after no write under the lock; of
// markup, after the part of the output that the pipe took at once.
struct KilledCheckCase {
  const char* point;
  std::size_t padding = 0;  // characters added to the message
  char character = '.';
  const char* shown_as = ".";  // the character, as the output shows it
};
void PrintTo(const KilledCheckCase& test_case, std::ostream* out) {
  *out << test_case.point << " (+" << test_case.padding << " of '" << test_case.character << "')";
}

class HookCheckKilled : public testing::TestWithParam<KilledCheckCase> {};

TEST_P(HookCheckKilled, LeavesWhatStillWaitsWithItsMarker) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  const std::string body =
      "survives a killed check" + std::string(GetParam().padding, GetParam().character);
  const std::string shown_body =
      "survives a killed check" + repeated(GetParam().shown_as, GetParam().padding);
  seed_spool(perch / "spool.db", {{"friend", body, 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  ChildOptions options = home.hook_options("hook-check", check_session);
  options.environment.push_back({"VORN_DIE_AT", GetParam().point});

  const ChildResult killed = home.run(options, build_paths::vorn_with_pauses);

  ASSERT_EQ(killed.exit_status, 137)
      << "never reached " << GetParam().point << ": " << killed.stderr_bytes;
  const bool waits = read_spool(perch / "spool.db")[0].delivered == 0;
  if (waits) {
    EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"))
        << "the message waits but its marker is gone";
  }
  const ChildResult next = home.run_hook("hook-check", check_session);
  EXPECT_EQ(next.exit_status, 0) << next.stderr_bytes;
  if (waits) {
    EXPECT_NE(shown_context(next.stdout_bytes).find(shown_body), std::string::npos)
        << next.stderr_bytes;
  }
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
  EXPECT_FALSE(std::filesystem::exists(perch / ".has-messages"));
}

constexpr std::size_t more_than_a_pipe_holds = 100000;
constexpr std::size_t markup_that_grows_past_a_pipe = 20000;

INSTANTIATE_TEST_SUITE_P(
    Points, HookCheckKilled,
    testing::Values(KilledCheckCase{"hook-check: looked for the spool"},
                    KilledCheckCase{"hook-check: printing"}, KilledCheckCase{"hook-check: printed"},
                    KilledCheckCase{"hook-check: marked"},
                    KilledCheckCase{"hook-check: waiting for the host", more_than_a_pipe_holds},
                    KilledCheckCase{"hook-check: printed", more_than_a_pipe_holds},
                    KilledCheckCase{"hook-check: waiting for the host",
                                    markup_that_grows_past_a_pipe, '<', "&lt;"}),
    [](const testing::TestParamInfo<KilledCheckCase>& info) {
      std::string name;
      for (const char* at = info.param.point; *at != '\0'; ++at) {
        if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
      }
      if (info.param.character == '<') name += "Markup";
      if (info.param.padding != 0) name += "LongerThanAPipe";
      return name;
    });

// A text from outside quoted in a diagnostic is cut, and says how much was cut: a session id of
// nearly a megabyte makes a line of a few hundred bytes.
TEST(HookCheck, LongSessionIdIsCutInItsDiagnostic) {
  ScratchHome home;
  home.register_agent(check_agent, check_session);
  const std::string session_id(900000, 's');

  const ChildResult result =
      home.run({.arguments = {"hook-check"},
                .environment = {{"VORN_SESSION_ID", std::nullopt}},
                .input = nlohmann::json({{"session_id", session_id}}).dump()});

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_LT(result.stderr_bytes.size(), 1000u) << result.stderr_bytes.substr(0, 1000);
  const std::string cut = std::string("\"").append(300, 's').append("\" (899700 more bytes cut)");
  EXPECT_NE(result.stderr_bytes.find(cut), std::string::npos)
      << result.stderr_bytes.substr(0, 1000);
}

// Without VORN_SESSION_ID the payload must name the session; when it cannot, the diagnostic
// says what was wrong with it.
struct PayloadCase {
  const char* name;
  // A std::string rather than a literal, because the oversized payload is put together at run
  // time.
  std::string payload;
  const char* diagnostic;
};
void PrintTo(const PayloadCase& test_case, std::ostream* out) { *out << test_case.name; }

class HookCheckPayload : public testing::TestWithParam<PayloadCase> {};

TEST_P(HookCheckPayload, WithoutSessionVariableSaysWhatIsWrong) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  // The waiting row gives a check that guessed at the session something to show or mark by
  // mistake.
  seed_spool(perch / "spool.db", {{"friend", "not for an unknown session", 0, 0, 0}});

  const ChildResult result = home.run({.arguments = {"hook-check"},
                                       .environment = {{"VORN_SESSION_ID", std::nullopt}},
                                       .input = GetParam().payload});

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_NE(result.stderr_bytes.find(GetParam().diagnostic), std::string::npos)
      << result.stderr_bytes;
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0);
}

// The oversized payload is valid JSON and names the registered session, so only its size can be
// the reason to refuse it. Its blanks alone fill 1,048,576 bytes, and the 30 bytes of JSON around
// them take it over the limit.
INSTANTIATE_TEST_SUITE_P(
    Payloads, HookCheckPayload,
    testing::Values(
        PayloadCase{"NotJson", "{\"session_id\": check-session", "the payload is not valid JSON"},
        PayloadCase{"NoSessionId", "{\"hook_event_name\":\"UserPromptSubmit\"}",
                    "the payload names no session_id"},
        PayloadCase{"Empty", "", "there is no payload"},
        PayloadCase{"LargerThanOneMebibyte",
                    "{\"session_id\":\"check-session\"" + std::string(1 << 20, ' ') + "}",
                    "larger than 1 MiB"}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

// With the session in VORN_SESSION_ID the payload is not needed: only what has come of it is read,
// as much as a payload holds, and nothing is said of it.
TEST(HookCheck, LargePayloadIsLeftUnreadWhenTheSessionVariableServes) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  seed_spool(perch / "spool.db", {{"friend", "found by the variable", 0, 0, 0}});
  ChildOptions options = home.hook_options("hook-check", check_session);
  options.input = std::string(3 << 20, ' ');

  const ChildResult result = home.run(options);

  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.stdout_bytes.find("found by the variable"), std::string::npos)
      << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
}

// A long history of shown rows before the waiting ones: what waits is found and marked, and no
// shown row changes.
// A flood reaches the host in pieces: each check shows the oldest messages, at most 100 of them
// and bodies of 1 MiB in all (a longer body alone), and leaves the rest waiting with its marker.
struct FloodCase {
  const char* name;
  // The body sizes of the rows, oldest first; 0 stands for an expired row.
  std::vector<std::size_t> bodies;
  // How many messages each check shows, in turn.
  std::vector<std::size_t> shown_by_check;
};

void PrintTo(const FloodCase& test_case, std::ostream* out) { *out << test_case.name; }

class HookCheckFlood : public testing::TestWithParam<FloodCase> {};

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

// The message numbers a hook output shows, in its order: each body starts with "m" and its
// number, then a blank.
std::vector<std::size_t> shown_numbers(const std::string& out) {
  std::vector<std::size_t> numbers;
  const std::string context = shown_context(out);
  // The end of the from attribute followed by the first letter of a body. The filler in the bodies
  // is escaped in the output, so this sequence occurs only where a message begins.
  const std::string opening = "\">m";
  for (std::size_t at = context.find(opening); at != std::string::npos;
       at = context.find(opening, at + 1)) {
    // Six characters are enough because the numbers start at 100000: "m100007 " gives 100007.
    numbers.push_back(std::stoul(context.substr(at + opening.size(), 6)));
  }
  return numbers;
}

TEST_P(HookCheckFlood, ShowsTheOldestShareAndLeavesTheRestWithItsMarker) {
  const FloodCase& flood = GetParam();
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  std::vector<SpoolRow> rows;
  std::vector<std::size_t> waiting;
  for (std::size_t index = 0; index < flood.bodies.size(); ++index) {
    const std::size_t size = flood.bodies[index];
    std::string body = std::string("m").append(std::to_string(100000 + index)).append(" ");
    body.resize(std::max(size, body.size()), '<');
    if (size == 0) {
      rows.push_back({"friend", body, 1000, 10, 0});
    } else {
      rows.push_back({"friend", body, 0, 0, 0});
      waiting.push_back(100000 + index);
    }
  }
  seed_spool(perch / "spool.db", rows);
  write_file(perch / ".has-messages", "");

  std::size_t next = 0;
  for (std::size_t check = 0; check < flood.shown_by_check.size(); ++check) {
    SCOPED_TRACE("check " + std::to_string(check + 1));
    const ChildResult result = home.run_hook("hook-check", check_session);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_bytes;
    const std::vector<std::size_t> shown = shown_numbers(result.stdout_bytes);
    ASSERT_EQ(shown.size(), flood.shown_by_check[check]);
    for (std::size_t number : shown) EXPECT_EQ(number, waiting[next++]) << "oldest first";
    EXPECT_EQ(std::filesystem::exists(perch / ".has-messages"), next < waiting.size());
  }
  EXPECT_EQ(next, waiting.size());
  const ChildResult last = home.run_hook("hook-check", check_session);
  EXPECT_EQ(last.stdout_bytes, "");
  const auto after = read_spool(perch / "spool.db");
  ASSERT_EQ(after.size(), rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    EXPECT_EQ(after[index].delivered, flood.bodies[index] == 0 ? 0 : 1) << "row " << index;
  }
}

std::vector<std::size_t> repeated(std::size_t count, std::size_t size) {
  // The parentheses matter: with braces this would be a list of the two numbers instead of count
  // copies of size.
  return std::vector<std::size_t>(count, size);
}

std::vector<std::size_t> joined(std::vector<std::size_t> first,
                                const std::vector<std::size_t>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Of the 107 rows in expired_among_many 105 wait, and the two expired ones take up no place among
// the first 100. Two bodies of 512 KiB make exactly 1 MiB and still go together, while two of 600
// KiB make 1200 and do not. The 2 MiB body is over the limit but goes alone, as otherwise it would
// block the spool for good; the two short ones follow together.
INSTANTIATE_TEST_SUITE_P(
    Floods, HookCheckFlood,
    testing::Values(FloodCase{"many_small", repeated(250, 20), {100, 100, 50}},
                    FloodCase{"expired_among_many",
                              joined(repeated(60, 20), joined({0, 0}, repeated(45, 20))),
                              {100, 5}},
                    FloodCase{"two_halves_fit", repeated(2, 512 * kib), {2}},
                    FloodCase{"long_bodies_one_by_one", repeated(3, 600 * kib), {1, 1, 1}},
                    FloodCase{"small_behind_a_full_body", {mib, 10}, {1, 1}},
                    FloodCase{"older_longer_body_alone", {2 * mib, 10, 10}, {1, 2}}),
    [](const testing::TestParamInfo<FloodCase>& info) { return info.param.name; });

TEST(HookCheck, ShowsWhatArrivedAfterALongHistory) {
  ScratchHome home;
  const auto perch = home.register_agent(check_agent, check_session);
  // Here the delivered rows far outnumber the 100 that one check shows, so a check that counted
  // them against its share would never get to the new ones.
  std::vector<SpoolRow> rows(20000, SpoolRow{"friend", "old news", 0, 0, 1});
  rows.push_back({"friend", "expired meanwhile", 1000, 10, 0});
  rows.push_back({"friend", "new one", 0, 0, 0});
  rows.push_back({"friend", "newer one", now(), 3600, 0});
  seed_spool(perch / "spool.db", rows);

  const ChildResult result = home.run_hook("hook-check", check_session);

  ASSERT_EQ(result.exit_status, 0) << result.stderr_bytes;
  EXPECT_EQ(shown_context(result.stdout_bytes),
            "<vorn_messages>\n<message from=\"friend\">new one</message>\n"
            "<message from=\"friend\">newer one</message>\n</vorn_messages>");
  const auto after = read_spool(perch / "spool.db");
  ASSERT_EQ(after.size(), rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    // The third row from the end, index 20000 of 20003, is the expired one and stays at 0. The
    // history before it was seeded with 1, and the two after it have just been shown.
    const std::int64_t expected = index == rows.size() - 3 ? 0 : 1;
    ASSERT_EQ(after[index].delivered, expected) << "row " << index;
  }
}

}  // namespace
}  // namespace selftest::vorn
