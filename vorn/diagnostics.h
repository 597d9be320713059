// Messages for the user on standard error, each one line starting with "vorn: ". Writing them
// never fails the run: a closed standard error must not turn a hook into a failure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

void print_diagnostic(std::string_view message);

// A text from outside (a name on the command line, a session id) for a message: in double
// quotes, with the quote and the backslash escaped by a backslash, control characters (C0, DEL
// and C1) as \n, \r, \t or \xNN / \u{NN}, the bidirectional controls of utf8_text.h as \u{NNNN}
// (\u{202e}), and bytes that are not UTF-8 as \xNN, so that it can neither break the line, nor
// send commands to the user's terminal, nor reorder what is shown after it. A text longer than
// quoted_text_limit bytes is cut after the character that reaches it, and the quote is followed by
// " (N more bytes cut)": a session id of a megabyte must not make a line of a megabyte.
std::string quoted_for_message(std::string_view text);

inline constexpr std::size_t quoted_text_limit = 300;

// A text the user typed on the command line, shown back as typed, in double quotes, and cut as
// above.
std::string quoted_as_typed(std::string_view text);

}  // namespace vorn
