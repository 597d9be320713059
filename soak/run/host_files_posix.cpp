#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "fixture/perch.h"
#include "harness/case_failure.h"
#include "io/os_error.h"
#include "io/path_text.h"
#include "soak/run/host_files.h"

namespace soak {

void add_irregular_foreign_perch(const std::filesystem::path& registry) {
  std::filesystem::path perch = fixture::register_agent(registry, "soak-foreign-fifo", "none");
  std::filesystem::path record = perch / "info.json";
  std::error_code error;
  std::filesystem::remove(record, error);
  if (error) harness::fail("failed to remove " + io::utf8_text(record) + ": " + error.message());
  if (::mkfifo(record.c_str(), 0600) != 0) {
    harness::fail("failed to make a FIFO at " + io::utf8_text(record) + ": " +
                  io::os_error_text(errno));
  }
}

std::filesystem::path reached_through_link(const std::filesystem::path& folder) {
  std::filesystem::path link = folder;
  link += "-link";
  std::error_code error;
  std::filesystem::create_directory_symlink(folder.filename(), link, error);
  if (error) {
    harness::fail("failed to make a link at " + io::utf8_text(link) + ": " + error.message());
  }
  return link;
}

}  // namespace soak
