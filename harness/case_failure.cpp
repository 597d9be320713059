/*
 * Equality checks that fail pass through here in three steps: debug_form makes each compared value
 * printable, equality_message lays the two texts out, and fail throws the result with the caller's
 * location.
 */
#include "harness/case_failure.h"

#include <cstdio>

namespace harness {

void fail(std::string message, std::source_location location) {
  throw CaseFailure(std::move(message), location);
}

std::string debug_form(std::int64_t value) { return std::to_string(value); }

std::string debug_form(std::string_view value) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative, which would pass the c < 0x20
  // test; they are copied unchanged.
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string equality_message(std::string_view left, std::string_view right,
                             std::optional<std::string_view> message) {
  std::string out = "assertion `left == right` failed";
  if (message) {
    out += ": ";
    out += *message;
  }
  out += "\n  left: ";
  out += left;
  out += "\n right: ";
  out += right;
  return out;
}

}  // namespace harness
