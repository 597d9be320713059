/*
 * Names the first reason a path cannot be started, leaving the permission question to may_execute.
 */
#include "io/executable.h"

#include <system_error>

namespace io {

std::optional<std::string> executable_file_refusal(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(path, error);
  // Symbolic links are followed, so a dangling link counts as not existing.
  if (status.type() == std::filesystem::file_type::not_found) return "does not exist";
  if (status.type() == std::filesystem::file_type::directory) return "is a directory";
  if (status.type() != std::filesystem::file_type::regular) return "is not a regular file";
  if (!may_execute(path)) return "is not executable";
  return std::nullopt;
}

}  // namespace io
