// A plan file reads back as the plan and settings it was written from, whatever its bodies hold,
// and a file that is not one is refused with what is wrong, never run half-read.
#include "soak/search/plan_file.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

// The session takes the agent's own number, which keeps both within a plan that has that agent.
// Everything else stays at its default until the caller sets it.
soak::Operation operation(soak::OperationKind kind, std::size_t agent) {
  soak::Operation made;
  made.kind = kind;
  made.agent = agent;
  made.session = agent;
  return made;
}

// Every field away from its default somewhere, and bodies JSON cannot hold as they are.
soak::PlanFile every_field() {
  soak::Operation delivery = operation(soak::OperationKind::deliver, 1);
  // One bidirectional control is within the rule for a name, so this sender must be read back
  // whole. The refusal table further down shows that two are too many.
  delivery.sender = "Zo\u00eb \u202e";
  delivery.recipient = "soak-\u200fagent-01";
  delivery.message = 7;
  // 0xff occurs nowhere in UTF-8, and 0xc3 opens a two-byte character that the parenthesis cannot
  // finish, so no JSON string can carry this body as it stands. The parenthesis also ends the hex
  // escape: a hex digit in its place would be taken into it.
  delivery.body = "msg000007 \xff\xc3( broken";
  delivery.kill_permille = 300;
  delivery.delay_permille = 20;
  soak::Operation unread = operation(soak::OperationKind::deliver, 0);
  unread.input = soak::Operation::Input::unreadable;
  unread.command_line = soak::Operation::CommandLine::extra_argument;
  soak::Operation longest = operation(soak::OperationKind::deliver, 1);
  // The messages here are numbered 7, 8 and 9 because the reader refuses a plan in which two
  // messages share a number.
  longest.message = 9;
  longest.body = "msg000009 past the longest";
  // The body itself stays short: what has to survive the file is the flag, beside the text it goes
  // with.
  longest.over_limit = true;
  soak::Operation check = operation(soak::OperationKind::hook_check, 0);
  check.by_agent = true;
  check.payload_only = true;
  check.terminal_input = true;
  check.read_delay_permille = 500;
  check.late_read_permille = 1400;
  // A pause is refused without its length, so the two are set together, and both lie in the ranges
  // the reader accepts: the length may be 0 to 3999.
  check.pause_permille = 350;
  check.pause_length_permille = 2500;
  check.output = soak::Operation::Output::full_device;
  check.long_payload = true;
  soak::Operation row = operation(soak::OperationKind::seed_row, 1);
  row.message = 8;
  // The quotes have to be escaped in JSON, but unlike the body of message 7 this one is valid
  // UTF-8.
  row.body = "msg000008 <b>\"quoted\"</b> \u00e9";
  row.ttl = soak::Operation::Ttl::expired;
  soak::Operation afresh = operation(soak::OperationKind::register_afresh, 1);
  afresh.left_spool = soak::Operation::LeftSpool::no_table;
  // Only a hold may carry hold_permille, so the field needs an operation of this kind. The other
  // hold in the plan leaves it at its default, which covers both forms.
  soak::Operation short_hold = operation(soak::OperationKind::hold_spool_lock, 1);
  short_hold.hold_permille = 900;
  soak::Operation nobodys = operation(soak::OperationKind::hook_idle, 0);
  nobodys.empty_session = true;
  nobodys.no_home = true;
  soak::PlanFile file;
  // The operations above name agents 0 and 1. With fewer agents the reader would refuse the plan,
  // since an agent's number must be below this count.
  file.plan.agents = 2;
  file.plan.host_profile = true;
  file.plan.skipped_promises = {"shown-whole", "ends-in-time"};
  file.plan.left_out = {soak::InputClass::races, soak::InputClass::broken_utf8};
  file.plan.share = {50, 300000};
  // The order inside the steps follows the reader's rules: moving a session is the only operation
  // of its step, and holding a spool comes first in its step, before the operation that should
  // meet the held spool.
  file.plan.steps = {{{delivery, check}},
                     {{operation(soak::OperationKind::hold_spool_lock, 0), row}},
                     {{operation(soak::OperationKind::move_session, 1)}},
                     {{afresh}},
                     {{unread, longest}},
                     {{operation(soak::OperationKind::tear_session_cache, 0)}},
                     {{operation(soak::OperationKind::block_session_cache, 0), nobodys}},
                     {{operation(soak::OperationKind::refuse_inserts, 1)}},
                     {{operation(soak::OperationKind::drop_spool, 1)}},
                     {{short_hold, operation(soak::OperationKind::hook_check, 1)}}};
  file.run_limit = std::chrono::milliseconds(20000);
  file.busy_wait = std::chrono::milliseconds(3000);
  // Not a whole number of milliseconds, so a loss of precision would show: cut to milliseconds,
  // 12345 would come back as 12000. It also has to stay within the run limit, here 20000000
  // microseconds.
  file.typical_run = std::chrono::microseconds(12345);
  // This must be the name of a known promise, as the reader checks it, while the violation below
  // is free text.
  file.promise = "shown-once";
  file.violation = "message msg000007 for soak-agent-01 was shown twice";
  return file;
}

// Compares field by field, so that a failure names the field and the remaining ones are still
// checked. A field added to the operation needs a line here and a value away from its default in
// every_field, or its loss in the file would go unnoticed.
void expect_same(const soak::Operation& read, const soak::Operation& written) {
  EXPECT_EQ(read.kind, written.kind);
  EXPECT_EQ(read.agent, written.agent);
  EXPECT_EQ(read.session, written.session);
  EXPECT_EQ(read.by_agent, written.by_agent);
  EXPECT_EQ(read.sender, written.sender);
  EXPECT_EQ(read.recipient, written.recipient);
  EXPECT_EQ(read.message, written.message);
  EXPECT_EQ(read.body, written.body);
  EXPECT_EQ(read.kill_permille, written.kill_permille);
  EXPECT_EQ(read.delay_permille, written.delay_permille);
  EXPECT_EQ(read.read_delay_permille, written.read_delay_permille);
  EXPECT_EQ(read.late_read_permille, written.late_read_permille);
  EXPECT_EQ(read.hold_permille, written.hold_permille);
  EXPECT_EQ(read.pause_permille, written.pause_permille);
  EXPECT_EQ(read.pause_length_permille, written.pause_length_permille);
  EXPECT_EQ(read.payload_only, written.payload_only);
  EXPECT_EQ(read.terminal_input, written.terminal_input);
  EXPECT_EQ(read.output, written.output);
  EXPECT_EQ(read.ttl, written.ttl);
  EXPECT_EQ(read.left_spool, written.left_spool);
  EXPECT_EQ(read.empty_session, written.empty_session);
  EXPECT_EQ(read.no_home, written.no_home);
  EXPECT_EQ(read.input, written.input);
  EXPECT_EQ(read.command_line, written.command_line);
  EXPECT_EQ(read.long_payload, written.long_payload);
  EXPECT_EQ(read.over_limit, written.over_limit);
}

// Writer and reader are tested against each other in memory, without a file on disk. A field that
// the writer drops shows up because every_field gave it a value other than the default the reader
// would leave.
TEST(PlanFile, ReadsBackAsWritten) {
  soak::PlanFile written = every_field();
  auto outcome = soak::read_plan_file(soak::plan_file_text(written));
  // The message after the assertion is evaluated only when it fails, which is when the outcome
  // holds an error. Evaluated on success, std::get would throw.
  ASSERT_TRUE(std::holds_alternative<soak::PlanFile>(outcome))
      << std::get<soak::PlanFileError>(outcome).message;
  const soak::PlanFile& read = std::get<soak::PlanFile>(outcome);
  EXPECT_EQ(read.plan.agents, written.plan.agents);
  EXPECT_EQ(read.plan.host_profile, written.plan.host_profile);
  EXPECT_EQ(read.plan.skipped_promises, written.plan.skipped_promises);
  EXPECT_EQ(read.plan.left_out, written.plan.left_out);
  EXPECT_EQ(read.plan.share.messages, written.plan.share.messages);
  EXPECT_EQ(read.plan.share.bytes, written.plan.share.bytes);
  EXPECT_EQ(read.run_limit, written.run_limit);
  EXPECT_EQ(read.busy_wait, written.busy_wait);
  EXPECT_EQ(read.typical_run, written.typical_run);
  EXPECT_EQ(read.promise, written.promise);
  EXPECT_EQ(read.violation, written.violation);
  // The loop indexes both plans by the same step, so a difference in size has to end the test
  // here, before an index runs past the shorter one. The same goes for the operations of each
  // step.
  ASSERT_EQ(read.plan.steps.size(), written.plan.steps.size());
  for (std::size_t step = 0; step < read.plan.steps.size(); ++step) {
    const auto& operations = read.plan.steps[step].operations;
    ASSERT_EQ(operations.size(), written.plan.steps[step].operations.size());
    for (std::size_t index = 0; index < operations.size(); ++index) {
      expect_same(operations[index], written.plan.steps[step].operations[index]);
    }
  }
}

// One row of a refusal table: a name for the failure output, the text given to the reader, and
// what the error must contain. All three are strings filled by position, so two of them swapped
// would still compile.
struct RefusedPlan {
  std::string what;
  std::string text;
  // Part of the message.
  std::string says;
};

// Wraps one operation, given as a complete JSON object, in a plan that is otherwise acceptable, so
// that a refusal can only come from the operation. The plan has one agent, which leaves 0 as the
// only valid agent number.
std::string with_operation(const std::string& operation) {
  return R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":5000,"busy_wait_ms":5000,)"
         R"("typical_run_us":10000,"steps":[{"operations":[)" +
         operation + "]}]}";
}

// A file written before classes could be left out records none.
TEST(PlanFile, WithoutTheClassesLeftOutReadsAsMadeWithEveryClass) {
  auto outcome =
      soak::read_plan_file(with_operation(R"({"kind":"hook-idle","agent":0,"session":0})"));
  ASSERT_TRUE(std::holds_alternative<soak::PlanFile>(outcome))
      << std::get<soak::PlanFileError>(outcome).message;
  // The file's key for this list is "without", which with_operation does not write. Its absence
  // must read as an empty list, whereas a missing field such as host is refused.
  EXPECT_TRUE(std::get<soak::PlanFile>(outcome).plan.left_out.empty());
}

TEST(PlanFile, RefusesWhatIsNotOne) {
  // The second row lacks all the other fields too, so the format number has to be reported ahead
  // of them. The agent row shows how a range follows from the plan: with one agent it runs from 0
  // to 0, and 1 is already outside. In the row with a wrong class, "kills" is a known name, so the
  // error must point at index 1, not at the list as a whole.
  const std::vector<RefusedPlan> refused = {
      {"not JSON", "steps: 1", "parse error"},
      {"another format", R"({"hook_soak_plan":2})", "hook_soak_plan must be 1"},
      {"a missing field", R"({"hook_soak_plan":1,"agents":1})", "host is missing"},
      {"no steps",
       R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":1000,"busy_wait_ms":1000,)"
       R"("typical_run_us":1,"steps":[]})",
       "the plan has no steps"},
      {"an unknown kind", with_operation(R"({"kind":"reboot","agent":0,"session":0})"),
       "steps[0].operations[0].kind must be a known operation kind (was 'reboot')"},
      {"an agent beyond the plan's",
       with_operation(R"({"kind":"hook-idle","agent":1,"session":0})"),
       "steps[0].operations[0].agent must be a whole number from 0 to 0 (was '1')"},
      {"a body of odd hex",
       with_operation(R"({"kind":"deliver","agent":0,"session":0,"message":0,"body_hex":"abc"})"),
       "odd number of digits"},
      {"an unknown promise skipped",
       R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":1000,"busy_wait_ms":1000,)"
       R"("typical_run_us":1,"skipped_promises":["fast"],"steps":[{"operations":[]}]})",
       "skipped_promises[0] must be the name of a promise (was 'fast')"},
      {"an unknown class left out",
       R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":1000,"busy_wait_ms":1000,)"
       R"("typical_run_us":1,"without":["kills","reboots"],"steps":[{"operations":[]}]})",
       "without[1] must be the name of a class of input (was 'reboots')"},
      {"an unknown output",
       with_operation(R"({"kind":"hook-check","agent":0,"session":0,"output":"tty"})"),
       "steps[0].operations[0].output must be a known name (was 'tty')"},
  };
  for (const RefusedPlan& plan : refused) {
    auto outcome = soak::read_plan_file(plan.text);
    // A plan that was accepted ends the test here, because taking the error out of the outcome
    // below would throw. A wrong message only fails its own row, and the later rows still run.
    ASSERT_TRUE(std::holds_alternative<soak::PlanFileError>(outcome)) << plan.what;
    std::string message = std::get<soak::PlanFileError>(outcome).message;
    EXPECT_NE(message.find(plan.says), std::string::npos) << plan.what << ": " << message;
  }
}

// The top of a file with a field replaced, and a file of `steps` as they are.
std::string with_top(const std::string& field, const std::string& value) {
  std::string text = R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":5000,)"
                     R"("busy_wait_ms":5000,"typical_run_us":10000,"steps":[{"operations":[]}]})";
  // The quotes and the colon are part of the search, so a field is found by its whole name and not
  // inside a longer one or a value.
  std::size_t at = text.find("\"" + field + "\":");
  // A field the template lacks, such as promise, is put in directly after the opening brace,
  // giving {"promise":VALUE,"hook_soak_plan":1 and so on.
  if (at == std::string::npos)
    return text.substr(0, 1) + "\"" + field + "\":" + value + "," + text.substr(1);
  // The 3 covers the two quotes and the colon. For agents, the match is at 20 and the name has 6
  // characters, so the value starts at 29.
  std::size_t start = at + field.size() + 3;
  // The old value ends at the next comma or closing brace, which suits numbers and booleans only.
  // The steps array has a brace inside it and would be cut in the middle, so with_steps builds
  // those files instead.
  std::size_t end = text.find_first_of(",}", start);
  return text.substr(0, start) + value + text.substr(end);
}

// Takes the whole steps array as JSON text. There are two agents here, so a row can put operations
// of agents 0 and 1 side by side without being refused for the agent's number.
std::string with_steps(const std::string& steps) {
  return R"({"hook_soak_plan":1,"agents":2,"host":false,"run_limit_ms":5000,"busy_wait_ms":5000,)"
         R"("typical_run_us":10000,"steps":)" +
         steps + "}";
}

// Puts the separator before each copy but the first, since JSON allows no comma after the last
// element: three copies of x with a comma give x,x,x. A count of zero gives an empty string.
std::string repeated(const std::string& text, std::size_t count, const std::string& between) {
  std::string joined;
  for (std::size_t index = 0; index < count; ++index) joined += (index ? between : "") + text;
  return joined;
}

// Values beyond what hook_soak's own sequences hold and its options allow would have its runs
// judged or started as no sequence could be (a run limit of no time, or of 49 days from -1; a
// message number past its tokens' six digits; a step of 200 runs at once): each is refused, the
// field named and its value quoted with nothing in it that acts on a terminal.
TEST(PlanFile, RefusesValuesNoSequenceHolds) {
  // The closing brace is left off on purpose: each row adds the fields it tests and then closes
  // the object itself.
  const std::string deliver = R"({"kind":"deliver","agent":0,"session":0,"message":1)";
  const std::vector<RefusedPlan> refused = {
      {"a negative run limit", with_top("run_limit_ms", "-1"),
       "run_limit_ms must be a whole number from 1000 to 3600000 (was '-1')"},
      {"a run limit of nothing", with_top("run_limit_ms", "0"), "run_limit_ms must be"},
      {"a run limit as text", with_top("run_limit_ms", "\"5000\""),
       "run_limit_ms must be a whole number from 1000 to 3600000 (was '5000')"},
      {"a busy wait of days", with_top("busy_wait_ms", "4294967295"),
       "busy_wait_ms must be a whole number from 1000 to 3600000 (was '4294967295')"},
      {"a typical run past the run limit", with_top("typical_run_us", "5000001"),
       "typical_run_us must be a whole number from 1 to 5000000 (was '5000001')"},
      {"a hundred agents", with_top("agents", "100"),
       "agents must be a whole number from 1 to 99 (was '100')"},
      {"no agent", with_top("agents", "0"), "agents must be"},
      {"a message number past the tokens",
       with_steps(R"([{"operations":[{"kind":"deliver","agent":0,"session":0,)"
                  R"("message":18446744073709551615}]}])"),
       "steps[0].operations[0].message must be a whole number from 0 to 999999 (was "
       "'18446744073709551615')"},
      {"a message number twice",
       with_steps("[{\"operations\":[" + deliver + "}]},{\"operations\":[" + deliver + "}]}]"),
       "steps[1].operations[0].message must be a number no other message of the plan has (was "
       "'1')"},
      {"a delivery without its message",
       with_steps(R"([{"operations":[{"kind":"deliver","agent":0,"session":0}]}])"),
       "steps[0].operations[0].message is missing"},
      {"a message on a hook",
       with_steps(R"([{"operations":[{"kind":"hook-idle","agent":0,"session":0,"message":3}]}])"),
       "steps[0].operations[0].message belongs to a delivery or a seeded row only (was '3')"},
      {"a step of 200 operations",
       with_steps("[{\"operations\":[" +
                  repeated(R"({"kind":"hook-idle","agent":0,"session":0})", 200, ",") + "]}]"),
       "steps[0].operations must hold at most 16 operations (was '200')"},
      {"more steps than the option allows",
       with_steps("[" + repeated(R"({"operations":[]})", 50001, ",") + "]"),
       "steps must hold at most 50000 steps (was '50001')"},
      {"a kill past the run",
       with_steps("[{\"operations\":[" + deliver + R"(,"kill_permille":1000}]}])"),
       "steps[0].operations[0].kill_permille must be a whole number from 0 to 999 (was '1000')"},
      {"a delay of days",
       with_steps("[{\"operations\":[" + deliver + R"(,"delay_permille":100000000}]}])"),
       "steps[0].operations[0].delay_permille must be a whole number from 0 to 1499 (was "
       "'100000000')"},
      {"a read delay past the generator's",
       with_steps("[{\"operations\":[" + deliver + R"(,"read_delay_permille":-5}]}])"),
       "steps[0].operations[0].read_delay_permille must be a whole number from 0 to 1999 (was "
       "'-5')"},
      {"a pause without its length",
       with_steps("[{\"operations\":[" + deliver + R"(,"pause_permille":100}]}])"),
       "steps[0].operations[0].pause_length_permille is missing"},
      {"a pause of hours",
       with_steps("[{\"operations\":[" + deliver +
                  R"(,"pause_permille":100,"pause_length_permille":360000000}]}])"),
       "steps[0].operations[0].pause_length_permille must be a whole number from 0 to 3999"},
      {"a hold's share on a delivery",
       with_steps("[{\"operations\":[" + deliver + R"(,"hold_permille":900}]}])"),
       "steps[0].operations[0].hold_permille belongs to holding a spool only (was '900')"},
      {"a flag as a number",
       with_steps(R"([{"operations":[{"kind":"hook-idle","agent":0,"session":0,"by_agent":1}]}])"),
       "steps[0].operations[0].by_agent must be true or false (was '1')"},
      {"a sender with a terminal's escape",
       with_steps("[{\"operations\":[" + deliver + R"(,"sender":"\u001b[2Jfriend"}]}])"),
       "steps[0].operations[0].sender must be a name of at most 255 bytes of UTF-8 with one "
       "control character at most, and none of a body's (was '\\x1b[2Jfriend')"},
      {"a sender turned around twice",
       with_steps("[{\"operations\":[" + deliver + R"(,"sender":"evil\u202egnp\u202e.exe"}]}])"),
       "(was 'evil\\u{202e}gnp\\u{202e}.exe')"},
      {"a sender with two marks",
       with_steps("[{\"operations\":[" + deliver + R"(,"sender":"a\u200fb\u200e"}]}])"),
       "(was 'a\\u{200f}b\\u{200e}')"},
      {"a recipient with a bell",
       with_steps("[{\"operations\":[" + deliver + R"(,"recipient":"soak-\u0007agent-00"}]}])"),
       "steps[0].operations[0].recipient must be a name"},
      {"an output that sets the title",
       with_steps(R"([{"operations":[{"kind":"hook-check","agent":0,"session":0,)"
                  R"("output":"\u001b]0;owned\u0007"}]}])"),
       "steps[0].operations[0].output must be a known name (was '\\x1b]0;owned\\x07')"},
      {"a session move beside a run",
       with_steps("[{\"operations\":[" + deliver +
                  R"(},{"kind":"moving a session","agent":1,"session":0}]}])"),
       "steps[0].operations[1].kind must be the only operation of its step (was 'moving a "
       "session')"},
      {"a held spool after the run that should meet it",
       with_steps("[{\"operations\":[" + deliver +
                  R"(},{"kind":"holding a spool","agent":0,"session":0}]}])"),
       "steps[0].operations[1].kind must be the first operation of its step (was 'holding a "
       "spool')"},
      {"a recorded promise that is no promise", with_top("promise", "\"\\u001b[31mshown-once\""),
       "promise must be the name of a promise (was '\\x1b[31mshown-once')"},
      {"a body past the longest",
       with_steps("[{\"operations\":[" + deliver + ",\"body\":\"" +
                  std::string((std::size_t{16} << 20) + 1, 'a') + "\"}]}]"),
       "steps[0].operations[0].body must hold at most 16777216 bytes (was 16777217 bytes)"},
      {"a raw override in the JSON", "{\"hook_soak_plan\":1,\u202e}", "last read: '1,\\xe2'"},
  };
  for (const RefusedPlan& plan : refused) {
    auto outcome = soak::read_plan_file(plan.text);
    // As in the table before, an accepted plan ends the test, since there is no error to look
    // into.
    ASSERT_TRUE(std::holds_alternative<soak::PlanFileError>(outcome)) << plan.what;
    std::string message = std::get<soak::PlanFileError>(outcome).message;
    // Only part of the message is compared, so some rows give just its start or the quoted value.
    // For the overlong body the message must state the size, where other rows have the value
    // quoted.
    EXPECT_NE(message.find(plan.says), std::string::npos) << plan.what << ": " << message;
    // Nothing that acts on a terminal: no C0 control, no DEL, no C1 or bidirectional control.
    EXPECT_EQ(message.find_first_of(std::string("\x1b\x07\x7f\xc2", 4)), std::string::npos)
        << plan.what << ": " << message;
    EXPECT_EQ(message.find("\u202e"), std::string::npos) << plan.what;
    // In UTF-8 these two bytes begin U+200E, U+200F and U+202E alike, so this also catches the
    // marks that the line above does not look for. Curly quotes and the en dash begin with them
    // too, so an error text that used those would fail here.
    EXPECT_EQ(message.find("\xe2\x80"), std::string::npos) << plan.what;
  }
}

}  // namespace
