/*
 * Turns decimal text into an unsigned integer, returning either the value or a reason as text, so
 * bad input is reported through the result and not thrown.
 */
#include "harness/number.h"

namespace harness {

std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text,
                                                        std::uint64_t maximum) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  // A lone "+" ends here. A second sign, as in "++5", is refused by the digit check in the loop,
  // while leading zeros are accepted: "007" gives 7.
  if (digits.empty()) return std::string("invalid digit found in string");
  std::uint64_t value = 0;
  for (char character : digits) {
    if (character < '0' || character > '9') return std::string("invalid digit found in string");
    auto digit = static_cast<std::uint64_t>(character - '0');
    if (value > (maximum - digit) / 10) {
      return std::string("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace harness
