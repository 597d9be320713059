// hook_soak's model: hook-idle's output judged with the program's own blank test (what hook_chain
// accepts as "nothing or blanks only", hook_soak accepts too, Unicode blanks included), and the
// promises whose wording and precedence a reader of a report relies on.
#include "soak/promises/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "soak/plan/plan.h"

namespace {

struct IdleOutput {
  std::string label;
  std::string stdout_text;
  bool broken_promise;
};

void PrintTo(const IdleOutput& row, std::ostream* out) { *out << row.label; }

class IdleOutputJudged : public testing::TestWithParam<IdleOutput> {};

TEST_P(IdleOutputJudged, AsTheProgramJudgesBlanks) {
  const IdleOutput& row = GetParam();
  soak::Model model(1, soak::HomeFiles{{soak::PerchFiles{}}, std::nullopt});
  soak::Operation idle;
  idle.kind = soak::OperationKind::hook_idle;
  std::vector<soak::RunRecord> runs = {
      soak::RunRecord{.operation = idle, .stdout_text = row.stdout_text}};
  soak::HomeFiles after{{soak::PerchFiles{false, true, {}}}, std::nullopt};

  std::optional<soak::Violation> violation = model.after_step(runs, after);
  bool printed = violation && violation->promise == "idle-prints-nothing";
  EXPECT_EQ(printed, row.broken_promise) << (violation ? violation->text : "no violation");
}

INSTANTIATE_TEST_SUITE_P(, IdleOutputJudged,
                         testing::Values(IdleOutput{"nothing", "", false},
                                         IdleOutput{"ascii_blanks", " \t\r\n", false},
                                         IdleOutput{"no_break_space", "\xC2\xA0\n", false},
                                         IdleOutput{"ideographic_space", "\xE3\x80\x80", false},
                                         IdleOutput{"braces", "{}", true},
                                         IdleOutput{"zero_width_space", "\xE2\x80\x8B", true},
                                         IdleOutput{"invalid_byte", "\xFF", true}),
                         [](const testing::TestParamInfo<IdleOutput>& info) {
                           return info.param.label;
                         });

soak::Operation hook_check(std::size_t session, std::size_t agent) {
  soak::Operation check;
  check.kind = soak::OperationKind::hook_check;
  check.session = session;
  check.agent = agent;
  return check;
}

// A message for agent 0, by `kind`: a row seeded into its spool or a delivery.
soak::Operation message_for_agent_zero(std::size_t number, std::string body,
                                       soak::OperationKind kind = soak::OperationKind::seed_row) {
  soak::Operation operation;
  operation.kind = kind;
  operation.message = number;
  operation.body = std::move(body);
  return operation;
}

soak::RunRecord ran(const soak::Operation& operation, std::string stdout_text = "") {
  return soak::RunRecord{.operation = operation, .stdout_text = std::move(stdout_text)};
}

soak::HomeFiles two_quiet_perches(std::optional<std::string> cache = std::nullopt) {
  return soak::HomeFiles{{soak::PerchFiles{}, soak::PerchFiles{}}, std::move(cache)};
}

// The name of the promise broken, if any.
std::optional<std::string_view> broken_promise(const std::optional<soak::Violation>& violation) {
  if (!violation) return std::nullopt;
  return violation->promise;
}

TEST(Model, AHookCheckThatShowsNoMessagePrintsOnlyBlanks) {
  soak::Model model(2, two_quiet_perches());
  std::string empty_envelope =
      R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>\n</vorn_messages>"}})";
  std::optional<soak::Violation> violation = model.after_step(
      {ran(hook_check(0, 0), empty_envelope)}, two_quiet_perches("soak-session-00 soak-agent-00"));
  ASSERT_EQ(broken_promise(violation), "quiet-when-empty");
  EXPECT_EQ(violation->text,
            "hook-check of soak-agent-00 showed no message but printed something other than "
            "blanks");
}

// One hook-check that ended badly in a way of its own, each told by its own promise and text:
// past the run limit, killed by a signal (named where the platform has signals), and, for the
// host, braced output that is not UTF-8 (an encoded surrogate breaks the host's JSON reader,
// though the output read with U+FFFD in its place would be valid JSON).
struct BadEnd {
  std::string label;
  std::function<void(soak::RunRecord&)> end;
  bool host;
  std::string_view promise;
  std::string text;
};

void PrintTo(const BadEnd& row, std::ostream* out) { *out << row.label; }

class OneBadEnd : public testing::TestWithParam<BadEnd> {};

TEST_P(OneBadEnd, IsToldByItsOwnPromise) {
  const BadEnd& row = GetParam();
  soak::Model model(2, two_quiet_perches(), row.host);
  soak::RunRecord run = ran(hook_check(0, 0), "{\"a\":\"\xEF\xBF\xBD\"}");
  row.end(run);
  std::optional<soak::Violation> violation =
      model.after_step({run}, two_quiet_perches("soak-session-00 soak-agent-00"));
  ASSERT_EQ(broken_promise(violation), row.promise);
  EXPECT_EQ(violation->text, row.text);
}

INSTANTIATE_TEST_SUITE_P(
    , OneBadEnd,
    testing::Values(
        BadEnd{"past_the_limit",
               [](soak::RunRecord& run) {
                 run.exit_code = -1;
                 run.overran = std::chrono::milliseconds(5000);
               },
               false, "ends-in-time", "hook-check of soak-agent-00 did not end within 5 s"},
        BadEnd{
            "killed_by_a_signal",
            [](soak::RunRecord& run) {
              run.exit_code = -1;
              run.signal = "signal 11 (SIGSEGV)";
            },
            false, "hook-exits-zero",
            "hook-check of soak-agent-00 was killed by signal 11 (SIGSEGV) instead of exiting 0"},
        BadEnd{"braced_output_not_utf8", [](soak::RunRecord& run) { run.stdout_utf8 = false; },
               true, "json-when-braced",
               "hook-check of soak-agent-00 printed output that begins with \"{\" but is not "
               "valid UTF-8, which JSON text must be"}),
    [](const testing::TestParamInfo<BadEnd>& info) { return info.param.label; });

TEST(Model, AfterAMoveTheCacheMustNameTheSessionsNewAgent) {
  soak::Model stale(2, two_quiet_perches());
  EXPECT_EQ(broken_promise(stale.after_step({ran(hook_check(0, 1))},
                                            two_quiet_perches("soak-session-00 soak-agent-00"))),
            "cache-names-session");
  soak::Model moved(2, two_quiet_perches());
  EXPECT_EQ(broken_promise(moved.after_step({ran(hook_check(0, 1))},
                                            two_quiet_perches("soak-session-00 soak-agent-01"))),
            std::nullopt);
}

TEST(Model, AMessageShownTwiceInOneOutputIsShownTwiceRatherThanAltered) {
  soak::Model model(2, two_quiet_perches());
  soak::Operation row = message_for_agent_zero(3, "line\nmsg000003");
  soak::HomeFiles waiting = two_quiet_perches();
  waiting.perches[0].has_messages = true;
  ASSERT_EQ(broken_promise(model.after_step({ran(row)}, waiting)), std::nullopt);
  std::string once = R"({"hookSpecificOutput":{"additionalContext":"line\nmsg000003"}})";
  EXPECT_EQ(broken_promise(model.after_step({ran(hook_check(0, 0), once + once)},
                                            two_quiet_perches("soak-session-00 soak-agent-00"))),
            "shown-once");
}

struct Envelope {
  std::string label;
  std::string output;
  std::optional<std::string> violation;
};

class ShownMessageEnvelope : public testing::TestWithParam<Envelope> {};

// The host's hook settings find the messages by two texts; the body alone is not enough.
TEST_P(ShownMessageEnvelope, MustHoldBothTextsTheHostLooksFor) {
  soak::Model model(2, two_quiet_perches());
  soak::Operation row = message_for_agent_zero(4, "msg000004");
  soak::HomeFiles waiting = two_quiet_perches();
  waiting.perches[0].has_messages = true;
  ASSERT_EQ(broken_promise(model.after_step({ran(row)}, waiting)), std::nullopt);
  std::optional<soak::Violation> violation =
      model.after_step({ran(hook_check(0, 0), GetParam().output)},
                       two_quiet_perches("soak-session-00 soak-agent-00"));
  if (!GetParam().violation) {
    EXPECT_EQ(broken_promise(violation), std::nullopt) << violation->text;
    return;
  }
  ASSERT_EQ(broken_promise(violation), "shown-in-envelope");
  EXPECT_EQ(violation->text, *GetParam().violation);
}

INSTANTIATE_TEST_SUITE_P(
    , ShownMessageEnvelope,
    testing::Values(
        Envelope{
            "whole",
            R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>msg000004</vorn_messages>"}})",
            std::nullopt},
        Envelope{"bare_text", "<vorn_messages>msg000004</vorn_messages>\n",
                 "hook-check of soak-agent-00 showed message msg000004 without "
                 "\"hookSpecificOutput\" in its output"},
        Envelope{"no_list", R"({"hookSpecificOutput":{"additionalContext":"msg000004"}})",
                 "hook-check of soak-agent-00 showed message msg000004 without \"vorn_messages\" "
                 "in its output"},
        // Exact and case-sensitive, as the host matches.
        Envelope{
            "other_case",
            R"({"HookSpecificOutput":{"additionalContext":"<vorn_messages>msg000004</vorn_messages>"}})",
            "hook-check of soak-agent-00 showed message msg000004 without "
            "\"hookSpecificOutput\" in its output"}),
    [](const testing::TestParamInfo<Envelope>& info) { return info.param.label; });

// A row seeded into the spool and shown must stay there, marked delivered; a delivery's message
// is stored where the CLI likes.
TEST(Model, ASeededRowThatWasShownStaysInItsSpoolMarkedDelivered) {
  soak::Model model(2, two_quiet_perches());
  soak::Operation row = message_for_agent_zero(5, "msg000005 \xFF");
  soak::Operation delivery = message_for_agent_zero(6, "msg000006", soak::OperationKind::deliver);
  soak::HomeFiles waiting = two_quiet_perches();
  waiting.perches[0].has_messages = true;
  ASSERT_EQ(broken_promise(model.after_step({ran(row), ran(delivery)}, waiting)), std::nullopt);
  std::string shown =
      R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>msg000005 \ufffd msg000006</vorn_messages>"}})";
  ASSERT_EQ(broken_promise(model.after_step({ran(hook_check(0, 0), shown)},
                                            two_quiet_perches("soak-session-00 soak-agent-00"))),
            std::nullopt);

  using Rows = std::vector<soak::StoredRow>;
  EXPECT_EQ(broken_promise(model.at_end({Rows{{"msg000005 \xFF", 1}}, Rows{}})), std::nullopt);
  std::optional<soak::Violation> gone = model.at_end({Rows{{"msg000006", 1}}, Rows{}});
  ASSERT_EQ(broken_promise(gone), "shown-row-kept");
  EXPECT_EQ(gone->text,
            "message msg000005 for soak-agent-00 was shown, but its row in spool.db is gone");
  std::optional<soak::Violation> unmarked = model.at_end({Rows{{"msg000005 \xFF", 0}}, Rows{}});
  ASSERT_EQ(broken_promise(unmarked), "shown-row-kept");
  EXPECT_EQ(unmarked->text,
            "message msg000005 for soak-agent-00 was shown, but its row in spool.db has delivered "
            "0, not 1");
}

// A message waits for agent 0 with its marker; then a check of its session runs in a way that
// cannot show it. Whatever that check's exit, the message must wait on with its marker.
class CheckThatCannotShow : public testing::Test {
 protected:
  CheckThatCannotShow() {
    EXPECT_EQ(broken_promise(
                  model_.after_step({ran(message_for_agent_zero(1, "msg000001"))}, marked(true))),
              std::nullopt);
  }

  static soak::HomeFiles marked(bool has_messages) {
    soak::HomeFiles files = two_quiet_perches("soak-session-00 soak-agent-00");
    files.perches[0].has_messages = has_messages;
    return files;
  }

  soak::Model model_{2, two_quiet_perches()};
};

TEST_F(CheckThatCannotShow, WithItsOutputUnwritableLeavesTheMessageWaitingWithItsMarker) {
  soak::Operation check = hook_check(0, 0);
  check.output = soak::Operation::Output::closed_reader;
  EXPECT_EQ(broken_promise(model_.after_step({ran(check)}, marked(true))), std::nullopt);
  // The next check that can show it must.
  EXPECT_EQ(broken_promise(model_.after_step({ran(hook_check(0, 0))}, marked(false))),
            "shown-by-next-check");
}

// A socket whose reader is gone is an output nobody reads, as a pipe's is; a file or a socket the
// host reads is an output like a pipe: the check that wrote nothing there must show what waits.
TEST_F(CheckThatCannotShow, IsOneWhoseOutputNobodyReadsWhateverItIs) {
  struct Case {
    soak::Operation::Output output;
    std::optional<std::string_view> broken;
  };
  for (const Case& row :
       std::vector<Case>{{soak::Operation::Output::closed_socket, std::nullopt},
                         {soak::Operation::Output::closed_reader, std::nullopt},
                         {soak::Operation::Output::file, "shown-by-next-check"},
                         {soak::Operation::Output::socket, "shown-by-next-check"}}) {
    soak::Model model{2, two_quiet_perches()};
    EXPECT_EQ(broken_promise(
                  model.after_step({ran(message_for_agent_zero(1, "msg000001"))}, marked(true))),
              std::nullopt);
    soak::Operation check = hook_check(0, 0);
    check.output = row.output;
    EXPECT_EQ(broken_promise(model.after_step({ran(check)}, marked(true))), row.broken)
        << soak::output_name(row.output);
  }
}

TEST_F(CheckThatCannotShow, ThatTookTheMarkerWithItLosesTheMessage) {
  soak::Operation check = hook_check(0, 0);
  check.output = soak::Operation::Output::full_device;
  std::optional<soak::Violation> violation = model_.after_step({ran(check)}, marked(false));
  ASSERT_EQ(broken_promise(violation), "marker-while-waiting");
  EXPECT_EQ(violation->text,
            "message msg000001 waits for soak-agent-00 but .has-messages is missing");
}

TEST_F(CheckThatCannotShow, BesideAHeldSpoolMayGiveUpAndADeliveryMayFail) {
  soak::Operation hold;
  hold.kind = soak::OperationKind::hold_spool_lock;
  soak::RunRecord refused =
      ran(message_for_agent_zero(2, "msg000002", soak::OperationKind::deliver));
  // An empty sender may be refused anywhere.
  refused.operation.sender = "friend";
  refused.exit_code = 1;
  EXPECT_EQ(
      broken_promise(model_.after_step({ran(hold), ran(hook_check(0, 0)), refused}, marked(true))),
      std::nullopt);
  // Without the held spool, the same failed delivery is a broken promise.
  EXPECT_EQ(broken_promise(model_.after_step({refused}, marked(true))), "delivery-exits-zero");
}

// An output nobody could read excuses what the check showed, never how it ended: the host
// still waits for its exit code.
TEST_F(CheckThatCannotShow, WithItsOutputUnwritableMustStillExitZero) {
  struct Ending {
    soak::Operation::Output output;
    std::int32_t exit_code;
    std::string signal;
    std::string text;
  };
  for (const Ending& ending : std::vector<Ending>{
           {soak::Operation::Output::full_device, 1, "",
            "hook-check of soak-agent-00 exited with 1, not 0"},
           {soak::Operation::Output::closed_reader, -1, "signal 13 (SIGPIPE)",
            "hook-check of soak-agent-00 was killed by signal 13 (SIGPIPE) instead of exiting 0"},
       }) {
    soak::Operation check = hook_check(0, 0);
    check.output = ending.output;
    soak::RunRecord failed = ran(check);
    failed.exit_code = ending.exit_code;
    failed.signal = ending.signal;
    std::optional<soak::Violation> violation = model_.after_step({failed}, marked(true));
    ASSERT_EQ(broken_promise(violation), "hook-exits-zero") << ending.text;
    EXPECT_EQ(violation->text, ending.text);
  }
}

// A name with a control character may be refused, and a delivery to one is for no agent, so its
// message is never owed and never anyone's to see; a sender beyond ASCII is a name to take.
TEST(NamesOfADelivery, WithAControlMayBeRefusedButNotForLettersBeyondAscii) {
  struct Case {
    const char* sender;
    const char* recipient;
    std::optional<std::string_view> broken;
  };
  for (const Case& row : std::vector<Case>{{"fri\u202Eend", "", std::nullopt},
                                           {"fri\x1F"
                                            "end",
                                            "", std::nullopt},
                                           {"friend",
                                            "soak-\xC2\x85"
                                            "agent-00",
                                            std::nullopt},
                                           {"Zoë O'Brien", "", "delivery-exits-zero"},
                                           {"李小龙", "", "delivery-exits-zero"}}) {
    soak::Model model(1, soak::HomeFiles{{soak::PerchFiles{}}, std::nullopt});
    soak::RunRecord refused =
        ran(message_for_agent_zero(1, "msg000001", soak::OperationKind::deliver));
    refused.operation.sender = row.sender;
    refused.operation.recipient = row.recipient;
    refused.exit_code = 1;
    EXPECT_EQ(broken_promise(
                  model.after_step({refused}, soak::HomeFiles{{soak::PerchFiles{}}, std::nullopt})),
              row.broken)
        << row.sender;
  }
}

TEST(NamesOfADelivery, ToANameWithAControlIsShownToNoAgent) {
  soak::Model model(1, soak::HomeFiles{{soak::PerchFiles{}}, std::nullopt});
  soak::RunRecord delivery =
      ran(message_for_agent_zero(1, "msg000001", soak::OperationKind::deliver));
  delivery.operation.sender = "friend";
  delivery.operation.recipient =
      "soak-\xE2\x80\x8F"
      "agent-00";
  soak::HomeFiles marked{{soak::PerchFiles{true, false, {}}}, std::nullopt};
  // Nothing waits for agent 0, with or without a marker.
  ASSERT_EQ(broken_promise(model.after_step({delivery}, marked)), std::nullopt);
  std::optional<soak::Violation> violation = model.after_step(
      {ran(hook_check(0, 0), R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>)"
                             R"(<m from=\"friend\">msg000001</m></vorn_messages>"}})")},
      soak::HomeFiles{{soak::PerchFiles{}}, "soak-session-00 soak-agent-00"});
  ASSERT_EQ(broken_promise(violation), "to-its-session");
  EXPECT_EQ(violation->text,
            "message msg000001 for \"soak-\\u{200f}agent-00\", which is no agent's name, was shown "
            "by the session of soak-agent-00");
}

// Under --host a delivery's status says what it did: 0 stored, 1 refused, 2 a usage error; a name
// of no agent and a body past the longest are refused, a command line that is not a recipient and a
// sender is a usage error, and a sender with a control may be refused or taken.
TEST(DeliveryStatus, SaysWhatTheDeliveryDid) {
  using CommandLine = soak::Operation::CommandLine;
  struct Case {
    const char* what;
    std::string sender = "friend";
    std::string recipient = "";
    CommandLine command_line = CommandLine::whole;
    bool over_limit = false;
    std::int32_t exit_code = 0;
    std::optional<std::string_view> broken = std::nullopt;
  };
  for (const Case& row : std::vector<Case>{
           {.what = "stored", .exit_code = 0},
           {.what = "refused for no reason", .exit_code = 1, .broken = "delivery-exits-zero"},
           {.what = "failed as a usage error", .exit_code = 2, .broken = "delivery-exits-zero"},
           {.what = "to no perch, refused", .recipient = "soak-nobody-00", .exit_code = 1},
           {.what = "to \".\", refused", .recipient = ".", .exit_code = 1},
           {.what = "to no perch, said stored",
           .recipient = "soak-nobody-00",
           .exit_code = 0,
           .broken = "delivery-status"},
           {.what = "to a name with a control, as a usage error",
           .recipient = "soak-\x7F"
                        "agent-00",
           .exit_code = 2,
           .broken = "delivery-status"},
           {.what = "from a name with a control, taken",
           .sender = "fri\xE2\x81\xA6"
                     "end",
           .exit_code = 0},
           {.what = "from a name with a control, as a usage error",
           .sender = "fri\xE2\x81\xA6"
                     "end",
           .exit_code = 3,
           .broken = "delivery-status"},
           {.what = "from an empty sender, refused", .sender = "", .exit_code = 1},
           {.what = "without its sender, a usage error",
           .command_line = CommandLine::no_sender,
           .exit_code = 2},
           {.what = "without its sender, refused",
           .command_line = CommandLine::no_sender,
           .exit_code = 1,
           .broken = "delivery-status"},
           {.what = "with an argument too many, said stored",
           .command_line = CommandLine::extra_argument,
           .exit_code = 0,
           .broken = "delivery-status"},
           {.what = "past the longest body, refused", .over_limit = true, .exit_code = 1},
           {.what = "past the longest body, said stored",
           .over_limit = true,
           .exit_code = 0,
           .broken = "delivery-status"},
       }) {
    soak::Model model(1, soak::HomeFiles{{soak::PerchFiles{}}, std::nullopt}, true);
    soak::RunRecord delivery =
        ran(message_for_agent_zero(1, "msg000001", soak::OperationKind::deliver));
    delivery.operation.sender = row.sender;
    delivery.operation.recipient = row.recipient;
    delivery.operation.command_line = row.command_line;
    delivery.operation.over_limit = row.over_limit;
    delivery.exit_code = row.exit_code;
    soak::HomeFiles marked{{soak::PerchFiles{true, false, {}}}, std::nullopt};
    EXPECT_EQ(broken_promise(model.after_step({delivery}, marked)), row.broken) << row.what;
  }
}

// What a delivery had to refuse is never shown, whatever it exited with.
TEST(DeliveryStatus, WhatWasToBeRefusedIsNeverShown) {
  soak::Model model(1, soak::HomeFiles{{soak::PerchFiles{}}, std::nullopt}, true);
  soak::RunRecord delivery =
      ran(message_for_agent_zero(1, "msg000001", soak::OperationKind::deliver));
  delivery.operation.sender = "friend";
  delivery.operation.command_line = soak::Operation::CommandLine::extra_argument;
  delivery.exit_code = 2;
  ASSERT_EQ(broken_promise(model.after_step(
                {delivery}, soak::HomeFiles{{soak::PerchFiles{true, false, {}}}, std::nullopt})),
            std::nullopt);
  std::optional<soak::Violation> violation = model.after_step(
      {ran(hook_check(0, 0), R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>)"
                             R"(<m from=\"friend\">msg000001</m></vorn_messages>"}})")},
      soak::HomeFiles{{soak::PerchFiles{}}, "soak-session-00 soak-agent-00"});
  ASSERT_EQ(broken_promise(violation), "delivery-status");
  EXPECT_EQ(violation->text, "message msg000001 was shown, though its delivery was to be refused");
}

// The places of sender and body hold across the outputs of a sequence, not only within one.
TEST(RolesOfMessages, AreKeptFromOneCheckToTheNext) {
  soak::Model model(1, soak::HomeFiles{{soak::PerchFiles{}}, std::nullopt}, true);
  const soak::HomeFiles cached{{soak::PerchFiles{}}, "soak-session-00 soak-agent-00"};
  soak::HomeFiles marked = cached;
  marked.perches[0].has_messages = true;
  auto output = [](std::string_view message) {
    return R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>)" + std::string(message) +
           R"(</vorn_messages>"}})";
  };
  soak::Operation first = message_for_agent_zero(1, "msg000001");
  first.sender = "friend";
  ASSERT_EQ(broken_promise(model.after_step({ran(first)}, marked)), std::nullopt);
  ASSERT_EQ(broken_promise(model.after_step(
                {ran(hook_check(0, 0), output(R"(<message from=\"friend\">msg000001</message>)"))},
                cached)),
            std::nullopt);
  soak::Operation second = message_for_agent_zero(2, "msg000002");
  second.sender = "friend";
  ASSERT_EQ(broken_promise(model.after_step({ran(second)}, marked)), std::nullopt);
  std::optional<soak::Violation> violation = model.after_step(
      {ran(hook_check(0, 0), output(R"(<message from=\"msg000002\">friend</message>)"))}, cached);
  ASSERT_EQ(broken_promise(violation), "shown-as-element");
  EXPECT_EQ(violation->text,
            "message msg000002 for soak-agent-00 has its sender in the text of <message>, where "
            "every message before it had its sender in the attribute from of <message>");
}

TEST_F(CheckThatCannotShow, BesideAHeldSpoolMustStillExitZero) {
  soak::Operation hold;
  hold.kind = soak::OperationKind::hold_spool_lock;
  soak::RunRecord failed = ran(hook_check(0, 0));
  failed.exit_code = 1;
  EXPECT_EQ(broken_promise(model_.after_step({ran(hold), failed}, marked(true))),
            "hook-exits-zero");
}

// A spool that another program's trigger makes refuse every insert: a delivery that meets it may
// fail, but one that exits 0 has promised its message, which the next check must show.
TEST_F(CheckThatCannotShow, BesideASpoolRefusingInsertsADeliveryMayFailButNotStoreNothing) {
  soak::Operation refuse;
  refuse.kind = soak::OperationKind::refuse_inserts;
  soak::RunRecord refused =
      ran(message_for_agent_zero(2, "msg000002", soak::OperationKind::deliver));
  refused.exit_code = 1;
  EXPECT_EQ(broken_promise(model_.after_step({ran(refuse), refused}, marked(true))), std::nullopt);
  soak::RunRecord claimed =
      ran(message_for_agent_zero(3, "msg000003", soak::OperationKind::deliver));
  EXPECT_EQ(broken_promise(model_.after_step({ran(refuse), claimed}, marked(true))), std::nullopt);
  // The check after it shows what waited, but not what the delivery said it stored.
  std::optional<soak::Violation> lost = model_.after_step(
      {ran(
          hook_check(0, 0),
          R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>msg000001</vorn_messages>"}})")},
      marked(false));
  ASSERT_EQ(broken_promise(lost), "shown-by-next-check");
  EXPECT_EQ(lost->text,
            "message msg000003 for soak-agent-00 was not shown by the next hook-check of its "
            "session");
}

// With a folder at the cache's name no cache can be written: the hook is not held to naming its
// session there, but still to exiting 0.
TEST_F(CheckThatCannotShow, BesideABlockedSessionCacheNeedNotWriteTheCacheButMustExitZero) {
  soak::Operation block;
  block.kind = soak::OperationKind::block_session_cache;
  soak::HomeFiles no_cache = marked(false);
  no_cache.session_cache.reset();
  const std::string shown =
      R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>msg000001</vorn_messages>"}})";
  soak::Model without_block = model_;
  EXPECT_EQ(broken_promise(without_block.after_step({ran(hook_check(0, 0), shown)}, no_cache)),
            "cache-names-session");
  soak::RunRecord failed = ran(hook_check(0, 0), shown);
  failed.exit_code = 1;
  soak::Model failing = model_;
  EXPECT_EQ(broken_promise(failing.after_step({ran(block), failed}, no_cache)), "hook-exits-zero");
  EXPECT_EQ(broken_promise(model_.after_step({ran(block), ran(hook_check(0, 0), shown)}, no_cache)),
            std::nullopt);
}

// A hook of an empty session id is the session of no agent: it may show nothing, and what it did
// not show still waits for the agent's own check.
TEST_F(CheckThatCannotShow, OfAnEmptySessionIdShowsNoAgentsMessage) {
  soak::Operation nobodys = hook_check(0, 0);
  nobodys.empty_session = true;
  const std::string shown =
      R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>msg000001</vorn_messages>"}})";
  soak::Model showing = model_;
  std::optional<soak::Violation> violation =
      showing.after_step({ran(nobodys, shown)}, marked(false));
  ASSERT_EQ(broken_promise(violation), "to-its-session");
  EXPECT_EQ(violation->text,
            "message msg000001 for soak-agent-00 was shown by hook-check of an empty session id");
  // Showing nothing, it is no check of agent 0: the message waits on, and its cache is not judged.
  EXPECT_EQ(broken_promise(model_.after_step({ran(nobodys)}, marked(true))), std::nullopt);
  EXPECT_EQ(broken_promise(model_.after_step({ran(hook_check(0, 0))}, marked(false))),
            "shown-by-next-check");
}

// Without TREL_HOME, HOME and USERPROFILE a delivery may fail, but one that exits 0 has promised
// its message; a hook of it finds no agent and may show none.
TEST_F(CheckThatCannotShow, WithoutAHomeADeliveryMayFailAndAHookIsNobodys) {
  soak::Operation homeless = message_for_agent_zero(2, "msg000002", soak::OperationKind::deliver);
  homeless.no_home = true;
  soak::RunRecord refused = ran(homeless);
  refused.exit_code = 1;
  EXPECT_EQ(broken_promise(model_.after_step({refused}, marked(true))), std::nullopt);
  soak::Operation check = hook_check(0, 0);
  check.no_home = true;
  soak::Model showing = model_;
  EXPECT_EQ(broken_promise(showing.after_step(
                {ran(check, R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>)"
                            R"(msg000001</vorn_messages>"}})")},
                marked(false))),
            "to-its-session");
  soak::Operation claimed = message_for_agent_zero(3, "msg000003", soak::OperationKind::deliver);
  claimed.no_home = true;
  EXPECT_EQ(broken_promise(model_.after_step({ran(check), ran(claimed)}, marked(true))),
            std::nullopt);
  std::optional<soak::Violation> lost = model_.after_step(
      {ran(
          hook_check(0, 0),
          R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages>msg000001</vorn_messages>"}})")},
      marked(false));
  ASSERT_EQ(broken_promise(lost), "shown-by-next-check");
  EXPECT_NE(lost->text.find("msg000003"), std::string::npos) << lost->text;
}

// Messages wait for agent 0 with their marker; then one check shows the oldest of them. It may
// leave the rest, marker and all, only once it has shown a full share: 100 messages, or bodies
// that with the next one would pass 1 MiB. The check after it must show what it left. A CLI
// that documents its share is held to it instead: no more, and no less while more wait that fit.
struct ShareCase {
  const char* name;
  // The body sizes of the waiting messages, oldest first, and how many the check shows.
  std::vector<std::size_t> bodies;
  std::size_t shown;
  std::optional<std::string_view> broken;
  soak::DocumentedShare share = {};
};

void PrintTo(const ShareCase& row, std::ostream* out) { *out << row.name; }

class CheckShare : public testing::TestWithParam<ShareCase> {};

TEST_P(CheckShare, LeavesTheRestOnlyAfterAFullShare) {
  const ShareCase& row = GetParam();
  soak::Model model(2, two_quiet_perches(), false, {}, row.share);
  soak::HomeFiles waiting = two_quiet_perches("soak-session-00 soak-agent-00");
  waiting.perches[0].has_messages = true;
  std::vector<soak::RunRecord> rows;
  std::vector<std::string> bodies;
  for (std::size_t number = 0; number < row.bodies.size(); ++number) {
    std::string body = soak::message_token(number);
    body.resize(std::max(body.size(), row.bodies[number]), '.');
    bodies.push_back(body);
    rows.push_back(ran(message_for_agent_zero(number, body)));
  }
  ASSERT_EQ(broken_promise(model.after_step(rows, waiting)), std::nullopt);
  std::string shown;
  for (std::size_t number = 0; number < row.shown; ++number) shown += bodies[number] + "\n";
  std::string output =
      nlohmann::json{{"hookSpecificOutput",
                      {{"additionalContext", "<vorn_messages>\n" + shown + "</vorn_messages>"}}}}
          .dump();
  soak::HomeFiles after = waiting;
  after.perches[0].has_messages = row.shown < row.bodies.size();
  EXPECT_EQ(broken_promise(model.after_step({ran(hook_check(0, 0), output)}, after)), row.broken);
  if (row.broken) return;
  EXPECT_EQ(model.left_for_next_check(0), row.shown < row.bodies.size());
  // A check that shows nothing of what was left breaks the promise.
  if (row.shown < row.bodies.size()) {
    EXPECT_EQ(broken_promise(model.after_step({ran(hook_check(0, 0))}, waiting)),
              "shown-by-next-check");
  }
}

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// A killed check may have taken what waited, so those messages are excused; the check after it
// may still show a full share of them and leave the rest, with its marker.
TEST(CheckShareAfterAKill, MayLeaveTheExcusedRestWithItsMarker) {
  soak::Model model(2, two_quiet_perches());
  soak::HomeFiles waiting = two_quiet_perches("soak-session-00 soak-agent-00");
  waiting.perches[0].has_messages = true;
  std::string first = soak::message_token(0) + std::string(mebibyte - 100, '.');
  std::string second = soak::message_token(1) + std::string(100, '.');
  ASSERT_EQ(broken_promise(model.after_step(
                {ran(message_for_agent_zero(0, first)), ran(message_for_agent_zero(1, second))},
                waiting)),
            std::nullopt);
  soak::RunRecord killed = ran(hook_check(0, 0));
  killed.killed = true;
  ASSERT_EQ(broken_promise(model.after_step({killed}, waiting)), std::nullopt);
  std::string output =
      nlohmann::json{{"hookSpecificOutput",
                      {{"additionalContext", "<vorn_messages>\n" + first + "</vorn_messages>"}}}}
          .dump();
  EXPECT_EQ(broken_promise(model.after_step({ran(hook_check(0, 0), output)}, waiting)),
            std::nullopt);
  EXPECT_TRUE(model.left_for_next_check(0));
}

INSTANTIATE_TEST_SUITE_P(
    , CheckShare,
    testing::Values(
        ShareCase{"all_shown", {10, 10, 10}, 3, std::nullopt},
        ShareCase{"short_of_a_share", {10, 10, 10}, 2, "shown-by-next-check"},
        ShareCase{"hundred_messages", std::vector<std::size_t>(101, 10), 100, std::nullopt},
        ShareCase{"ninety_nine_messages", std::vector<std::size_t>(101, 10), 99,
                  "shown-by-next-check"},
        ShareCase{"next_body_passes_a_mebibyte", {mebibyte / 2, mebibyte / 2 + 1}, 1, std::nullopt},
        ShareCase{"next_body_fits", {mebibyte / 2, mebibyte / 2}, 1, "shown-by-next-check"},
        ShareCase{"a_marker_kept_beside_a_full_share", {mebibyte, 10}, 1, std::nullopt},
        ShareCase{"none_documented_more_than_a_share", std::vector<std::size_t>(102, 10), 101,
                  std::nullopt},
        ShareCase{"documented_messages_shown", {10, 10, 10, 10}, 3, std::nullopt, {3, {}}},
        ShareCase{"documented_messages_short", {10, 10, 10, 10}, 2, "shown-by-next-check", {3, {}}},
        ShareCase{"documented_messages_passed", {10, 10, 10, 10}, 4, "within-share", {3, {}}},
        ShareCase{"documented_past_the_default",
                  std::vector<std::size_t>(101, 10),
                  100,
                  "shown-by-next-check",
                  {150, {}}},
        ShareCase{"documented_bytes_shown", {10, 10, 10}, 2, std::nullopt, {{}, 25}},
        ShareCase{"documented_bytes_short", {10, 10, 10}, 1, "shown-by-next-check", {{}, 25}},
        ShareCase{"documented_bytes_passed", {10, 10, 10}, 3, "within-share", {{}, 25}},
        ShareCase{"documented_bytes_one_longer_alone", {30, 10}, 1, std::nullopt, {{}, 25}}),
    [](const testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

}  // namespace
