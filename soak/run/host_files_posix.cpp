/*
 * Makes the links, FIFOs, folders and loosened rights of a home through POSIX calls, and tells
 * which files are open to others. The functions share no state and work on the paths they are
 * given. A call that fails to make or change something becomes a case failure naming the path and
 * the system's reason, while open_to_others answers with nothing when the file's status cannot be
 * read.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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
  // mkfifo fails on a name that is taken, so the record goes first; remove sets no error when
  // there was none.
  std::filesystem::remove(record, error);
  if (error) harness::fail("failed to remove " + io::utf8_text(record) + ": " + error.message());
  if (::mkfifo(record.c_str(), 0600) != 0) {
    harness::fail("failed to make a FIFO at " + io::utf8_text(record) + ": " +
                  io::os_error_text(errno));
  }
}

bool plants_files() { return true; }

void plant_file(const std::filesystem::path& at, Operation::Planted planted,
                const std::filesystem::path& target) {
  std::error_code error;
  switch (planted) {
    case Operation::Planted::link:
      // A link may point to a name that does not exist yet, so the target need not be there.
      std::filesystem::create_symlink(target, at, error);
      break;
    case Operation::Planted::fifo:
      // errno is put into `error` at once, so that the one check after the switch reports all
      // three ways of planting.
      if (::mkfifo(at.c_str(), 0600) != 0) error = std::error_code(errno, std::generic_category());
      break;
    case Operation::Planted::folder:
      if (::mkdir(at.c_str(), 0700) != 0) error = std::error_code(errno, std::generic_category());
      break;
  }
  if (error) {
    harness::fail("failed to make " + std::string(planted_name(planted)) + " at " +
                  io::utf8_text(at) + ": " + error.message());
  }
}

std::filesystem::path reached_through_link(const std::filesystem::path& folder,
                                           const std::filesystem::path& link_folder) {
  // Beside the folder the link holds only the folder's name, which resolves from the link's own
  // place: /a/.trel-link points to ".trel". From another place it holds `folder` as given, which
  // must then be absolute, since a relative one would be looked up from link_folder.
  const bool beside = link_folder.empty() || link_folder == folder.parent_path();
  std::filesystem::path link = (beside ? folder.parent_path() : link_folder) / folder.filename();
  link += "-link";
  std::error_code error;
  std::filesystem::create_directory_symlink(beside ? folder.filename() : folder, link, error);
  if (error) {
    harness::fail("failed to make a link at " + io::utf8_text(link) + ": " + error.message());
  }
  return link;
}

std::optional<std::size_t> longest_spool_path() { return 504; }

void make_private(const std::filesystem::path& file) {
  // A file that a run beside removed meanwhile (a hook-check takes .has-messages away) leaves
  // nothing to make private.
  if (::chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0 && errno != ENOENT) {
    harness::fail("failed to make " + io::utf8_text(file) +
                  " private: " + io::os_error_text(errno));
  }
}

void give_others_rights(const std::filesystem::path& file, unsigned rights) {
  struct stat status {};
  // lstat does not follow a link, so a link at the name is left alone and chmod never reaches the
  // file it points to.
  if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  // The old bits of group and others are replaced, not added to: 0640 with rights 004 becomes
  // 0604.
  if (::chmod(file.c_str(), (status.st_mode & S_IRWXU) | (rights & (S_IRWXG | S_IRWXO))) != 0) {
    harness::fail("failed to open " + io::utf8_text(file) +
                  " to others: " + io::os_error_text(errno));
  }
}

std::optional<std::string> open_to_others(const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return std::nullopt;
  // A link's own mode says nothing; what it points at is judged where it lies.
  if (S_ISLNK(status.st_mode)) return std::nullopt;
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return std::nullopt;
  char text[8];
  // The mask drops the file type and keeps the permission bits: 0100644 gives "0644", four digits
  // that fit the buffer with their end.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return text;
}

}  // namespace soak
