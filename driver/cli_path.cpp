#include "driver/cli_path.h"

#include <string>

#ifndef HOOK_CHAIN_CLI_PATH
#error "the build must define HOOK_CHAIN_CLI_PATH as the CLI's absolute path"
#endif

namespace driver {

std::string_view cli_path_text() { return HOOK_CHAIN_CLI_PATH; }

std::filesystem::path cli_path() {
  // The text is UTF-8 on every platform; a plain char path would be read in the system's code
  // page on Windows.
  std::string_view text = cli_path_text();
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace driver
