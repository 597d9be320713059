// UTF-8 helpers shared by the harness and the driver.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Decodes bytes as UTF-8 with every invalid sequence replaced by U+FFFD, one replacement per
// maximal invalid subpart (the substitution practice the Unicode standard recommends).
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace harness
