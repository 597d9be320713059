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
  // For a class of the home rather than of a step: whether the plan's home has it.
  std::function<bool(const soak::Plan&)> home_has = nullptr;
};

bool any_operation(const soak::Step& step, const std::function<bool(const soak::Operation&)>& is) {
  return std::any_of(step.operations.begin(), step.operations.end(), is);
}

// The sweep's senders are its own; its recipients end in their control, which the names class
// puts inside a name.
bool in_control_sweep(const soak::Operation& operation) {
  std::vector<std::string> in_recipient = soak::name_controls(operation.recipient);
  std::string sender = operation.sender;
  for (const std::string& control : soak::name_controls(operation.sender)) {
    sender.erase(sender.find(control), control.size());
  }
  return sender == "control-sweep" ||
         (!in_recipient.empty() && operation.recipient.ends_with(in_recipient.back()));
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
                  (operation.kind == OperationKind::register_afresh &&
                   operation.left_spool == Operation::LeftSpool::none);
         });
       }},
      {InputClass::races,
       [](const Step& step) {
         return std::count_if(step.operations.begin(), step.operations.end(),
                              [](const Operation& operation) {
                                return soak::runs_cli(operation.kind);
                              }) > 1 &&
                !any_operation(step, [](const Operation& operation) {
                  return operation.kind == OperationKind::hold_spool_lock ||
                         operation.kind == OperationKind::hold_spool_read;
                });
       }},
      {InputClass::held_spool,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::hold_spool_lock ||
                  operation.kind == OperationKind::hold_spool_read;
         });
       }},
      {InputClass::floods,
       [](const Step& step) {
         return any_operation(
             step, [](const Operation& operation) { return operation.sender == "runaway-sender"; });
       }},
      {InputClass::leftover_spools,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.left_spool != Operation::LeftSpool::none;
         });
       }},
      {InputClass::torn_cache,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::tear_session_cache;
         });
       }},
      {InputClass::blocked_cache,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::block_session_cache;
         });
       }},
      {InputClass::foreign_schema,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::refuse_inserts ||
                  operation.kind == OperationKind::rename_column;
         });
       }},
      {InputClass::empty_sessions,
       [](const Step& step) {
         return any_operation(step,
                              [](const Operation& operation) { return operation.empty_session; });
       }},
      {InputClass::no_home,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) { return operation.no_home; });
       }},
      // The home's depth follows the plan's profile and what it was made without (execution.h).
      {InputClass::long_paths, [](const Step&) { return false; },
       [](const soak::Plan& plan) {
         return plan.host_profile && std::find(plan.left_out.begin(), plan.left_out.end(),
                                               InputClass::long_paths) == plan.left_out.end();
       }},
      {InputClass::unreadable_bodies,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.input != Operation::Input::given;
         });
       }},
      {InputClass::late_host,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.late_read_permille.has_value();
         });
       }},
      {InputClass::first_deliveries,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::drop_spool;
         });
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
           return !in_control_sweep(operation) &&
                  (!soak::name_controls(operation.sender).empty() ||
                   !soak::name_controls(operation.recipient).empty());
         });
       }},
      {InputClass::pauses,
       [](const Step& step) {
         return any_operation(
             step, [](const Operation& operation) { return operation.pause_permille.has_value(); });
       }},
      {InputClass::refused_deliveries,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.command_line != Operation::CommandLine::whole;
         });
       }},
      {InputClass::limit_sizes,
       [](const Step& step) {
         return any_operation(step,
                              [](const Operation& operation) { return operation.long_payload; });
       }},
      {InputClass::control_sweep,
       [](const Step& step) { return any_operation(step, in_control_sweep); }},
      {InputClass::foreign_files,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::plant_at_spool;
         });
       }},
      {InputClass::shared_files,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.kind == OperationKind::open_to_others;
         });
       }},
      {InputClass::other_outputs,
       [](const Step& step) {
         return any_operation(step, [](const Operation& operation) {
           return operation.output == Operation::Output::file ||
                  operation.output == Operation::Output::socket ||
                  operation.output == Operation::Output::closed_socket ||
                  operation.output == Operation::Output::full_pipe;
         });
       }},
      // Like long-paths, the home's records follow the plan's profile (execution.h).
      {InputClass::long_records, [](const Step&) { return false; },
       [](const soak::Plan& plan) {
         return plan.host_profile && std::find(plan.left_out.begin(), plan.left_out.end(),
                                               InputClass::long_records) == plan.left_out.end();
       }},
      {InputClass::kept_inputs,
       [](const Step& step) {
         return any_operation(step,
                              [](const Operation& operation) { return operation.input_kept_open; });
       }},
  };
}

// Runs at once are races too: leaving races out leaves out the classes made of them; and the
// longest bodies are long ones.
bool goes_with(soak::InputClass left_out, soak::InputClass other) {
  using soak::InputClass;
  return (left_out == InputClass::races &&
          (other == InputClass::late_host || other == InputClass::first_deliveries ||
           other == InputClass::pauses)) ||
         (left_out == InputClass::long_bodies && other == InputClass::limit_sizes);
}

// Long enough for the held spool (step 300), and for plain steps beside the states, which with
// runs at once left out come one operation a step, with every kind of input the generator has. The
// longest body is just past the size that makes a body long: a body of 64 KiB is thousands of
// fillers drawn one by one, and these plans are hundreds.
soak::PlanSettings generous(std::uint64_t seed, std::vector<soak::InputClass> left_out) {
  soak::PlanSettings settings;
  settings.seed = seed;
  settings.max_body = 21 * 1024;
  settings.steps = 400;
  settings.agents = 3;
  settings.threads = 4;
  settings.kill_percent = 20;
  settings.host_profile = true;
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
    for (std::size_t index = 0; index < table.size(); ++index) {
      if (table[index].home_has) appearing[index] = appearing[index] || table[index].home_has(plan);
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
// attack by that class alone. One test a class, so that they run side by side.
class ClassLeftOut : public testing::TestWithParam<soak::InputClass> {};

TEST_P(ClassLeftOut, NeverAppearsAndTheOthersStillDo) {
  const soak::InputClass left_out = GetParam();
  std::vector<bool> appearing = classes_appearing({left_out});
  for (std::size_t index = 0; index < appearing.size(); ++index) {
    const soak::InputClassRow& other = soak::input_classes()[index];
    EXPECT_EQ(appearing[index],
              other.input_class != left_out && !goes_with(left_out, other.input_class))
        << other.name << " with " << soak::class_name(left_out) << " left out";
  }
}

std::vector<soak::InputClass> every_class() {
  std::vector<soak::InputClass> classes;
  for (const soak::InputClassRow& row : soak::input_classes()) classes.push_back(row.input_class);
  return classes;
}

INSTANTIATE_TEST_SUITE_P(PlanWithout, ClassLeftOut, testing::ValuesIn(every_class()),
                         [](const testing::TestParamInfo<soak::InputClass>& info) {
                           std::string name(soak::class_name(info.param));
                           for (char& character : name) {
                             if (character == '-') character = '_';
                           }
                           return name;
                         });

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
    // The steps that aim at names of their own are not the names stream's.
    soak::Plan named = soak::make_plan(
        generous(seed, {InputClass::control_sweep, InputClass::refused_deliveries}));
    soak::Plan plain =
        soak::make_plan(generous(seed, {InputClass::control_sweep, InputClass::refused_deliveries,
                                        InputClass::wide_names, InputClass::control_names}));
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

// The pauses come from a stream of their own too: with them left out, a seed's plan is the same but
// for the pauses and the starts of the runs beside a paused one, which start while it is stopped.
TEST(PlanWithout, PausesLeftOutChangeNothingButThePausedSteps) {
  std::size_t pauses = 0;
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    soak::Plan paused = soak::make_plan(generous(seed, {}));
    soak::Plan unpaused = soak::make_plan(generous(seed, {soak::InputClass::pauses}));
    ASSERT_EQ(paused.steps.size(), unpaused.steps.size());
    for (std::size_t step = 0; step < paused.steps.size(); ++step) {
      const std::vector<soak::Operation>& runs = paused.steps[step].operations;
      ASSERT_EQ(runs.size(), unpaused.steps[step].operations.size());
      auto stopped = std::find_if(runs.begin(), runs.end(), [](const soak::Operation& run) {
        return run.pause_permille.has_value();
      });
      for (std::size_t index = 0; index < runs.size(); ++index) {
        const soak::Operation& other = unpaused.steps[step].operations[index];
        EXPECT_EQ(runs[index].kind, other.kind);
        EXPECT_EQ(runs[index].agent, other.agent);
        EXPECT_EQ(runs[index].message, other.message);
        EXPECT_EQ(runs[index].body, other.body);
        EXPECT_EQ(runs[index].kill_permille, other.kill_permille);
        EXPECT_FALSE(other.pause_permille);
        if (stopped == runs.end()) {
          EXPECT_EQ(runs[index].delay_permille, other.delay_permille);
        }
      }
      if (stopped == runs.end()) continue;
      ++pauses;
      EXPECT_TRUE(soak::runs_cli(stopped->kind));
      EXPECT_FALSE(stopped->kill_permille);
      const int from = stopped->delay_permille.value_or(0) + *stopped->pause_permille;
      for (const soak::Operation& beside : runs) {
        if (&beside == &*stopped) continue;
        ASSERT_TRUE(beside.delay_permille);
        EXPECT_GE(*beside.delay_permille, std::min(from, 1499));
        EXPECT_LE(*beside.delay_permille, from + *stopped->pause_length_permille);
      }
    }
  }
  EXPECT_GT(pauses, 0u);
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

// Some long bodies end one byte short of, on, or one byte past a multiple of 16 KiB, where a read
// loop's last piece is one byte or none; never past --max-body.
TEST(PlanLongBodies, SomeEndAtAReadPiecesEdge) {
  std::set<std::size_t> edges;
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    soak::PlanSettings settings = default_settings(seed, {});
    soak::Plan plan = soak::make_plan(settings);
    for (const soak::Step& step : plan.steps) {
      for (const soak::Operation& operation : step.operations) {
        const std::size_t size = operation.body.size();
        EXPECT_LE(size, std::max(settings.max_body, soak::host_body_limit + 1));
        if (size >= 20 * 1024 && (size + 1) % (16 * 1024) <= 2) {
          edges.insert(size % (16 * 1024));
        }
      }
    }
  }
  EXPECT_EQ(edges, (std::set<std::size_t>{0, 1, 16 * 1024 - 1}));
}

// The steps that run more operations at once than --threads allows any other step, but for the late
// host and the first deliveries after a dropped spool (each tested below).
std::vector<soak::Step> bursts_of(const soak::Plan& plan, std::size_t threads) {
  std::vector<soak::Step> bursts;
  for (std::size_t index = 0; index < plan.steps.size(); ++index) {
    const soak::Step& step = plan.steps[index];
    const bool late_host = std::any_of(
        step.operations.begin(), step.operations.end(),
        [](const soak::Operation& operation) { return operation.late_read_permille.has_value(); });
    const bool first_deliveries =
        index > 0 && plan.steps[index - 1].operations[0].kind == soak::OperationKind::drop_spool;
    if (step.operations.size() > threads && !late_host && !first_deliveries) {
      bursts.push_back(step);
    }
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

// What a plan file would tell apart, but for what another program left at a spool's name.
bool same_operation(const soak::Operation& one, const soak::Operation& other) {
  return one.kind == other.kind && one.agent == other.agent && one.session == other.session &&
         one.by_agent == other.by_agent && one.sender == other.sender &&
         one.message == other.message && one.body == other.body &&
         one.kill_permille == other.kill_permille && one.delay_permille == other.delay_permille &&
         one.read_delay_permille == other.read_delay_permille &&
         one.payload_only == other.payload_only && one.output == other.output &&
         one.ttl == other.ttl && one.empty_session == other.empty_session &&
         one.no_home == other.no_home && one.input == other.input;
}

bool same_steps(const std::vector<soak::Step>& one, std::size_t from_one,
                const std::vector<soak::Step>& other, std::size_t from_other, std::size_t count) {
  for (std::size_t index = 0; index < count; ++index) {
    const auto& these = one[from_one + index].operations;
    const auto& those = other[from_other + index].operations;
    if (!std::equal(these.begin(), these.end(), those.begin(), those.end(), same_operation)) {
      return false;
    }
  }
  return true;
}

// The states other programs leave come each once, at its step, and between them the plan is the
// one the seed drew without them, shifted by the steps they take: its tokens, bodies and kinds.
TEST(PlanStates, EachComesAtItsStepAndLeavesTheSeedsOtherStepsAsTheyWere) {
  using soak::InputClass;
  using soak::OperationKind;
  const std::vector<InputClass> states = {
      InputClass::leftover_spools,   InputClass::torn_cache,     InputClass::blocked_cache,
      InputClass::foreign_schema,    InputClass::empty_sessions, InputClass::no_home,
      InputClass::unreadable_bodies, InputClass::control_sweep,  InputClass::refused_deliveries,
      InputClass::limit_sizes,       InputClass::foreign_files,  InputClass::shared_files};
  for (std::uint64_t seed = 0; seed < 5; ++seed) {
    // Names are drawn over the plan as made, message by message, and the hooks' outputs and kept
    // inputs hook by hook, so they go with any step added.
    soak::PlanSettings settings =
        default_settings(seed, {"--host", "--without", "wide-names", "--without", "control-names",
                                "--without", "other-outputs", "--without", "kept-inputs"});
    soak::Plan with_states = soak::make_plan(settings);
    settings.left_out.insert(settings.left_out.end(), states.begin(), states.end());
    soak::Plan without = soak::make_plan(settings);
    ASSERT_EQ(with_states.steps.size(), without.steps.size());
    auto first_kind = [&](std::size_t step) {
      return with_states.steps[step].operations.front().kind;
    };
    EXPECT_EQ(first_kind(20), OperationKind::tear_session_cache) << "seed " << seed;
    EXPECT_EQ(first_kind(21), OperationKind::hook_check);
    EXPECT_EQ(first_kind(40), OperationKind::register_afresh);
    EXPECT_NE(with_states.steps[40].operations.front().left_spool,
              soak::Operation::LeftSpool::none);
    EXPECT_EQ(first_kind(61), OperationKind::block_session_cache);
    EXPECT_EQ(first_kind(81), OperationKind::refuse_inserts);
    EXPECT_EQ(first_kind(82), OperationKind::rename_column);
    EXPECT_TRUE(with_states.steps[91].operations.front().empty_session);
    EXPECT_TRUE(with_states.steps[92].operations.front().empty_session);
    EXPECT_TRUE(with_states.steps[92].operations.front().payload_only);
    EXPECT_TRUE(with_states.steps[95].operations.front().no_home);
    EXPECT_EQ(first_kind(95), OperationKind::deliver);
    EXPECT_TRUE(with_states.steps[96].operations.front().no_home);
    EXPECT_TRUE(with_states.steps[97].operations.front().no_home);
    EXPECT_FALSE(with_states.steps[98].operations.front().no_home);
    EXPECT_EQ(first_kind(85), OperationKind::deliver);
    EXPECT_EQ(with_states.steps[85].operations.front().input, soak::Operation::Input::given);
    EXPECT_EQ(with_states.steps[86].operations.front().input, soak::Operation::Input::closed);
    EXPECT_EQ(with_states.steps[87].operations.front().input, soak::Operation::Input::unreadable);
    EXPECT_FALSE(with_states.steps[87].operations.front().message.has_value());
    EXPECT_EQ(first_kind(88), OperationKind::hook_check);
    EXPECT_EQ(with_states.steps[88].operations.front().input, soak::Operation::Input::closed);
    // The sweep: six steps of deliveries with a control in a name each, then the agent's check.
    for (std::size_t step = 62; step < 68; ++step) {
      EXPECT_GE(with_states.steps[step].operations.size(), 8u) << "step " << step;
    }
    EXPECT_EQ(first_kind(68), OperationKind::hook_check);
    EXPECT_EQ(with_states.steps[70].operations.front().command_line,
              soak::Operation::CommandLine::no_sender);
    EXPECT_EQ(first_kind(71), OperationKind::hook_check);
    EXPECT_EQ(with_states.steps[75].operations.size(), 2u);
    EXPECT_TRUE(with_states.steps[76].operations.front().long_payload);
    EXPECT_EQ(first_kind(77), OperationKind::hook_idle);
    // The first 100 steps but the states' 37 are the first 63 drawn without them.
    std::vector<soak::Step> plain;
    for (std::size_t step = 0; step < 100; ++step) {
      bool state = (step >= 20 && step < 22) || (step >= 40 && step < 45) ||
                   (step >= 60 && step < 62) || (step >= 62 && step < 69) ||
                   (step >= 70 && step < 72) || (step >= 75 && step < 78) ||
                   (step >= 80 && step < 84) || (step >= 85 && step < 89) ||
                   (step >= 90 && step < 94) || (step >= 95 && step < 99);
      if (!state) plain.push_back(with_states.steps[step]);
    }
    ASSERT_EQ(plain.size(), 63u);
    EXPECT_TRUE(same_steps(plain, 0, without.steps, 0, 63)) << "seed " << seed;
    // The flood stays at its step, and after the plain steps the held spool at its own.
    std::size_t flood = 0;
    while (with_states.steps[100 + flood].operations.front().sender == "runaway-sender") ++flood;
    EXPECT_GE(flood, 40u);
    EXPECT_TRUE(same_steps(with_states.steps, 100, without.steps, 100, flood + 2))
        << "seed " << seed;
    // Right after the flood and its checks: each right of group and others alone, then all, on
    // an agent's files while a message waits, then a delivery and a check that meet them.
    std::size_t opened = 100 + flood + 2;
    for (unsigned rights : {040u, 020u, 010u, 004u, 002u, 001u, 077u}) {
      EXPECT_EQ(first_kind(opened), OperationKind::deliver) << "seed " << seed;
      EXPECT_EQ(first_kind(opened + 1), OperationKind::hook_idle);
      const soak::Operation& open = with_states.steps[opened + 2].operations.front();
      EXPECT_EQ(open.kind, OperationKind::open_to_others);
      EXPECT_EQ(open.others_rights, rights);
      EXPECT_EQ(first_kind(opened + 3), OperationKind::deliver);
      EXPECT_EQ(with_states.steps[opened + 3].operations.front().agent, open.agent);
      EXPECT_EQ(first_kind(opened + 4), OperationKind::hook_check);
      opened += 5;
    }
    EXPECT_TRUE(same_steps(with_states.steps, 296, without.steps, 296, 4)) << "seed " << seed;
    EXPECT_EQ(with_states.steps[296].operations.front().kind, OperationKind::deliver);
    EXPECT_EQ(with_states.steps[297].operations.front().kind, OperationKind::hold_spool_lock);
    EXPECT_FALSE(with_states.steps[297].operations.front().hold_permille);
    // Then held for reading, and then for writing for less than the busy wait, which the runs
    // beside it must wait out.
    EXPECT_EQ(with_states.steps[298].operations.front().kind, OperationKind::hold_spool_read);
    EXPECT_EQ(with_states.steps[299].operations.front().kind, OperationKind::hold_spool_lock);
    EXPECT_EQ(with_states.steps[299].operations.front().hold_permille, 900);
  }
}

// The one late host of a default plan, and of --host: long messages wait for one agent, then a
// hook-check of its session whose output is read late, a share of the busy wait below it by
// default and past it with --host, meets a second check of the same session started while it
// waits, deliveries to its agent and a hook-idle.
TEST(PlanLateHost, OnePlanHasOneCheckReadLateWithASecondCheckAndDeliveriesBesideIt) {
  using soak::OperationKind;
  for (bool host : {false, true}) {
    for (std::uint64_t seed = 0; seed < 5; ++seed) {
      soak::Plan plan = soak::make_plan(default_settings(
          seed, host ? std::vector<std::string>{"--host"} : std::vector<std::string>{}));
      std::vector<std::size_t> late;
      for (std::size_t index = 0; index < plan.steps.size(); ++index) {
        for (const soak::Operation& operation : plan.steps[index].operations) {
          if (operation.late_read_permille) late.push_back(index);
        }
      }
      ASSERT_EQ(late.size(), 1u) << "seed " << seed;
      const soak::Step& step = plan.steps[late[0]];
      const soak::Operation& first = step.operations[0];
      EXPECT_EQ(first.kind, OperationKind::hook_check);
      EXPECT_EQ(*first.late_read_permille, host ? 1400 : 300);
      EXPECT_FALSE(first.kill_permille);
      std::size_t checks = 0;
      std::size_t deliveries = 0;
      for (const soak::Operation& operation : step.operations) {
        EXPECT_EQ(operation.agent, first.agent);
        EXPECT_FALSE(operation.kill_permille);
        if (operation.kind == OperationKind::hook_check) ++checks;
        if (operation.kind == OperationKind::deliver) ++deliveries;
        // Hooks of whichever session the agent has, so that a move before does not split them.
        EXPECT_TRUE(!soak::is_hook(operation.kind) || operation.by_agent);
      }
      EXPECT_EQ(checks, 2u);
      EXPECT_GE(deliveries, 1u);
      // The output outgrows what a pipe holds, so that the check waits on its host.
      std::size_t waiting_bytes = 0;
      for (std::size_t index = late[0] - 4; index < late[0]; ++index) {
        ASSERT_EQ(plan.steps[index].operations.size(), 1u);
        const soak::Operation& waiting = plan.steps[index].operations[0];
        EXPECT_EQ(waiting.kind, OperationKind::deliver);
        EXPECT_EQ(waiting.agent, first.agent);
        waiting_bytes += waiting.body.size();
      }
      EXPECT_GT(waiting_bytes, std::size_t{64} << 10);
    }
  }
}

// Every 50th step from the 25th, an agent loses its spool and then meets several first
// deliveries at once, their starts within a third of a typical run.
TEST(PlanFirstDeliveries, EveryFiftyStepsAnAgentWithoutASpoolMeetsDeliveriesAtOnce) {
  using soak::OperationKind;
  for (std::uint64_t seed = 0; seed < 5; ++seed) {
    soak::Plan plan = soak::make_plan(default_settings(seed));
    std::size_t found = 0;
    for (std::size_t index = 0; index + 1 < plan.steps.size(); ++index) {
      const soak::Step& dropped = plan.steps[index];
      if (dropped.operations[0].kind != OperationKind::drop_spool) continue;
      ++found;
      ASSERT_EQ(dropped.operations.size(), 1u);
      std::size_t deliveries = 0;
      for (const soak::Operation& operation : plan.steps[index + 1].operations) {
        EXPECT_EQ(operation.agent, dropped.operations[0].agent);
        if (operation.kind != OperationKind::deliver) continue;
        ++deliveries;
        EXPECT_LT(operation.delay_permille.value_or(1000), 300);
      }
      EXPECT_GE(deliveries, 3u);
    }
    EXPECT_EQ(found, 30u) << "seed " << seed;
  }
}

// The new steps draw from streams of their own: with them left out, the plain steps of a seed (not
// a burst, a late host with the messages waiting for it, or first deliveries) are the ones it has
// with them, in the same order, but for the numbers of their messages and the steps that fall off
// the end.
TEST(PlanLateHost, TheOtherStepsOfASeedStayAsTheyWere) {
  auto plain_steps = [](const soak::Plan& plan, std::size_t threads) {
    std::vector<bool> added(plan.steps.size(), false);
    for (std::size_t index = 0; index < plan.steps.size(); ++index) {
      const soak::Step& step = plan.steps[index];
      if (step.operations.size() > threads) added[index] = true;
      for (const soak::Operation& operation : step.operations) {
        if (operation.kind == soak::OperationKind::drop_spool) {
          added[index] = true;
          if (index + 1 < added.size()) added[index + 1] = true;
        }
        if (operation.late_read_permille) {
          for (std::size_t before = index - 4; before <= index; ++before) added[before] = true;
        }
      }
    }
    std::vector<std::string> steps;
    for (std::size_t index = 0; index < plan.steps.size(); ++index) {
      if (added[index]) continue;
      std::string text;
      for (const soak::Operation& operation : plan.steps[index].operations) {
        text += std::string(soak::kind_row(operation.kind).name) + " " +
                std::to_string(operation.agent) + " " + operation.sender + " " +
                std::to_string(operation.body.size()) + " " +
                std::to_string(operation.delay_permille.value_or(-1)) + " " +
                std::to_string(operation.kill_permille.value_or(-1)) + ";";
      }
      steps.push_back(text);
    }
    return steps;
  };
  // The states other programs leave stand at steps of their own, which these steps would move;
  // names are drawn over the plan as made, message by message.
  const std::vector<std::string> no_states = {"--without",  "leftover-spools", "--without",
                                              "torn-cache", "--without",       "wide-names"};
  for (std::uint64_t seed = 0; seed < 3; ++seed) {
    soak::PlanSettings settings = default_settings(seed, no_states);
    std::vector<std::string> with = plain_steps(soak::make_plan(settings), settings.threads);
    std::vector<std::string> narrowed = no_states;
    narrowed.insert(narrowed.end(), {"--without", "late-host", "--without", "first-deliveries"});
    std::vector<std::string> without =
        plain_steps(soak::make_plan(default_settings(seed, narrowed)), settings.threads);
    ASSERT_GT(with.size(), 1300u);
    ASSERT_LE(with.size(), without.size());
    for (std::size_t index = 0; index < with.size(); ++index) {
      ASSERT_EQ(with[index], without[index]) << "seed " << seed << ", plain step " << index;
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

// Every control a name may hold comes once in a sender of the sweep, at the name's start, inside it
// and at its end by turns, and every bidirectional control and each range's ends once in a
// recipient: a rule that misses one character, or looks at one place of a name, meets it in every
// plan of --host.
TEST(PlanControlSweep, MeetsEveryControlOnceInASenderAndEveryEdgeInARecipient) {
  soak::Plan plan = soak::make_plan(generous(3, {}));
  std::set<std::string> in_senders;
  std::set<std::string> in_recipients;
  std::set<std::size_t> places;
  for (std::size_t step = 62; step < 68; ++step) {
    for (const soak::Operation& operation : plan.steps[step].operations) {
      std::vector<std::string> sender = soak::name_controls(operation.sender);
      std::vector<std::string> recipient = soak::name_controls(operation.recipient);
      ASSERT_EQ(sender.size() + recipient.size(), 1u) << operation.sender << operation.recipient;
      if (!sender.empty()) {
        in_senders.insert(sender.front());
        places.insert(operation.sender.find(sender.front()) == 0   ? 0
                      : operation.sender.ends_with(sender.front()) ? 2
                                                                   : 1);
      }
      if (!recipient.empty()) in_recipients.insert(recipient.front());
    }
  }
  EXPECT_EQ(in_senders.size(), 70u);
  EXPECT_EQ(places, (std::set<std::size_t>{0, 1, 2}));
  for (std::string_view control :
       {"\x02", "\x1F", "\x7F", "\xC2\x80", "\xC2\x9F", "\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F",
        "\xE2\x80\xAA", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9"}) {
    EXPECT_TRUE(in_senders.contains(std::string(control))) << control.size() << " bytes";
    EXPECT_TRUE(in_recipients.contains(std::string(control))) << control.size() << " bytes";
  }
}

// Both sides of the longest body, to the byte, each with its token; then hooks whose payload is
// the longest a host's prompt makes.
TEST(PlanLimitSizes, ABodyAtTheLimitOneAByteLongerAndHooksOfTheLongestPayload) {
  soak::Plan plan = soak::make_plan(generous(5, {}));
  const std::vector<soak::Operation>& deliveries = plan.steps[75].operations;
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].body.size(), soak::host_body_limit);
  EXPECT_FALSE(deliveries[0].over_limit);
  EXPECT_EQ(deliveries[1].body.size(), soak::host_body_limit + 1);
  EXPECT_TRUE(deliveries[1].over_limit);
  for (const soak::Operation& delivery : deliveries) {
    EXPECT_TRUE(harness::is_valid_utf8(delivery.body));
    EXPECT_EQ(soak::tokens_in(delivery.body), std::vector<std::size_t>{*delivery.message});
  }
  for (std::size_t step : {76u, 77u}) {
    const soak::Operation& hook = plan.steps[step].operations.front();
    EXPECT_TRUE(hook.long_payload && hook.payload_only) << "step " << step;
  }
  // Their names are plain in every plan, so that a refusal is for the length alone.
  for (std::uint64_t seed = 0; seed < seeds; ++seed) {
    soak::Plan seeded = soak::make_plan(generous(seed, {}));
    for (const soak::Operation& delivery : seeded.steps[75].operations) {
      EXPECT_TRUE(delivery.recipient.empty()) << "seed " << seed;
      EXPECT_TRUE(soak::name_controls(delivery.sender).empty()) << "seed " << seed;
    }
  }
}

}  // namespace
