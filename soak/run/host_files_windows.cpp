/*
 * Does nothing, or answers that there is nothing: no file is planted, no right is changed or
 * reported, and no path length is named. reached_through_link returns the folder itself, whatever
 * link folder it is given.
 */
#include "soak/run/host_files.h"

namespace soak {

void add_irregular_foreign_perch(const std::filesystem::path&) {}

std::filesystem::path reached_through_link(const std::filesystem::path& folder,
                                           const std::filesystem::path&) {
  return folder;
}

std::optional<std::size_t> longest_spool_path() { return std::nullopt; }

bool plants_files() { return false; }

void plant_file(const std::filesystem::path&, Operation::Planted, const std::filesystem::path&) {}

void make_private(const std::filesystem::path&) {}

void give_others_rights(const std::filesystem::path&, unsigned) {}

std::optional<std::string> open_to_others(const std::filesystem::path&) { return std::nullopt; }

}  // namespace soak
