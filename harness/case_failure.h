// The one exception a case body throws when a step or an expectation does not hold, and the
// checks that throw it.
//
// Every check takes the caller's std::source_location as a defaulted argument so that a failure
// report points at the step of the case body, never inside a helper. Fixture, driver and spool
// code raise failures through `fail` with the location their own caller passed down.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace harness {

class CaseFailure : public std::exception {
 public:
  CaseFailure(std::string message, std::source_location location)
      : message_(std::move(message)), location_(location) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::source_location& location() const noexcept { return location_; }

 private:
  std::string message_;
  std::source_location location_;
};

[[noreturn]] void fail(std::string message,
                       std::source_location location = std::source_location::current());

// A truth check with its own fixed text (which may end in "got: " followed by the observed text).
inline void check(bool condition, std::string_view message,
                  std::source_location location = std::source_location::current()) {
  if (!condition) fail(std::string(message), location);
}

// A truth check without a text of its own: fails with "assertion failed: " + the condition as
// written in the case body.
inline void check_that(bool condition, std::string_view condition_text,
                       std::source_location location = std::source_location::current()) {
  if (!condition) fail("assertion failed: " + std::string(condition_text), location);
}

// Debug form of a compared value: integers in decimal, texts in double quotes with escapes.
std::string debug_form(std::int64_t value);
std::string debug_form(std::string_view value);

template <typename T>
std::string debug_form_of(const T& value) {
  if constexpr (std::integral<T>) {
    return debug_form(static_cast<std::int64_t>(value));
  } else {
    return debug_form(std::string_view(value));
  }
}

// Integers of different signedness compare by value, as the report prints them.
template <typename L, typename R>
bool values_equal(const L& left, const R& right) {
  if constexpr (std::integral<L> && std::integral<R>) {
    return std::cmp_equal(left, right);
  } else {
    return left == right;
  }
}

// "assertion `left == right` failed[: MESSAGE]\n  left: L\n right: R"
std::string equality_message(std::string_view left, std::string_view right,
                             std::optional<std::string_view> message = std::nullopt);

// Equality check that carries a message of its own.
template <typename L, typename R>
void check_eq(const L& left, const R& right, std::string_view message,
              std::source_location location = std::source_location::current()) {
  if (!values_equal(left, right)) {
    fail(equality_message(debug_form_of(left), debug_form_of(right), message), location);
  }
}

// Equality check in the plain form, without a message of its own.
template <typename L, typename R>
void assert_eq(const L& left, const R& right,
               std::source_location location = std::source_location::current()) {
  if (!values_equal(left, right)) {
    fail(equality_message(debug_form_of(left), debug_form_of(right)), location);
  }
}

}  // namespace harness
