// Runs the built vorn as the host does: a child process with arguments, environment changes,
// bytes on its standard input and both outputs captured. Safe to call from several threads.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn_test {

struct VornRun {
  std::vector<std::string> arguments = {};
  // Variables set for the child (a value) or removed from its environment (nothing); all others
  // are inherited. A later change of the same name wins.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
  std::string input = {};
  // The child's standard output is a pipe that nobody reads: every write to it fails.
  bool output_closed = false;
};

struct VornResult {
  int exit_code = -1;  // -1 when the child ended by a signal
  std::string out;
  std::string err;
};

VornResult run_vorn(const VornRun& run);

}  // namespace vorn_test
