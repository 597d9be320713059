// vorn: agent messaging for an assistant host. The host runs `hook-check` before every prompt
// and `hook-idle` when it stops; other parties send messages with `deliver`.
#include <string>
#include <string_view>
#include <vector>

#include "vorn/deliver.h"
#include "vorn/diagnostics.h"
#include "vorn/hooks.h"
#include "vorn/system.h"

namespace {

constexpr std::string_view usage_text =
    "usage: vorn hook-check\n"
    "       vorn hook-idle\n"
    "       vorn deliver RECIPIENT SENDER   (the message body on standard input, at most 1 MiB)";

constexpr int usage_error_status = 2;

// Returns the exit status so that a caller can print the problem and leave in one statement.
int usage_error(std::string_view problem) {
  vorn::print_diagnostic(std::string(problem) + "\n" + std::string(usage_text));
  return usage_error_status;
}

int run(const std::vector<std::string>& arguments) {
  // The first element is the program's name, so a subcommand needs at least two.
  if (arguments.size() < 2) return usage_error("missing subcommand");
  const std::string_view subcommand = arguments[1];
  // Counts what follows the subcommand: "vorn deliver a b" has four elements, which leaves two.
  const std::size_t argument_count = arguments.size() - 2;
  if (subcommand == "hook-check" || subcommand == "hook-idle") {
    // An extra argument is refused before the hook starts, so no marker or spool is touched and
    // the status is 2 instead of the hook's own.
    if (argument_count != 0) return usage_error(std::string(subcommand) + " takes no arguments");
    return subcommand == "hook-check" ? vorn::run_hook_check() : vorn::run_hook_idle();
  }
  if (subcommand == "deliver") {
    if (argument_count != 2) return usage_error("deliver takes a RECIPIENT and a SENDER");
    return vorn::run_deliver(arguments[2], arguments[3]);
  }
  return usage_error("unknown subcommand " + vorn::quoted_as_typed(subcommand));
}

}  // namespace

int main(int argc, char** argv) { return run(vorn::start_process(argc, argv)); }
