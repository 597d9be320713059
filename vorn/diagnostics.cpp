#include "vorn/diagnostics.h"

#include <string>

#include "vorn/error.h"
#include "vorn/files.h"

namespace vorn {

void print_diagnostic(std::string_view message) {
  std::string line = "vorn: ";
  line += message;
  line += '\n';
  try {
    write_standard_error(line);
  } catch (const VornError&) {
    // Nowhere left to report to.
  }
}

}  // namespace vorn
