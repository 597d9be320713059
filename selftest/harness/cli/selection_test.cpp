/*
 * Checks how a case table and a Settings value become a run: which cases are kept and how many are
 * counted out, in what order a seed puts them, which seed applies, and how many workers are used.
 * Fixed tables at the top feed the tests, and small builders make a Settings value that differs
 * from the default in one respect. Results are compared as lists of names, so both membership and
 * order are checked. The tables are shared by the tests and must stay unchanged, which some tests
 * verify after selecting or shuffling.
 */
#include "harness/cli/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace harness;

using Names = std::vector<std::string>;

// The names stand in byte order, and other code here relies on their positions: marked_table
// inserts at fixed offsets and HandlesShortLists takes index 3. A case added here must also go
// into all_program_names, and the counts in the rows change with it.
constexpr TestCase program_cases[] = {
    {.name = "full_hook_chain_deliver_check_idle"},
    {.name = "hook_check_clears_idle_ready"},
    {.name = "hook_check_drains_pending_message"},
    {.name = "hook_check_no_messages_returns_empty"},
    {.name = "hook_idle_leaves_messages_for_poll"},
    {.name = "hook_idle_sets_idle_ready"},
    {.name = "session_cache_populated_on_lookup"},
};

// These three have static storage, so the pointers that marked_table keeps to them stay valid for
// the whole program.
constexpr TestCase ignored_case = {
    .name = "ignored_case", .ignored = true, .ignore_reason = "slow"};
constexpr TestCase panicking_case = {.name = "panicking_case", .should_panic = ShouldPanic::yes};
constexpr TestCase panicking_with_message = {.name = "panicking_with_message",
                                             .should_panic = ShouldPanic::yes_with_message,
                                             .expected_message = "boom"};

// Holds pointers into program_cases, not copies, so tests can compare addresses. It must be
// defined before marked_table, which copies it during initialization: objects in one source file
// are initialized in the order of their definitions.
const std::vector<const TestCase*> program_table = [] {
  std::vector<const TestCase*> table;
  for (const TestCase& test : program_cases) table.push_back(&test);
  return table;
}();

// The program's names and three marked cases, in byte order of the names.
const std::vector<const TestCase*> marked_table = [] {
  std::vector<const TestCase*> table = program_table;
  // Offset 6 is just after hook_idle_sets_idle_ready and before session_cache_populated_on_lookup.
  // Each insertion moves the tail by one, so the next two go to 7 and 8, and the session case ends
  // at index 9 of ten.
  table.insert(table.begin() + 6, &ignored_case);
  table.insert(table.begin() + 7, &panicking_case);
  table.insert(table.begin() + 8, &panicking_with_message);
  return table;
}();

// Copies the names into strings, so the result can outlive the list, even one that is a temporary
// in the caller's expression.
Names names_of(const CaseList& cases) {
  Names names;
  for (const TestCase& test : cases) names.emplace_back(test.name);
  return names;
}

struct SelectionCase {
  std::string label;
  // A reference, so the table must outlive the row; the rows below name only the two tables at
  // namespace scope.
  const std::vector<const TestCase*>& table;
  Settings settings;
  Names expected;
  // Together with the size of expected this adds up to the size of the table: 7 for program_table,
  // 10 for marked_table.
  std::size_t filtered_out;
};

// The one exact flag governs filters and skips alike, so a row cannot ask for exact filters with
// substring skips.
Settings filtered(Names filters, Names skip = {}, bool exact = false) {
  Settings settings;
  settings.filters = std::move(filters);
  settings.skip = std::move(skip);
  settings.exact = exact;
  return settings;
}

// Leaves both name lists empty, so only the marks of the cases decide what is kept.
Settings in_mode(IgnoredMode mode, bool exclude_should_panic = false) {
  Settings settings;
  settings.ignored_mode = mode;
  settings.exclude_should_panic = exclude_should_panic;
  return settings;
}

// Repeats the names of program_cases by hand in the same order. The permutation test compares it
// with a sorted list, so it has to stay in byte order.
const Names all_program_names = {
    "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",  "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup"};

TEST(SelectCases, KeepsMatchingCasesInTableOrderAndCountsTheRest) {
  // For example, "hook_check" is part of three of the seven names, which leaves 4 filtered out.
  // With "_" as both filter and skip, every name matches both and none is kept, so a skip wins
  // over a filter. An empty filter is part of every name and keeps all seven.
  const std::vector<SelectionCase> rows = {
      {"no filter", program_table, Settings{}, all_program_names, 0},
      {"empty filter matches every name", program_table, filtered({""}), all_program_names, 0},
      {"substring",
       program_table,
       filtered({"hook_check"}),
       {"hook_check_clears_idle_ready", "hook_check_drains_pending_message",
        "hook_check_no_messages_returns_empty"},
       4},
      {"exact substring matches nothing", program_table, filtered({"hook_check"}, {}, true), {}, 7},
      {"exact whole name",
       program_table,
       filtered({"hook_idle_sets_idle_ready"}, {}, true),
       {"hook_idle_sets_idle_ready"},
       6},
      {"case matters", program_table, filtered({"Hook"}), {}, 7},
      {"any of several filters, in table order",
       program_table,
       filtered({"session", "full", "session_cache"}),
       {"full_hook_chain_deliver_check_idle", "session_cache_populated_on_lookup"},
       5},
      {"skip by substring",
       program_table,
       filtered({}, {"hook_idle"}),
       {"full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
        "hook_check_drains_pending_message", "hook_check_no_messages_returns_empty",
        "session_cache_populated_on_lookup"},
       2},
      {"filter and skip everything", program_table, filtered({"_"}, {"_"}), {}, 7},
      {"several skips",
       program_table,
       filtered({"hook_check"}, {"drains", "clears"}),
       {"hook_check_no_messages_returns_empty"},
       6},
      {"exact skip ignores substrings", program_table, filtered({}, {"hook_idle"}, true),
       all_program_names, 0},
      {"exact skip of a whole name",
       program_table,
       filtered({}, {"hook_idle_sets_idle_ready"}, true),
       {"full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
        "hook_check_drains_pending_message", "hook_check_no_messages_returns_empty",
        "hook_idle_leaves_messages_for_poll", "session_cache_populated_on_lookup"},
       1},
      {"only ignored, none marked", program_table, in_mode(IgnoredMode::only), {}, 7},
      {"include ignored changes nothing here", program_table, in_mode(IgnoredMode::include),
       all_program_names, 0},
      {"only ignored", marked_table, in_mode(IgnoredMode::only), {"ignored_case"}, 9},
      {"excluding expected failures",
       marked_table,
       in_mode(IgnoredMode::normal, true),
       {"full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
        "hook_check_drains_pending_message", "hook_check_no_messages_returns_empty",
        "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready", "ignored_case",
        "session_cache_populated_on_lookup"},
       2},
      {"exclusion and a filter count together",
       marked_table,
       [] {
         // The two filters match three of the ten names and so drop 7; the exclusion then drops
         // the two panicking cases, which gives the 9 expected.
         Settings settings = filtered({"panicking", "ignored"});
         settings.exclude_should_panic = true;
         return settings;
       }(),
       {"ignored_case"},
       9},
  };
  for (const SelectionCase& row : rows) {
    SCOPED_TRACE(row.label);
    Selection selection = select_cases(row.table, row.settings);
    EXPECT_EQ(names_of(selection.cases), row.expected);
    EXPECT_EQ(selection.filtered_out, row.filtered_out);
  }
}

// In normal mode the mark survives selection; in the other two modes a selected case comes out
// unmarked.
TEST(SelectCases, IgnoredMarkFollowsTheMode) {
  auto marks = [](IgnoredMode mode) {
    std::map<std::string, bool> ignored;
    // The loop binds to a member of the temporary Selection, which keeps the whole temporary alive
    // until the loop ends.
    for (const TestCase& test : select_cases(marked_table, in_mode(mode)).cases) {
      ignored[std::string(test.name)] = test.ignored;
    }
    return ignored;
  };
  std::map<std::string, bool> normal = marks(IgnoredMode::normal);
  // The map is keyed by name, so a size of 10 also shows that no case was selected twice.
  EXPECT_EQ(normal.size(), 10u);
  EXPECT_TRUE(normal.at("ignored_case"));
  EXPECT_FALSE(normal.at("panicking_case"));
  std::map<std::string, bool> include = marks(IgnoredMode::include);
  EXPECT_EQ(include.size(), 10u);
  EXPECT_FALSE(include.at("ignored_case"));
  // Only one of the ten cases is marked ignored, and its mark is cleared once it is selected.
  EXPECT_EQ(marks(IgnoredMode::only), (std::map<std::string, bool>{{"ignored_case", false}}));
  // The selection works on copies: the table keeps its marks.
  EXPECT_TRUE(ignored_case.ignored);
}

// A run of many cases holds one pointer per case, not a copy of its entry: only an entry whose
// mark the mode changes is copied.
TEST(SelectCases, KeepsTheTablesEntriesAndCopiesOnlyAChangedMark) {
  // The mode `only` is left out because it keeps a single case, and the loop below needs positions
  // that line up with the table.
  for (IgnoredMode mode : {IgnoredMode::normal, IgnoredMode::include}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Selection selection = select_cases(marked_table, in_mode(mode));
    ASSERT_EQ(selection.cases.size(), marked_table.size());
    for (std::size_t index = 0; index < marked_table.size(); ++index) {
      // True just for ignored_case at index 6 in include mode. There the selection must hold an
      // entry at another address; everywhere else it must be the table's own entry.
      const bool changed = mode != IgnoredMode::normal && marked_table[index]->ignored;
      EXPECT_EQ(&selection.cases[index] == marked_table[index], !changed)
          << marked_table[index]->name;
    }
  }
}

TEST(SelectCases, CopiesEveryOtherField) {
  Selection selection = select_cases(marked_table, filtered({"panicking_with_message"}));
  // Stops the test before the indexing below if the filter did not keep exactly one case.
  ASSERT_EQ(selection.cases.size(), 1u);
  EXPECT_EQ(selection.cases[0].should_panic, ShouldPanic::yes_with_message);
  EXPECT_EQ(selection.cases[0].expected_message, "boom");
}

std::vector<TestCase> program_case_list() {
  return std::vector<TestCase>(std::begin(program_cases), std::end(program_cases));
}

// The default argument is evaluated anew on each call, so every shuffle starts from table order
// and not from the result of an earlier one.
Names shuffled_names(std::uint64_t seed, std::vector<TestCase> cases = program_case_list()) {
  CaseList list(std::move(cases));
  shuffle_cases(list, seed);
  return names_of(list);
}

TEST(ShuffleCases, IsAFixedFunctionOfTheSeedAndTheNames) {
  // Orders computed independently from the same algorithm in Python, whose bytes hash is
  // SipHash-1-3 with zero keys when PYTHONHASHSEED=0: they pin the byte encoding of the names
  // and of the generator pair, so a change to either cannot go unnoticed.
  EXPECT_EQ(shuffled_names(0),
            (Names{"full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
                   "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
                   "session_cache_populated_on_lookup", "hook_check_drains_pending_message",
                   "hook_check_no_messages_returns_empty"}));
  EXPECT_EQ(shuffled_names(42),
            (Names{"hook_idle_leaves_messages_for_poll", "full_hook_chain_deliver_check_idle",
                   "hook_idle_sets_idle_ready", "hook_check_clears_idle_ready",
                   "hook_check_no_messages_returns_empty", "hook_check_drains_pending_message",
                   "session_cache_populated_on_lookup"}));
  // The largest 64-bit value, 2^64 - 1, shows that the seed is taken over its full range.
  EXPECT_EQ(shuffled_names(18446744073709551615u),
            (Names{"hook_idle_sets_idle_ready", "full_hook_chain_deliver_check_idle",
                   "hook_check_clears_idle_ready", "session_cache_populated_on_lookup",
                   "hook_check_no_messages_returns_empty", "hook_check_drains_pending_message",
                   "hook_idle_leaves_messages_for_poll"}));
  // Equal results from two calls show that no generator state carries over from one shuffle to the
  // next.
  EXPECT_EQ(shuffled_names(42), shuffled_names(42));
}

TEST(ShuffleCases, GivesPermutationsThatVaryWithTheSeed) {
  std::set<Names> orders;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    Names order = shuffled_names(seed);
    // A copy is sorted because the shuffled order itself goes into the set. Equality with the full
    // list shows that no case was lost or repeated.
    Names sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, all_program_names) << "seed " << seed;
    orders.insert(order);
  }
  // 200 draws from 5040 orders: a working shuffle repeats a handful at most.
  EXPECT_GT(orders.size(), 180u);
}

// Selecting every case keeps the table's own pointers, which shuffling must not leave in the
// table's order.
TEST(ShuffleCases, PermutesASelectionOfTheWholeTable) {
  for (std::uint64_t seed : {0u, 42u}) {
    Selection selection = select_cases(program_table, Settings{});
    ASSERT_EQ(selection.filtered_out, 0u);
    shuffle_cases(selection.cases, seed);
    // A list built from pointers into the table must shuffle exactly like one that was built from
    // a vector of cases.
    EXPECT_EQ(names_of(selection.cases), shuffled_names(seed)) << "seed " << seed;
  }
  // A fresh selection is still in table order, so shuffling rearranged the selection and not the
  // table behind it.
  EXPECT_EQ(names_of(select_cases(program_table, Settings{}).cases), all_program_names);
}

TEST(ShuffleCases, HandlesShortLists) {
  CaseList none;
  shuffle_cases(none, 7);
  EXPECT_TRUE(none.empty());
  // With one case there is nothing to swap, and the list must come back as it was.
  EXPECT_EQ(shuffled_names(7, {program_cases[3]}), Names{"hook_check_no_messages_returns_empty"});
}

TEST(EffectiveSeed, PrefersTheGivenSeedThenTheClock) {
  // A fixed time makes the derived seed predictable. The cast is explicit because the tick of
  // system_clock depends on the platform and may be coarser than a nanosecond.
  auto clock = [] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(1'700'000'000'123'456'789)));
  };
  Settings settings;
  // Without a shuffle request or a seed there is no seed at all, whatever the clock says.
  EXPECT_EQ(effective_seed(settings, clock), std::nullopt);
  settings.shuffle = true;
  // The seed taken from the clock is its nanoseconds since the epoch.
  EXPECT_EQ(effective_seed(settings, clock), 1'700'000'000'123'456'789u);
  settings.shuffle_seed = 5;
  EXPECT_EQ(effective_seed(settings, clock), 5u);
  // A given seed is enough by itself, even with the shuffle flag off.
  settings.shuffle = false;
  EXPECT_EQ(effective_seed(settings, clock), 5u);
}

TEST(WorkerCount, ComesFromTheOptionTheVariableOrTheProcessors) {
  auto environment_with = [](std::optional<std::string> value) -> EnvironmentReader {
    // Captures the value by copy, so the reader stays valid after environment_with returns. Asked
    // for another name it answers unset, so a lookup under the wrong name would not find the
    // value.
    return [value](std::string_view name) -> std::optional<std::string> {
      if (name != "HARNESS_TEST_THREADS") return std::nullopt;
      return value;
    };
  };
  // Turns an unexpected count into text such as "count 3", so the comparison fails with a readable
  // message instead of an exception from std::get.
  auto fatal_message = [](const std::variant<std::size_t, FatalError>& count) {
    return std::holds_alternative<FatalError>(count)
               ? std::get<FatalError>(count).message
               : "count " + std::to_string(std::get<0>(count));
  };
  Settings settings;
  // The standard lets this return 0 when the number is unknown; one worker is expected then.
  unsigned processors = std::thread::hardware_concurrency();
  EXPECT_EQ(std::get<std::size_t>(worker_count(settings, environment_with(std::nullopt))),
            processors == 0 ? 1u : processors);
  EXPECT_EQ(std::get<std::size_t>(worker_count(settings, environment_with("3"))), 3u);
  EXPECT_EQ(std::get<std::size_t>(worker_count(settings, environment_with("+2"))), 2u);
  // The last value is above 2^64 - 1 and so does not fit a 64-bit count. The empty string stands
  // for a variable that is set but empty, which is refused and not treated as unset.
  for (std::string bad : {"0", "abc", "", "-1", "99999999999999999999"}) {
    EXPECT_EQ(fatal_message(worker_count(settings, environment_with(bad))),
              "HARNESS_TEST_THREADS is `" + bad + "`, should be a positive integer.");
  }
  settings.test_threads = 4;
  // The option wins, and the malformed variable does not cause an error when the option is given.
  EXPECT_EQ(std::get<std::size_t>(worker_count(settings, environment_with("abc"))), 4u);
}

}  // namespace
