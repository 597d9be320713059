// What hook-check prints for the host: one JSON object on one line, ended by a line feed,
// {"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"..."}}, whose
// context wraps the messages in XML: <vorn_messages><message from="SENDER">BODY</message>...
// </vorn_messages>, one element per line, sender and body escaped for XML (& < > " ').
// The JSON string escapes only what JSON requires (quote, backslash, control characters, the
// latter as \b \t \n \f \r or \u00xx); every other character is written as itself, and each run
// of bytes that is not UTF-8 (see utf8_text.h) becomes one U+FFFD.
#pragma once

#include <string>
#include <vector>

#include "vorn/spool_message.h"

namespace vorn {

std::string hook_check_output(const std::vector<SpoolMessage>& messages);

}  // namespace vorn
