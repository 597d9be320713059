// What hook-check prints for the host: one JSON object on one line,
// {"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"..."}}, whose
// context wraps the messages in XML: <vorn_messages><message from="SENDER">BODY</message>...
// </vorn_messages>, sender and body escaped for XML. Bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorn/spool.h"

namespace vorn {

std::string escape_xml(std::string_view text);

std::string hook_check_output(const std::vector<SpoolMessage>& messages);

}  // namespace vorn
