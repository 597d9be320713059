// Escaping for the harness's JSON texts (the json event stream and the json listing).
//
// json_escape escapes byte by byte: a quotation mark and a backslash get a backslash, the bytes
// 0x08, 0x09, 0x0A, 0x0C and 0x0D become \b, \t, \n, \f and \r, every other byte below 0x20 and
// 0x7F become \u00 plus two lowercase hex digits, and every other byte is kept as it is (so
// UTF-8, valid or not, passes through unchanged).
#pragma once

#include <string>
#include <string_view>

namespace harness {

std::string json_escape(std::string_view text);

}  // namespace harness
