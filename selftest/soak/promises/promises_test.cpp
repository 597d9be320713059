// The table of promises is the one place a promise is stated: its names are fit to type and to
// show, every promise is broken by a step built for it (a new row needs its case here), and the
// help text and the README list every sentence of it, in its order.
#include "soak/promises/promises.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "selftest/support/build_paths.h"
#include "soak/options.h"
#include "soak/promises/model.h"

namespace {

// Every run of blanks and line ends as one space, so that a text filled to any width matches.
std::string one_line(std::string_view text) {
  // A leading run is dropped whole, because an empty line counts as already ending in a space; a
  // trailing run leaves one space. So "\n a \r\n  b\n" becomes "a b ". Tabs are not counted as
  // blanks and pass through.
  std::string line;
  for (char character : text) {
    bool blank = character == ' ' || character == '\n' || character == '\r';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : character;
  }
  return line;
}

TEST(Promises, HaveUniqueNamesInLowerCaseWithHyphens) {
  std::set<std::string_view> names;
  for (const soak::Promise& promise : soak::promises()) {
    // insert() returns false in second when the name is already in the set. The set holds views,
    // so the table's names have to outlive the loop.
    EXPECT_TRUE(names.insert(promise.name).second) << promise.name << " is in the table twice";
    // The empty test comes first because front() and back() are undefined on an empty view.
    EXPECT_FALSE(promise.name.empty() || promise.name.front() == '-' ||
                 promise.name.back() == '-' || promise.name.find("--") != std::string_view::npos)
        << promise.name;
    for (char character : promise.name) {
      // Digits, capitals and underscores are refused. The missing underscore matters further down:
      // the case names turn each hyphen into one, so two different promise names cannot end up as
      // the same test name.
      EXPECT_TRUE((character >= 'a' && character <= 'z') || character == '-') << promise.name;
    }
    // A row with neither function would state a promise that nothing checks.
    EXPECT_TRUE(promise.after_step != nullptr || promise.at_end != nullptr) << promise.name;
    EXPECT_TRUE(promise.sentence.ends_with('.')) << promise.name;
  }
}

// A model of two agents with the host profile's promises too, and the pieces of a step.
soak::HomeFiles quiet(std::optional<std::string> cache = "soak-session-00 soak-agent-00") {
  // One PerchFiles for each of the two agents, both left at their defaults, and a cache that names
  // session and agent 0. Cases change just the field they need; std::nullopt stands for a home
  // without a session cache.
  return soak::HomeFiles{{soak::PerchFiles{}, soak::PerchFiles{}}, std::move(cache)};
}

// Agent, session and exit code keep their defaults, so a case that says nothing more is about
// agent 0 and a run that exited with 0.
soak::RunRecord ran(soak::OperationKind kind, std::string stdout_text = "") {
  soak::Operation operation;
  operation.kind = kind;
  return soak::RunRecord{.operation = operation, .stdout_text = std::move(stdout_text)};
}

// The kind defaults to a row that hook_soak seeds itself; the delivery cases pass Kind::deliver to
// have the CLI's own run judged instead.
soak::RunRecord message_run(std::size_t number, std::string body,
                            soak::OperationKind kind = soak::OperationKind::seed_row) {
  soak::RunRecord run = ran(kind);
  run.operation.message = number;
  run.operation.sender = "friend";
  run.operation.body = std::move(body);
  return run;
}

// The output of a check that shows `context` as one message from "friend".
std::string context_envelope(std::string_view context) {
  // In the raw string the backslash before each quote stays, so the JSON parser reads
  // from=\"friend\" as from="friend". The context is spliced in without escaping: a quote, a
  // backslash or a real line break in it would make the output invalid JSON.
  return R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages><message from=\"friend\">)" +
         std::string(context) + R"(</message></vorn_messages>"}})";
}

// A step that seeds message 1 for agent 0, with its marker, keeping every promise.
soak::HomeFiles seed_one(soak::Model& model, std::string body = "msg000001",
                         soak::Operation::Ttl ttl = soak::Operation::Ttl::none) {
  soak::RunRecord row = message_run(1, std::move(body));
  row.operation.ttl = ttl;
  soak::HomeFiles marked = quiet();
  marked.perches[0].has_messages = true;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
  // return the home. The check keeps a setup step that breaks a promise from passing unnoticed.
  EXPECT_EQ(model.after_step({row}, marked), std::nullopt);
  return marked;
}

struct BrokenBy {
  std::string_view promise;
  // The steps that break it, on a fresh model: the violation of the last one.
  std::function<std::optional<soak::Violation>(soak::Model&)> steps;
  // The share of a check the CLI documents, for the model.
  soak::DocumentedShare share = {};
};

// googletest finds this by argument-dependent lookup and prints the promise's name for a
// parameter; a struct it cannot print would be shown as raw bytes.
void PrintTo(const BrokenBy& row, std::ostream* out) { *out << row.promise; }

// Each row's steps get a fresh model and return what the last step reported. Apart from the one
// fault, a row keeps the home and the runs consistent, because a promise checked earlier would
// otherwise be reported in place of the row's own.
const std::vector<BrokenBy>& broken_by() {
  using Kind = soak::OperationKind;
  // Static, so the returned reference stays valid and both users, the parameterised suite and the
  // test for missing cases, read the same rows.
  static const std::vector<BrokenBy> rows = {
      {"ends-in-time",
       [](soak::Model& model) {
         // The overrun is only recorded in the run; nothing waits for five seconds here.
         soak::RunRecord hung = ran(Kind::hook_check);
         hung.overran = std::chrono::milliseconds(5000);
         return model.after_step({hung}, quiet());
       }},
      {"hook-exits-zero",
       [](soak::Model& model) {
         soak::RunRecord failed = ran(Kind::hook_idle);
         failed.exit_code = 1;
         return model.after_step({failed}, quiet());
       }},
      {"delivery-exits-zero",
       [](soak::Model& model) {
         soak::RunRecord refused = message_run(1, "msg000001", Kind::deliver);
         refused.exit_code = 1;
         return model.after_step({refused}, quiet());
       }},
      {"json-when-braced",
       [](soak::Model& model) {
         // The idle marker is set so that idle-leaves-ready holds, which leaves the output as the
         // fault: a lone brace that opens like JSON but does not parse.
         soak::HomeFiles ready = quiet();
         ready.perches[0].idle_ready = true;
         return model.after_step({ran(Kind::hook_idle, "{")}, ready);
       }},
      {"idle-prints-nothing",
       [](soak::Model& model) {
         // The same home as in the case before, but with output that has no brace, so it is the
         // printing itself that is at fault.
         soak::HomeFiles ready = quiet();
         ready.perches[0].idle_ready = true;
         return model.after_step({ran(Kind::hook_idle, "ok")}, ready);
       }},
      {"quiet-when-empty",
       [](soak::Model& model) { return model.after_step({ran(Kind::hook_check, "ok")}, quiet()); }},
      {"to-its-session",
       [](soak::Model& model) {
         // Message 1 waits for agent 0, yet agent 1's check shows it. The cache is changed to name
         // session and agent 1, as that check would leave it, and agent 0's marker stays because
         // its message is still waiting.
         soak::HomeFiles marked = seed_one(model);
         soak::RunRecord other = ran(Kind::hook_check, context_envelope("msg000001"));
         other.operation.agent = other.operation.session = 1;
         marked.session_cache = "soak-session-01 soak-agent-01";
         return model.after_step({other}, marked);
       }},
      {"expired-never-shown",
       [](soak::Model& model) {
         // The seeding itself must hold; the fault is the check after it, which shows the expired
         // message in an otherwise proper envelope.
         seed_one(model, "msg000001", soak::Operation::Ttl::expired);
         return model.after_step({ran(Kind::hook_check, context_envelope("msg000001"))}, quiet());
       }},
      {"shown-once",
       [](soak::Model& model) {
         seed_one(model);
         return model.after_step({ran(Kind::hook_check, context_envelope("msg000001 msg000001"))},
                                 quiet());
       }},
      {"shown-whole",
       [](soak::Model& model) {
         // The body has a line break where the check shows a space, so the marker text still
         // identifies the message while its content differs.
         seed_one(model, "line\nmsg000001");
         return model.after_step({ran(Kind::hook_check, context_envelope("line msg000001"))},
                                 quiet());
       }},
      {"shown-in-envelope",
       [](soak::Model& model) {
         seed_one(model);
         return model.after_step({ran(Kind::hook_check, "msg000001")}, quiet());
       }},
      {"shown-as-element",
       [](soak::Model& model) {
         // The body's own tags come out unescaped, so inside the message they read as markup
         // instead of text.
         seed_one(model, "<b>msg000001</b>");
         return model.after_step({ran(Kind::hook_check, context_envelope("<b>msg000001</b>"))},
                                 quiet());
       }},
      {"names-without-controls",
       [](soak::Model& model) {
         // U+202E is the right-to-left override. In this ordinary literal the compiler turns the
         // escape into the character itself; in the raw literal below it stays as six characters,
         // for the JSON parser to decode.
         soak::RunRecord delivery = message_run(1, "msg000001", Kind::deliver);
         delivery.operation.sender = "fri\u202Eend";
         soak::HomeFiles marked = quiet();
         marked.perches[0].has_messages = true;
         EXPECT_EQ(model.after_step({delivery}, marked), std::nullopt);
         // The JSON escape is the host's to decode: the name reaches it as it is.
         return model.after_step(
             {ran(Kind::hook_check,
                  R"({"hookSpecificOutput":{"additionalContext":"<vorn_messages><message )"
                  R"(from=\"fri\u202eend\">msg000001</message></vorn_messages>"}})")},
             quiet());
       }},
      {"within-share",
       [](soak::Model& model) {
         // Two messages are seeded in one step and then shown by one check, each correctly. Only
         // the share given with this row, one message and no byte limit, makes the second one too
         // many.
         soak::HomeFiles marked = quiet();
         marked.perches[0].has_messages = true;
         EXPECT_EQ(
             model.after_step({message_run(1, "msg000001"), message_run(2, "msg000002")}, marked),
             std::nullopt);
         return model.after_step(
             {ran(Kind::hook_check, R"({"hookSpecificOutput":{"additionalContext":")"
                                    R"(<vorn_messages><message from=\"friend\">msg000001)"
                                    R"(</message><message from=\"friend\">msg000002)"
                                    R"(</message></vorn_messages>"}})")},
             quiet());
       },
       soak::DocumentedShare{.messages = 1, .bytes = std::nullopt}},
      {"shown-by-next-check",
       [](soak::Model& model) {
         seed_one(model);
         return model.after_step({ran(Kind::hook_check)}, quiet());
       }},
      {"idle-leaves-ready",
       [](soak::Model& model) { return model.after_step({ran(Kind::hook_idle)}, quiet()); }},
      {"check-clears-has-messages",
       [](soak::Model& model) {
         soak::HomeFiles left = quiet();
         left.perches[0].has_messages = true;
         return model.after_step({ran(Kind::hook_check)}, left);
       }},
      {"check-clears-idle-ready",
       [](soak::Model& model) {
         soak::HomeFiles left = quiet();
         left.perches[0].idle_ready = true;
         return model.after_step({ran(Kind::hook_check)}, left);
       }},
      {"marker-while-waiting",
       [](soak::Model& model) { return model.after_step({message_run(1, "msg000001")}, quiet()); }},
      {"inbox-untouched",
       [](soak::Model& model) {
         // The idle marker is there so that idle-leaves-ready holds. The fault is the new file in
         // agent 1's inbox, which a hook run for agent 0 leaves behind.
         soak::HomeFiles touched = quiet();
         touched.perches[0].idle_ready = true;
         touched.perches[1].inbox.emplace_back("1-soak-agent-01.msg", "{}");
         return model.after_step({ran(Kind::hook_idle)}, touched);
       }},
      {"cache-names-session",
       [](soak::Model& model) {
         return model.after_step({ran(Kind::hook_check)}, quiet(std::nullopt));
       }},
      {"unread-body-refused",
       [](soak::Model& model) {
         // The run keeps its default exit code of 0, so it claims success for a delivery whose
         // body could not be read from closed input.
         soak::RunRecord unread = ran(Kind::deliver);
         unread.operation.input = soak::Operation::Input::closed;
         return model.after_step({unread}, quiet());
       }},
      {"files-private",
       [](soak::Model& model) {
         soak::RunRecord row = message_run(1, "msg000001", Kind::deliver);
         soak::HomeFiles opened = quiet();
         opened.perches[0].has_messages = true;
         opened.open_to_others.emplace_back("soak-agent-00/spool.db", "0644");
         return model.after_step({row}, opened);
       }},
      {"delivery-status",
       [](soak::Model& model) {
         // A command line without a sender that still exits with 0: the status does not match the
         // usage error.
         soak::RunRecord usage = message_run(1, "msg000001", Kind::deliver);
         usage.operation.command_line = soak::Operation::CommandLine::no_sender;
         soak::HomeFiles marked = quiet();
         marked.perches[0].has_messages = true;
         return model.after_step({usage}, marked);
       }},
      {"links-never-followed",
       [](soak::Model& model) -> std::optional<soak::Violation> {
         soak::Operation plant;
         plant.kind = Kind::plant_at_spool;
         plant.planted = soak::Operation::Planted::link;
         plant.planted_at = soak::Operation::PlantedAt::journal;
         soak::HomeFiles left = quiet();
         left.linked_file = "";
         // An empty target, as planted, holds the promise; one written through the link breaks it.
         if (auto early = model.after_step({soak::nothing_ran(plant)}, left)) return early;
         left.linked_file = "journal pages";
         return model.after_step({soak::nothing_ran(plant)}, left);
       }},
      {"shown-row-kept",
       [](soak::Model& model) -> std::optional<soak::Violation> {
         // The message is seeded and shown properly, so both steps hold. The violation comes from
         // at_end, which is given two empty entries, one for each agent: the shown message's row
         // is gone.
         seed_one(model);
         if (auto early = model.after_step({ran(Kind::hook_check, context_envelope("msg000001"))},
                                           quiet())) {
           return early;
         }
         return model.at_end({{}, {}});
       }},
      {"delivery-makes-private",
       [](soak::Model& model) -> std::optional<soak::Violation> {
         // Unlike in files-private, hook_soak opened the spool itself, and that step is excused.
         // The fault is that the delivery afterwards leaves the mode at 0640.
         soak::HomeFiles opened = quiet();
         opened.open_to_others.emplace_back("soak-agent-00/spool.db", "0640");
         if (auto early = model.after_step({ran(Kind::open_to_others)}, opened)) return early;
         soak::RunRecord row = message_run(1, "msg000001", Kind::deliver);
         opened.perches[0].has_messages = true;
         return model.after_step({row}, opened);
       }},
  };
  return rows;
}

class EveryPromise : public testing::TestWithParam<BrokenBy> {};

// Each case breaks its own promise and no promise checked before it.
TEST_P(EveryPromise, IsBrokenByTheStepsBuiltForIt) {
  soak::Model model(2, quiet(std::nullopt), true, {}, GetParam().share);
  std::optional<soak::Violation> violation = GetParam().steps(model);
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(violation.has_value());
  EXPECT_EQ(violation->promise, GetParam().promise) << violation->text;
}

// A file hook_soak opened to others is not the CLI's doing until the CLI has made it private; once
// it has, the CLI is judged by its mode again.
TEST(Promises, FilesOpenedByHookSoakAreExcusedUntilTheyArePrivate) {
  using Kind = soak::OperationKind;
  soak::Model model(2, quiet(std::nullopt), true, {}, {});
  soak::HomeFiles opened = quiet();
  opened.open_to_others.emplace_back("soak-agent-00/.check-lock", "0604");
  opened.open_to_others.emplace_back(".session-cache", "0604");
  ASSERT_EQ(model.after_step({ran(Kind::open_to_others)}, opened), std::nullopt);
  EXPECT_EQ(model.after_step({}, opened), std::nullopt);
  soak::HomeFiles cache_made_private = quiet();
  // Only .check-lock is still open here, so the excuse for .session-cache ends with this step.
  cache_made_private.open_to_others.emplace_back("soak-agent-00/.check-lock", "0604");
  EXPECT_EQ(model.after_step({}, cache_made_private), std::nullopt);
  // Both files are open again with the same mode as at first, but only .session-cache is reported:
  // .check-lock was never private in between and stays excused.
  std::optional<soak::Violation> violation = model.after_step({}, opened);
  ASSERT_TRUE(violation.has_value());
  EXPECT_EQ(violation->promise, "files-private");
  EXPECT_EQ(violation->text, ".session-cache has mode 0604: others than the user may open it");
}

INSTANTIATE_TEST_SUITE_P(, EveryPromise, testing::ValuesIn(broken_by()),
                         [](const testing::TestParamInfo<BrokenBy>& info) {
                           std::string name(info.param.promise);
                           // googletest allows only letters, digits and underscores in a
                           // parameter's name, so "ends-in-time" runs as "ends_in_time".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(Promises, EachHasACaseThatBreaksIt) {
  std::set<std::string_view> with_case;
  for (const BrokenBy& row : broken_by()) with_case.insert(row.promise);
  for (const soak::Promise& promise : soak::promises()) {
    EXPECT_TRUE(with_case.contains(promise.name)) << promise.name << " has no case";
  }
}

TEST(Promises, TheHelpTextListsEverySentenceInTheTablesOrder) {
  std::string help = one_line(soak::help_text("hook_soak"));
  std::size_t from = 0;
  for (const soak::Promise& promise : soak::promises()) {
    // The entry is not passed through one_line, so a sentence in the table must itself use single
    // spaces and no line breaks to be found.
    std::string entry = std::string(promise.name) + (promise.host_only ? " (--host) " : " ") +
                        std::string(promise.sentence);
    std::size_t at = help.find(entry, from);
    // ASSERT stops at the first missing entry; going on would add its size to npos and wrap the
    // next starting point round.
    ASSERT_NE(at, std::string::npos) << entry;
    // Searching on from the end of this match is what checks the order: an entry that stands
    // earlier in the text is not found.
    from = at + entry.size();
  }
}

TEST(Promises, TheReadmeListsEverySentenceInTheTablesOrder) {
  std::ifstream file(selftest::build_paths::readme, std::ios::binary);
  ASSERT_TRUE(file) << selftest::build_paths::readme;
  std::string readme =
      one_line(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
  std::size_t from = 0;
  for (const soak::Promise& promise : soak::promises()) {
    std::string entry = "- `" + std::string(promise.name) + "`" +
                        (promise.host_only ? " (with `--host`)" : "") + ": " +
                        std::string(promise.sentence);
    std::size_t at = readme.find(entry, from);
    ASSERT_NE(at, std::string::npos) << entry;
    from = at + entry.size();
  }
}

}  // namespace
