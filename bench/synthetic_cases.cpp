// The harness running N trivial cases, for measuring what the harness itself costs per case.
// N comes from BENCH_CASES (default 10000, the size of gtest_cases), read once at start-up.
//
// The harness runs a table in the order given and expects it in byte order of names, as a
// program's constant table is: zero-padded numbers keep the generated names in that order.
// The names lie end to end in one buffer, reserved up front so that the string_views in the
// table stay valid, as a program's string literals lie in its constant data: the memory the
// program holds per case is then what a compiled table holds, and the rest is the harness's.
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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

  const std::string_view prefix = "synthetic::case_";
  std::string names;
  names.reserve(count * (prefix.size() + digits));
  std::vector<harness::TestCase> cases;
  cases.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    std::string number = std::to_string(index);
    const std::size_t start = names.size();
    names.append(prefix).append(digits - number.size(), '0').append(number);
    harness::TestCase test;
    test.name = std::string_view(names).substr(start);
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
