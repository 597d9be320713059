// The harness running N trivial cases, for measuring what the harness itself costs per case.
// N comes from BENCH_CASES (default 10000, the size of gtest_cases), read once at start-up.
//
// The harness runs a table in the order given and expects it in byte order of names, as a
// program's constant table is: zero-padded numbers keep the generated names in that order.
// The names live in a deque so that the string_views in the table stay valid as it grows.
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"
#include "harness/test_case.h"

namespace {

constexpr std::size_t default_case_count = 10000;

void trivial_case() {}

std::size_t case_count() {
  const char* configured = std::getenv("BENCH_CASES");
  if (configured == nullptr) return default_case_count;
  const std::string_view text(configured);
  std::size_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    std::fprintf(stderr, "error: BENCH_CASES must be a whole number of cases, not `%s`\n",
                 configured);
    std::exit(2);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = case_count();
  const std::size_t digits = std::to_string(count).size();

  std::deque<std::string> names;
  std::vector<harness::TestCase> cases;
  cases.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    std::string number = std::to_string(index);
    names.push_back("synthetic::case_" + std::string(digits - number.size(), '0') + number);
    harness::TestCase test;
    test.name = names.back();
    test.kind = harness::CaseKind::unit;
    test.source_file = "bench/synthetic_cases.cpp";
    test.entry = trivial_case;
    cases.push_back(test);
  }
  std::vector<const harness::TestCase*> table;
  table.reserve(count);
  for (const harness::TestCase& test : cases) table.push_back(&test);

  return harness::test_main(argc, argv, table);
}
