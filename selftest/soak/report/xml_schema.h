// A document checked against the JUnit schema with xmllint, where the platform runs it: on POSIX
// xmllint's exit status (0 when valid, what it says about an invalid one in the test's log); on
// Windows, where the tests run under wine without xmllint, nothing.
#pragma once

#include <optional>
#include <string>

namespace selftest::soak {

std::optional<int> junit_schema_status(const std::string& document);

}  // namespace selftest::soak
