// Bytes that a CLI wrote, or that a user set, shown on one line of our own text: valid UTF-8 is
// kept as it is, so a message reads as it was written; a quotation mark, a backslash, a control
// character and every byte of an invalid sequence are escaped, so the line stays one line and
// shows exactly which bytes were there, and a character that would act on the terminal is written
// as its code point.
#pragma once

#include <string>
#include <string_view>

namespace driver {

std::string escaped(std::string_view bytes);

// A name (a path, an option's value) as a message quotes it: as `escaped` does, but with quotation
// marks and backslashes kept, so that a path reads as it was given; only what would act on the
// terminal (a control character, a bidirectional control) or is not UTF-8 is escaped.
std::string escaped_name(std::string_view bytes);

}  // namespace driver
