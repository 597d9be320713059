// A CLI with one fault, for hook_soak's own tests: it runs the reference vorn with its own
// arguments, environment and input, passes on what vorn printed and its exit code, and breaks
// one promise, chosen by SOAK_FAULT:
//   drop-every-third-delivery  every third deliver in a home reports success and stores nothing
//   show-twice                 hook-check prints vorn's output twice
//   idle-prints                hook-idle prints a line after vorn's (empty) output
//   forget-has-messages        deliver removes the recipient's .has-messages after vorn made it
// Unset or any other value: no fault. The deliveries of a home are counted in
// $HOME/.faulty-vorn/<n>, one directory each, made exclusively, so that deliveries that run at
// the same time still count one by one.
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "io/descriptor.h"
#include "selftest/support/build_paths.h"
#include "selftest/support/child_process.h"

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The number of this delivery in its home, from 1.
int count_delivery() {
  std::filesystem::path counter = std::filesystem::path(variable("HOME")) / ".faulty-vorn";
  std::filesystem::create_directories(counter);
  for (int number = 1;; ++number) {
    if (std::filesystem::create_directory(counter / std::to_string(number))) return number;
  }
}

void write_out(int descriptor, std::string_view bytes) {
  if (io::write_fully(descriptor, bytes) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string fault = variable("SOAK_FAULT");
  std::string subcommand = arguments.empty() ? std::string() : arguments[0];
  std::string input;
  if (io::read_up_to(0, std::numeric_limits<std::size_t>::max(), input) != 0) return 1;

  if (fault == "drop-every-third-delivery" && subcommand == "deliver" &&
      count_delivery() % 3 == 0) {
    return 0;
  }
  selftest::ChildOptions options;
  options.arguments = arguments;
  options.input = input;
  selftest::ChildResult vorn = selftest::run_child(selftest::build_paths::vorn, options);
  write_out(io::standard_output, vorn.stdout_bytes);
  if (fault == "show-twice" && subcommand == "hook-check") {
    write_out(io::standard_output, vorn.stdout_bytes);
  }
  if (fault == "idle-prints" && subcommand == "hook-idle") {
    write_out(io::standard_output, "Welcome back!\n");
  }
  if (fault == "forget-has-messages" && subcommand == "deliver" && arguments.size() > 1) {
    std::filesystem::remove(std::filesystem::path(variable("TREL_HOME")) / "vornery" /
                            arguments[1] / ".has-messages");
  }
  write_out(io::standard_error, vorn.stderr_bytes);
  return vorn.exit_status;
}
