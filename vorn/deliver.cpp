#include "vorn/deliver.h"

#include <ctime>
#include <filesystem>
#include <string>

#include "vorn/agent_name.h"
#include "vorn/diagnostics.h"
#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/locations.h"
#include "vorn/spool.h"
#include "vorn/utf8_path.h"
#include "vorn/utf8_text.h"

namespace vorn {
namespace {

void store_message(const std::filesystem::path& perch, std::string_view sender,
                   std::string_view body) {
  const SpoolConnection spool = open_or_create_spool(perch / spool_name);
  WriteTransaction transaction(spool.get(), TransactionLock::immediate);
  create_messages_table(spool.get());
  insert_message(spool.get(), sender, body, static_cast<std::int64_t>(std::time(nullptr)));
  transaction.commit();
}

}  // namespace

int run_deliver(std::string_view recipient, std::string_view sender) {
  const std::string quoted_recipient = quoted_for_message(recipient);
  if (!is_safe_agent_name(recipient)) {
    print_diagnostic("deliver: invalid recipient " + quoted_recipient + ": " +
                     std::string(agent_name_rule()));
    return 1;
  }
  // The host shows what a name holds to the user: a control character may be obeyed, a
  // bidirectional one reverses what follows it.
  if (contains_control_character(recipient) || contains_bidirectional_control(recipient)) {
    print_diagnostic("deliver: invalid recipient " + quoted_recipient +
                     ": an agent name has no control characters and no bidirectional controls");
    return 1;
  }
  if (sender.empty()) {
    print_diagnostic("deliver: the sender name must not be empty");
    return 1;
  }
  // The host decodes the hook output's JSON, so an escaped control character in the sender
  // would reach whatever shows the agent's context raw.
  if (contains_control_character(sender) || contains_bidirectional_control(sender)) {
    print_diagnostic("deliver: invalid sender " + quoted_for_message(sender) +
                     ": a sender name has no control characters and no bidirectional controls");
    return 1;
  }
  try {
    const std::filesystem::path perch = vornery_directory() / path_from_utf8(recipient);
    if (!directory_exists(perch)) {
      print_diagnostic("deliver: no agent named " + quoted_recipient + ": there is no perch " +
                       quoted_for_message(utf8_text(perch)));
      return 1;
    }
    const std::string body =
        read_standard_input_prefix("the message body from standard input", message_body_limit + 1);
    if (body.size() > message_body_limit) {
      print_diagnostic("deliver: message to " + quoted_recipient +
                       " not delivered: the body is longer than " +
                       std::to_string(message_body_limit >> 20) + " MiB (" +
                       std::to_string(message_body_limit) + " bytes), the most a message holds");
      return 1;
    }
    store_message(perch, sender, body);
    try {
      create_marker(perch / pending_marker_name);
    } catch (const VornError& failure) {
      // A stored message is a delivered one: hook-check finds it without the marker, and a
      // sender told otherwise would send it again.
      print_diagnostic("deliver: the message to " + quoted_recipient +
                       " is stored, but its marker could not be made: " + failure.what());
    }
  } catch (const std::exception& failure) {
    print_diagnostic("deliver: message to " + quoted_recipient +
                     " not delivered: " + failure.what());
    return 1;
  }
  return 0;
}

}  // namespace vorn
