// Plans made without a class of input or action: over many seeds, no operation of the class left
// out appears, every other class still does, and the help text says what each class is. The
// bursts of a default plan: how often they come, what they hold, and their absence without races.
#include "soak/plan/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "harness/utf8.h"
#include "soak/options.h"

namespace {

// Whether a step holds what a class stands for, judged from the plan alone.
struct ClassInPlan {
  soak::InputClass input_class;
  std::function<bool(const soak::Step&)> appears_in;
};

bool any_operation(const soak::Step& step, const std::function<bool(const soak::Operation&)>& is) {
  return std::any_of(step.operations.begin(), step.operations.end(), is);
}

std::vector<ClassInPlan> classes_in_plans() {
  using soak::InputClass;
  using soak::Operation;
  using soak::OperationKind;
  using soak::Step;
  return {
      {InputClass::broken_utf8,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return !harness::is_valid_utf8(operation.body);
         });
       }},
      {InputClass::long_bodies,
       [](const Step& step) {
         return any_operation(
             step, [](const Operation& operation) { return operation.body.size() >= 20 * 1024; });
       }},
      {InputClass::seeded_rows,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::seed_row;
         });
       }},
      {InputClass::kills,
       [](const Step& step) {
         return any_operation(
             step, [](const Operation& operation) { return operation.kill_permille.has_value(); });
       }},
      {InputClass::session_moves,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::move_session ||
                  operation.kind == OperationKind::register_afresh;
         });
       }},
      {InputClass::races,
       [](const Step& step) {
         return step.operations.size() > 1 && !any_operation(step, [](const Operation& operation) {
                  return operation.kind == OperationKind::hold_spool_lock;
                });
       }},
      {InputClass::held_spool,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::hold_spool_lock;
         });
       }},
      {InputClass::floods,
       [](const Step& step) {
         return any_operation(
             step, [](const Operation& operation) { return operation.sender == "runaway-sender"; });
       }},
      {InputClass::wide_names,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return std::any_of(operation.sender.begin(), operation.sender.end(),
                              [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; }) &&
                  soak::name_controls(operation.sender).empty();
         });
       }},
      {InputClass::control_names,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return !soak::name_controls(operation.sender).empty() ||
                  !soak::name_controls(operation.recipient).empty();
         });
       }},
  };
}

// Long enough for the held spool (step 300), with every kind of input the generator has. The
// longest body is just past the size that makes a body long: a body of 64 KiB is thousands of
// fillers drawn one by one, and these plans are hundreds.
soak::PlanSettings generous(std::uint64_t seed, std::vector<soak::InputClass> left_out) {
  soak::PlanSettings settings;
  settings.seed = seed;
  settings.max_body = 21 * 1024;
  settings.steps = 310;
  settings.agents = 3;
  settings.threads = 4;
  settings.kill_percent = 20;
  settings.host = true;
  settings.left_out = std::move(left_out);
  return settings;
}

constexpr std::uint64_t seeds = 40;

// Which classes appear in the plans of the first seeds, by the table's order.
std::vector<bool> classes_appearing(const std::vector<soak::InputClass>& left_out) {
  std::vector<ClassInPlan> table = classes_in_plans();
  std::vector<bool> appearing(table.size(), false);
  for (std::uint64_t seed = 0; seed < seeds; ++seed) {
    soak::Plan plan = soak::make_plan(generous(seed, left_out));
    EXPECT_EQ(plan.left_out, left_out);
    for (const soak::Step& step : plan.steps) {
      for (std::size_t index = 0; index < table.size(); ++index) {
        appearing[index] = appearing[index] || table[index].appears_in(step);
      }
    }
  }
  return appearing;
}

TEST(PlanWithout, TheTableCoversEveryClass) {
  std::vector<ClassInPlan> table = classes_in_plans();
  ASSERT_EQ(table.size(), soak::input_classes().size());
  for (std::size_t index = 0; index < table.size(); ++index) {
    EXPECT_EQ(table[index].input_class, soak::input_classes()[index].input_class);
  }
}

TEST(PlanWithout, EveryClassAppearsWhenNoneIsLeftOut) {
  std::vector<bool> appearing = classes_appearing({});
  for (std::size_t index = 0; index < appearing.size(); ++index) {
    EXPECT_TRUE(appearing[index]) << soak::input_classes()[index].name;
  }
}

// Left out, a class never appears; the others still do, so that leaving one out narrows the
// attack by that class alone.
TEST(PlanWithout, AClassLeftOutNeverAppearsAndTheOthersStillDo) {
  for (const soak::InputClassRow& row : soak::input_classes()) {
    std::vector<bool> appearing = classes_appearing({row.input_class});
    for (std::size_t index = 0; index < appearing.size(); ++index) {
      const soak::InputClassRow& other = soak::input_classes()[index];
      EXPECT_EQ(appearing[index], other.input_class != row.input_class)
          << other.name << " with " << row.name << " left out";
    }
  }
}

TEST(PlanWithout, TwoClassesLeftOutAreBothAbsent) {
  using soak::InputClass;
  std::vector<bool> appearing = classes_appearing({InputClass::races, InputClass::broken_utf8});
  EXPECT_FALSE(appearing[static_cast<std::size_t>(InputClass::races)]);
  EXPECT_FALSE(appearing[static_cast<std::size_t>(InputClass::broken_utf8)]);
  EXPECT_TRUE(appearing[static_cast<std::size_t>(InputClass::kills)]);
}

// The names come from a stream of their own: with them left out, a seed's plan is the same but
// for its senders and recipients, and with them every other draw is as it was.
TEST(PlanWithout, NamesLeftOutChangeNothingButTheNames) {
  using soak::InputClass;
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    soak::Plan named = soak::make_plan(generous(seed, {}));
    soak::Plan plain =
        soak::make_plan(generous(seed, {InputClass::wide_names, InputClass::control_names}));
    ASSERT_EQ(named.steps.size(), plain.steps.size());
    std::size_t renamed = 0;
    for (std::size_t step = 0; step < named.steps.size(); ++step) {
      ASSERT_EQ(named.steps[step].operations.size(), plain.steps[step].operations.size());
      for (std::size_t index = 0; index < named.steps[step].operations.size(); ++index) {
        const soak::Operation& one = named.steps[step].operations[index];
        const soak::Operation& other = plain.steps[step].operations[index];
        EXPECT_EQ(one.kind, other.kind);
        EXPECT_EQ(one.agent, other.agent);
        EXPECT_EQ(one.message, other.message);
        EXPECT_EQ(one.body, other.body);
        EXPECT_EQ(one.kill_permille, other.kill_permille);
        EXPECT_EQ(one.delay_permille, other.delay_permille);
        EXPECT_TRUE(other.recipient.empty());
        renamed += one.sender != other.sender || one.recipient != other.recipient;
      }
    }
    EXPECT_GT(renamed, 0u) << "seed " << seed;
  }
}

// What a host must never show as it is, wherever it stands in a name, and nothing else: not the
// letters beyond ASCII beside them, not a byte that is no character.
TEST(NameControls, AreFoundAtEveryEdgeOfTheirRanges) {
  struct Case {
    std::string name;
    std::vector<std::string> controls;
  };
  for (const Case& row : std::vector<Case>{
           {"José Müller 🦉 李", {}},
           {"a\x01"
            "b\x1F\x7F",
            {"\x01", "\x1F", "\x7F"}},
           {"\x20~", {}},
           {"C1 \xC2\x80 \xC2\x9F \xC2\xA0", {"\xC2\x80", "\xC2\x9F"}},
           {"\xD8\x9C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F",
            {"\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F"}},
           {"\xE2\x80\xA9\xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF", {"\xE2\x80\xAA", "\xE2\x80\xAE"}},
           {"\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA", {"\xE2\x81\xA6", "\xE2\x81\xA9"}},
           {"\x80\xC2 stray", {}},
       }) {
    EXPECT_EQ(soak::name_controls(row.name), row.controls) << row.name;
  }
}

TEST(PlanWithout, ClassesAreFoundByTheirNamesOnly) {
  for (const soak::InputClassRow& row : soak::input_classes()) {
    EXPECT_EQ(soak::input_class_named(row.name), row.input_class) << row.name;
    EXPECT_EQ(soak::class_name(row.input_class), row.name);
  }
  EXPECT_FALSE(soak::input_class_named("race"));
  EXPECT_FALSE(soak::input_class_named(""));
}

// The plan hook_soak runs when given nothing but a seed, and `more`.
soak::PlanSettings default_settings(std::uint64_t seed, std::vector<std::string> more = {}) {
  std::vector<std::string> arguments{"--seed", std::to_string(seed)};
  arguments.insert(arguments.end(), more.begin(), more.end());
  auto parsed = soak::parse_options(arguments, 0);
  EXPECT_TRUE(std::holds_alternative<soak::Options>(parsed));
  return std::get<soak::Options>(parsed).plan;
}

// The steps that run more operations at once than --threads allows any other step.
std::vector<soak::Step> bursts_of(const soak::Plan& plan, std::size_t threads) {
  std::vector<soak::Step> bursts;
  for (const soak::Step& step : plan.steps) {
    if (step.operations.size() > threads) bursts.push_back(step);
  }
  return bursts;
}

TEST(PlanBursts, ADefaultPlanMeetsOneEveryFiftyStepsEachAtOneAgentWithItsStartsSpreadOut) {
  using soak::OperationKind;
  for (std::uint64_t seed = 0; seed < 5; ++seed) {
    soak::PlanSettings settings = default_settings(seed);
    std::vector<soak::Step> bursts = bursts_of(soak::make_plan(settings), settings.threads);
    EXPECT_EQ(bursts.size(), settings.steps / 50) << "seed " << seed;
    for (const soak::Step& burst : bursts) {
      ASSERT_GE(burst.operations.size(), 8u);
      ASSERT_LE(burst.operations.size(), 16u);
      std::set<OperationKind> kinds;
      std::set<std::size_t> agents;
      std::vector<int> starts;
      for (const soak::Operation& operation : burst.operations) {
        kinds.insert(operation.kind);
        agents.insert(operation.agent);
        // A hook of whichever session the agent has by then, so that a move does not scatter it.
        EXPECT_EQ(operation.by_agent, soak::is_hook(operation.kind));
        starts.push_back(operation.delay_permille.value_or(-1));
      }
      EXPECT_EQ(agents.size(), 1u);
      EXPECT_TRUE(kinds.contains(OperationKind::deliver));
      EXPECT_TRUE(kinds.contains(OperationKind::hook_check));
      kinds.erase(OperationKind::hook_idle);
      EXPECT_EQ(kinds.size(), 2u) << "deliveries and hooks only";
      // A start of its own for each, over more than a typical run, so that every run of the burst
      // meets the others at some stage of theirs.
      EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
      EXPECT_EQ(std::set<int>(starts.begin(), starts.end()).size(), starts.size());
      EXPECT_GE(starts.front(), 0);
      EXPECT_GE(starts.back() - starts.front(), 1000);
    }
  }
}

// Without races, and with one thread, which is what leaving them out means, no step runs two
// operations at once: not even a burst.
TEST(PlanBursts, NoneComesWithoutRacesOrWithOneThread) {
  for (const std::vector<std::string>& narrowed : {std::vector<std::string>{"--without", "races"},
                                                   std::vector<std::string>{"--threads", "1"}}) {
    for (std::uint64_t seed = 0; seed < 5; ++seed) {
      soak::Plan plan = soak::make_plan(default_settings(seed, narrowed));
      EXPECT_TRUE(bursts_of(plan, 1).empty()) << narrowed[0] << " " << narrowed[1];
    }
  }
}

std::string help_as_one_line(std::string text) {
  std::string joined;
  bool blank = false;
  for (char character : text) {
    bool space = character == ' ' || character == '\n';
    if (space && blank) continue;
    joined += space ? ' ' : character;
    blank = space;
  }
  return joined;
}

TEST(PlanWithout, TheHelpTextDescribesEveryClassInTheTablesOrder) {
  std::string help = help_as_one_line(soak::help_text("hook_soak"));
  std::size_t from = help.find("Classes of input and action that --without leaves out:");
  ASSERT_NE(from, std::string::npos) << help;
  for (const soak::InputClassRow& row : soak::input_classes()) {
    std::string entry = std::string(" ").append(row.name).append(" ").append(row.description);
    std::size_t at = help.find(entry, from);
    ASSERT_NE(at, std::string::npos) << entry;
    from = at + entry.size();
  }
}

}  // namespace
