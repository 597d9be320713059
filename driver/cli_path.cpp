#include "driver/cli_path.h"

#ifndef HOOK_CHAIN_CLI_PATH
#error "the build must define HOOK_CHAIN_CLI_PATH as the CLI's absolute path"
#endif

namespace driver {

std::string_view cli_path_text() { return HOOK_CHAIN_CLI_PATH; }

std::filesystem::path cli_path() { return std::filesystem::path(cli_path_text()); }

}  // namespace driver
