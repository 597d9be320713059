// Judging the text a hook printed.
#pragma once

#include <cstddef>
#include <string_view>

namespace hook_chain {

// True when every character of the UTF-8 text has the Unicode White_Space property (also for
// the empty text). Replacement characters from undecodable output are not white space.
bool is_blank(std::string_view text);

}  // namespace hook_chain
