// `vorn deliver RECIPIENT SENDER`: stores the message body read from standard input, byte for
// byte, in the recipient's spool and then creates its `.has-messages` marker. The marker comes
// only after the commit, so an observer that sees it always finds the message. Exit status 0 when
// the message is stored (a marker that cannot be made is only reported on standard error:
// hook-check finds the message without it), 1 with a message on standard error otherwise.
#pragma once

#include <string_view>

namespace vorn {

int run_deliver(std::string_view recipient, std::string_view sender);

}  // namespace vorn
