// `vorn deliver RECIPIENT SENDER`: stores the message body read from standard input, byte for
// byte (at most message_body_limit bytes: a longer body is refused before anything is stored,
// and no more than one byte past the limit is read), in the recipient's spool and then creates its
// `.has-messages` marker. The marker comes only after the commit, so an observer that sees it
// always finds the message. Exit status 0 when the message is stored (a marker that cannot be made
// is only reported on standard error: hook-check finds the message without it), 1 with a message on
// standard error otherwise.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorn {

// A message of a few pages is ordinary; one of hundreds of megabytes would stall deliver, every
// hook-check that shows it and the host's context. hook-check shows a body at the limit whole.
inline constexpr std::size_t message_body_limit = std::size_t{1} << 20;

int run_deliver(std::string_view recipient, std::string_view sender);

}  // namespace vorn
