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

namespace vorn {
namespace {

void store_message(const std::filesystem::path& perch, std::string_view sender,
                   std::string_view body) {
  const SpoolConnection spool = open_or_create_spool(perch / kSpoolName);
  ImmediateTransaction transaction(spool.get());
  create_messages_table(spool.get());
  insert_message(spool.get(), sender, body, static_cast<std::int64_t>(std::time(nullptr)));
  transaction.commit();
}

}  // namespace

int run_deliver(std::string_view recipient, std::string_view sender) {
  std::string quoted_recipient = "\"";
  quoted_recipient.append(recipient).append("\"");
  if (!is_safe_agent_name(recipient)) {
    print_diagnostic("deliver: invalid recipient " + quoted_recipient + ": " +
                     std::string(agent_name_rule()));
    return 1;
  }
  if (sender.empty()) {
    print_diagnostic("deliver: the sender name must not be empty");
    return 1;
  }
  try {
    const std::filesystem::path perch = vornery_directory() / path_from_utf8(recipient);
    if (!directory_exists(perch)) {
      print_diagnostic("deliver: no agent named " + quoted_recipient + ": there is no perch " +
                       utf8_text(perch));
      return 1;
    }
    const std::string body = read_standard_input("the message body from standard input");
    store_message(perch, sender, body);
    try {
      create_marker(perch / kPendingMarkerName);
    } catch (const VornError& failure) {
      print_diagnostic("deliver: the message is stored, but its marker is missing: " +
                       std::string(failure.what()));
      return 1;
    }
  } catch (const std::exception& failure) {
    print_diagnostic("deliver: message to " + quoted_recipient +
                     " not delivered: " + failure.what());
    return 1;
  }
  return 0;
}

}  // namespace vorn
