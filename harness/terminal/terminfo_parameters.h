// The terminfo parameter language (terminfo(5), "Parameterized Strings"): expands a capability
// such as setaf with up to nine parameters, numbers or texts. Numbers are 32-bit and wrap around
// on overflow; division by zero gives 0. A capability that is malformed
// (unknown %-code, type mismatch, stack underflow or overflow, an unterminated constant) expands
// to nothing at all rather than to a guess. The interpreter only ever moves forward through the
// capability, its stack is bounded and its output is capped, so any input ends quickly.
//
// Also the padding delays ($<5>, $<1.5*/>) that a capability may carry: they ask a sender to
// pause for slow hardware and are not meant to reach the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace harness {

using TerminfoValue = std::variant<std::int32_t, std::string>;

// The variables %PA..%PZ / %gA..%gZ, which keep their values from one expansion to the next;
// %Pa..%Pz start at 0 in every expansion.
struct TerminfoStaticVariables {
  std::array<TerminfoValue, 26> values{};
};

// Parameters past the ninth are ignored; missing ones read as 0.
std::optional<std::string> expand_parameters(std::string_view capability,
                                             std::span<const TerminfoValue> parameters,
                                             TerminfoStaticVariables& static_variables);

// The expanded capability without its delays; a "$<" that does not start a well-formed delay
// stays as it is.
std::string remove_delays(std::string_view expanded);

}  // namespace harness
