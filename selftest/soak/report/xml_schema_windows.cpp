/*
 * Returns no status for any document, without reading it.
 */
#include "selftest/soak/report/xml_schema.h"

namespace selftest::soak {

std::optional<int> junit_schema_status(const std::string&) { return std::nullopt; }

}  // namespace selftest::soak
