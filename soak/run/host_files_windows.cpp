#include "soak/run/host_files.h"

namespace soak {

void add_irregular_foreign_perch(const std::filesystem::path&) {}

std::filesystem::path reached_through_link(const std::filesystem::path& folder) { return folder; }

}  // namespace soak
