// A plan file reads back as the plan and settings it was written from, whatever its bodies hold,
// and a file that is not one is refused with what is wrong, never run half-read.
#include "soak/search/plan_file.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

// The agent's index serves as the session too, so a plan needs more agents than the highest index
// passed here. Anything else about the operation stays at its default until the caller sets it.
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
  // A letter beyond ASCII, a right-to-left override and the control byte 0x1f. All are valid
  // UTF-8, but JSON allows 0x1f in a string only as an escape.
  delivery.sender = "Zo\u00eb \u202e\x1f";
  delivery.recipient = "soak-\u200fagent-01";
  delivery.message = 7;
  // No JSON string can carry these bytes: 0xff never occurs in UTF-8, and 0xc3 opens a two-byte
  // character that "(" cannot finish. They come back only if the body is stored in another form,
  // such as the hex digits of body_hex.
  delivery.body = "msg000007 \xff\xc3( broken";
  delivery.kill_permille = 300;
  delivery.delay_permille = 20;
  soak::Operation check = operation(soak::OperationKind::hook_check, 0);
  check.by_agent = true;
  check.payload_only = true;
  check.terminal_input = true;
  check.read_delay_permille = 500;
  check.output = soak::Operation::Output::full_device;
  soak::Operation row = operation(soak::OperationKind::seed_row, 1);
  row.message = 8;
  row.body = "msg000008 <b>\"quoted\"</b> \u00e9";
  row.ttl = soak::Operation::Ttl::expired;
  soak::PlanFile file;
  file.plan.agents = 2;
  file.plan.host = true;
  file.plan.skipped_promises = {"shown-whole", "ends-in-time"};
  // Not in the order of the class table, where broken_utf8 comes before races, so a reader that
  // sorted them would fail the comparison.
  file.plan.left_out = {soak::InputClass::races, soak::InputClass::broken_utf8};
  file.plan.share = {50, 300000};
  // Two steps of different sizes, two operations and then three, so a lost or shifted step
  // boundary shows. The agents used are 0 and 1, which is as far as a plan of two agents goes.
  file.plan.steps = {{{delivery, check}},
                     {{row, operation(soak::OperationKind::move_session, 1),
                       operation(soak::OperationKind::hold_spool_lock, 0)}}};
  file.run_limit = std::chrono::milliseconds(20000);
  file.busy_wait = std::chrono::milliseconds(3000);
  // Not a whole number of milliseconds: kept as 12 ms it would read back as 12000 and fail.
  file.typical_run = std::chrono::microseconds(12345);
  file.promise = "shown-once";
  file.violation = "message msg000007 for soak-agent-01 was shown twice";
  return file;
}

// Compares field by field, so a failure names the field that was lost. A field added to the
// operation needs a line here and a value other than its default in every_field(), or its loss
// goes unnoticed.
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
  EXPECT_EQ(read.payload_only, written.payload_only);
  EXPECT_EQ(read.terminal_input, written.terminal_input);
  EXPECT_EQ(read.output, written.output);
  EXPECT_EQ(read.ttl, written.ttl);
}

TEST(PlanFile, ReadsBackAsWritten) {
  soak::PlanFile written = every_field();
  auto outcome = soak::read_plan_file(soak::plan_file_text(written));
  // Must stop the test here, since std::get on the wrong alternative throws. The error's message
  // is fetched only when the assertion has failed.
  ASSERT_TRUE(std::holds_alternative<soak::PlanFile>(outcome))
      << std::get<soak::PlanFileError>(outcome).message;
  const soak::PlanFile& read = std::get<soak::PlanFile>(outcome);
  EXPECT_EQ(read.plan.agents, written.plan.agents);
  EXPECT_EQ(read.plan.host, written.plan.host);
  EXPECT_EQ(read.plan.skipped_promises, written.plan.skipped_promises);
  EXPECT_EQ(read.plan.left_out, written.plan.left_out);
  EXPECT_EQ(read.plan.share.messages, written.plan.share.messages);
  EXPECT_EQ(read.plan.share.bytes, written.plan.share.bytes);
  EXPECT_EQ(read.run_limit, written.run_limit);
  EXPECT_EQ(read.busy_wait, written.busy_wait);
  EXPECT_EQ(read.typical_run, written.typical_run);
  EXPECT_EQ(read.promise, written.promise);
  EXPECT_EQ(read.violation, written.violation);
  // The loops index both plans by the sizes of the one read back, so a difference in size has to
  // end the test first.
  ASSERT_EQ(read.plan.steps.size(), written.plan.steps.size());
  for (std::size_t step = 0; step < read.plan.steps.size(); ++step) {
    const auto& operations = read.plan.steps[step].operations;
    ASSERT_EQ(operations.size(), written.plan.steps[step].operations.size());
    for (std::size_t index = 0; index < operations.size(); ++index) {
      expect_same(operations[index], written.plan.steps[step].operations[index]);
    }
  }
}

struct RefusedPlan {
  std::string what;
  std::string text;
  // Part of the message.
  std::string says;
};

// Wraps one operation, given as a JSON object, in a plan that is otherwise accepted. With one
// agent, 0 is the only valid index, so "agent":1 is refused. It must go on omitting "without",
// because the next test reads this text as a file that lacks it.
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
  EXPECT_TRUE(std::get<soak::PlanFile>(outcome).plan.left_out.empty());
}

TEST(PlanFile, RefusesWhatIsNotOne) {
  // Texts with a fault outside the operation are spelled out, the rest go through
  // with_operation(). Where a list holds a known name before the unknown one, as "kills" before
  // "reboots", the message must pick out the second.
  const std::vector<RefusedPlan> refused = {
      {"not JSON", "steps: 1", "parse error"},
      {"another format", R"({"hook_soak_plan":2})", "hook_soak_plan must be 1"},
      {"a missing field", R"({"hook_soak_plan":1,"agents":1})", "'host'"},
      {"no steps",
       R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":1,"busy_wait_ms":1,)"
       R"("typical_run_us":1,"steps":[]})",
       "the plan has no steps"},
      {"an unknown kind", with_operation(R"({"kind":"reboot","agent":0,"session":0})"),
       "unknown operation kind 'reboot'"},
      {"an agent beyond the plan's",
       with_operation(R"({"kind":"hook-idle","agent":1,"session":0})"),
       "an agent or a session the plan does not have"},
      {"a body of odd hex",
       with_operation(R"({"kind":"deliver","agent":0,"session":0,"body_hex":"abc"})"),
       "odd number of digits"},
      {"an unknown promise skipped",
       R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":1,"busy_wait_ms":1,)"
       R"("typical_run_us":1,"skipped_promises":["fast"],"steps":[{"operations":[]}]})",
       "unknown promise 'fast' among skipped_promises"},
      {"an unknown class left out",
       R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":1,"busy_wait_ms":1,)"
       R"("typical_run_us":1,"without":["kills","reboots"],"steps":[{"operations":[]}]})",
       "unknown class 'reboots' among without"},
      {"an unknown output",
       with_operation(R"({"kind":"hook-check","agent":0,"session":0,"output":"tty"})"),
       "unknown output 'tty'"},
  };
  for (const RefusedPlan& plan : refused) {
    auto outcome = soak::read_plan_file(plan.text);
    ASSERT_TRUE(std::holds_alternative<soak::PlanFileError>(outcome)) << plan.what;
    std::string message = std::get<soak::PlanFileError>(outcome).message;
    // Being refused is not enough: a text turned down for some other reason would pass unnoticed.
    // Matching a part leaves the rest of the wording free to change.
    EXPECT_NE(message.find(plan.says), std::string::npos) << plan.what << ": " << message;
  }
}

}  // namespace
