#include "harness/cli/selection.h"

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "harness/cli/environment.h"
#include "harness/cli/siphash.h"
#include "harness/number.h"

namespace harness {
namespace {

bool name_matches(std::string_view name, std::string_view filter, bool exact) {
  // As a substring, an empty filter matches every name; with `exact` it matches only an empty one.
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& filter) { return name_matches(name, filter, exact); });
}

// Shifts fix the byte order whatever the machine's own, so the hashes agree across platforms: 258
// gives the bytes 2, 1 and six zeros.
void append_little_endian(std::string& bytes, std::uint64_t word) {
  for (int index = 0; index < 8; ++index) {
    bytes += static_cast<char>((word >> (8 * index)) & 0xff);
  }
}

// Each name is preceded by its length, so that no two lists of names share an encoding.
std::uint64_t hash_of_names(const CaseList& cases) {
  std::string bytes;
  for (const TestCase& test : cases) {
    append_little_endian(bytes, test.name.size());
    bytes += test.name;
  }
  return siphash13(bytes);
}

// What the selection does with a table entry. An ignored case that the ignored-case mode runs is
// kept as a copy that is not ignored.
enum class Choice { left_out, kept_as_it_is, kept_to_run };

Choice choose(const TestCase& entry, const Settings& settings) {
  if (!settings.filters.empty() && !matches_any(entry.name, settings.filters, settings.exact)) {
    return Choice::left_out;
  }
  if (!settings.skip.empty() && matches_any(entry.name, settings.skip, settings.exact)) {
    return Choice::left_out;
  }
  if (settings.exclude_should_panic && entry.should_panic != ShouldPanic::no) {
    return Choice::left_out;
  }
  if (settings.ignored_mode == IgnoredMode::only && !entry.ignored) return Choice::left_out;
  if (entry.ignored && settings.ignored_mode != IgnoredMode::normal) return Choice::kept_to_run;
  return Choice::kept_as_it_is;
}

}  // namespace

Selection select_cases(CaseTable table, const Settings& settings) {
  Selection selection;
  auto kept_as_it_is = [&](const TestCase* entry) {
    return choose(*entry, settings) == Choice::kept_as_it_is;
  };
  if (std::all_of(table.begin(), table.end(), kept_as_it_is)) {
    selection.cases = CaseList::whole_table(table);
    return selection;
  }
  selection.cases.reserve(table.size());
  for (const TestCase* entry : table) {
    switch (choose(*entry, settings)) {
      case Choice::left_out:
        break;
      case Choice::kept_as_it_is:
        selection.cases.add(*entry);
        break;
      case Choice::kept_to_run: {
        TestCase kept = *entry;
        kept.ignored = false;
        selection.cases.add_copy(kept);
        break;
      }
    }
  }
  selection.filtered_out = table.size() - selection.cases.size();
  return selection;
}

void shuffle_cases(CaseList& cases, std::uint64_t seed) {
  const std::uint64_t extra = hash_of_names(cases);
  std::uint64_t state = seed;
  auto next = [&] {
    std::string pair;
    append_little_endian(pair, state);
    append_little_endian(pair, extra);
    state = siphash13(pair);
    return state;
  };
  const std::size_t count = cases.size();
  for (std::size_t index = 0; index < count; ++index) {
    std::size_t pick = index + static_cast<std::size_t>(next() % (count - index));
    std::swap(cases.order()[index], cases.order()[pick]);
  }
}

std::optional<std::uint64_t> effective_seed(
    const Settings& settings, const std::function<std::chrono::system_clock::time_point()>& now) {
  // A given seed is enough to shuffle, even with settings.shuffle off.
  if (settings.shuffle_seed) return settings.shuffle_seed;
  if (!settings.shuffle) return std::nullopt;
  auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(nanoseconds);
}

std::variant<std::size_t, FatalError> worker_count(const Settings& settings,
                                                   const EnvironmentReader& environment) {
  if (settings.test_threads) return *settings.test_threads;
  if (std::optional<std::string> value = environment(test_threads_variable)) {
    auto number = parse_unsigned(*value, std::numeric_limits<std::size_t>::max());
    // The type test comes first, as std::get would throw on a failed parse.
    if (!std::holds_alternative<std::uint64_t>(number) || std::get<std::uint64_t>(number) == 0) {
      return FatalError{std::string(test_threads_variable) + " is `" + *value +
                        "`, should be a positive integer."};
    }
    return static_cast<std::size_t>(std::get<std::uint64_t>(number));
  }
  unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? std::size_t{1} : std::size_t{processors};
}

}  // namespace harness
