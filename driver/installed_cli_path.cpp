// driver/cli_path.h for an installed program: the CLI is the one installed beside it, at
// HOOK_CHAIN_CLI_FROM_PROGRAM, a path relative to the folder of the program's own executable
// (bin/../libexec/hook_chain/vorn), so that the installed tree works wherever it is put: a
// prefix given at install time, a Debian package, an unpacked ZIP. The path is made once, at the
// first call, from where the running executable is; nothing else is read at run time.

#include <filesystem>
#include <string>
#include <system_error>

#include "driver/cli_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef HOOK_CHAIN_CLI_FROM_PROGRAM
#error \
    "the build must define HOOK_CHAIN_CLI_FROM_PROGRAM as the CLI's path from the program's folder"
#endif

namespace driver {
namespace {

// The running executable's path; empty when the system does not say.
std::filesystem::path own_executable() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::filesystem::path(buffer.substr(0, length));
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
#endif
}

std::string installed_cli_text() {
  std::filesystem::path program = own_executable();
  if (program.empty()) return HOOK_CHAIN_CLI_FROM_PROGRAM;
  std::string relative = HOOK_CHAIN_CLI_FROM_PROGRAM;
  std::filesystem::path cli = (program.parent_path() / std::filesystem::path(std::u8string(
                                                           relative.begin(), relative.end())))
                                  .lexically_normal()
                                  .make_preferred();
  std::u8string text = cli.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string_view cli_path_text() {
  static const std::string text = installed_cli_text();
  return text;
}

std::filesystem::path cli_path() {
  std::string_view text = cli_path_text();
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace driver
