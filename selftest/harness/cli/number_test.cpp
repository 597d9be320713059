// The number parser that the harness's options and hook_soak's share: the value, or the reason a
// refusal quotes.
#include "harness/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace {

// The top of the 64-bit range, so 18446744073709551616, one above it, has to be refused as too
// large.
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

TEST(ParseUnsigned, GivesTheValueOrTheReason) {
  struct Row {
    std::string text;
    // Inclusive: with a maximum of 10, "10" gives 10 and "11" is refused.
    std::uint64_t maximum;
    // Two variants are equal only if they hold the same alternative, so a reason never matches a
    // value.
    std::variant<std::uint64_t, std::string> expected;
  };
  // The expected values name their types so that each picks the intended alternative of the
  // variant.
  const std::vector<Row> rows = {
      {"0", 10, std::uint64_t{0}},
      {"+7", 10, std::uint64_t{7}},
      {"007", 10, std::uint64_t{7}},
      {"10", 10, std::uint64_t{10}},
      {"18446744073709551615", largest, largest},
      {"", largest, std::string("cannot parse integer from empty string")},
      {"+", largest, std::string("invalid digit found in string")},
      {"-1", largest, std::string("invalid digit found in string")},
      {" 1", largest, std::string("invalid digit found in string")},
      {"1e3", largest, std::string("invalid digit found in string")},
      {"11", 10, std::string("number too large to fit in target type")},
      {"18446744073709551616", largest, std::string("number too large to fit in target type")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(harness::parse_unsigned(row.text, row.maximum), row.expected)
        << "'" << row.text << "' up to " << row.maximum;
  }
}

}  // namespace
