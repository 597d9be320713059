// Reading a number given as text, for the harness's options and variables and for any program
// that takes numbers of its own (hook_soak), so that all refuse the same texts with the same
// reasons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace harness {

// An unsigned decimal integer with an optional leading "+", no larger than `maximum`. On
// failure, the reason that the refusal messages quote.
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text,
                                                        std::uint64_t maximum);

}  // namespace harness
