// What a host's machine holds that hook_soak's --host home imitates, where the platform has it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "soak/plan/plan.h"

namespace soak {

// A foreign perch whose info.json is not a regular file, as a machine may hold one (a FIFO left by
// a tool, a device): a CLI that opens it as a file waits for ever, at every prompt of the host.
// On POSIX its info.json is a FIFO; Windows has no such file in a folder, and adds nothing.
void add_irregular_foreign_perch(const std::filesystem::path& registry);

// `folder` as the CLI is told of it: on POSIX through a symbolic link (a home on another disk, a
// temporary folder that is a link), so that a CLI that refuses links anywhere in a path shows;
// on Windows, where making a link needs a privilege, the folder itself. The link is
// `<folder's name>-link` in `link_folder`, which must exist: beside the folder by default.
std::filesystem::path reached_through_link(const std::filesystem::path& folder,
                                           const std::filesystem::path& link_folder = {});

// The longest path of a spool that this platform's SQLite opens, in bytes: on POSIX 504, since its
// journal's path, 8 bytes longer, must fit in 512. Nothing on Windows, where a path that long
// needs a form of its own and hook_soak makes none.
std::optional<std::size_t> longest_spool_path();

// Whether plant_file makes anything here: only POSIX has links, FIFOs and folders alike; on
// Windows, where a link needs a privilege and there are no FIFOs, nothing is planted, and the
// spool is left as it is.
bool plants_files();

// A link to `target`, a FIFO or a folder at `at`, the user's alone, as another program may leave
// one beside a spool.
void plant_file(const std::filesystem::path& at, Operation::Planted planted,
                const std::filesystem::path& target);

// Takes every right of others from a file hook_soak made in a perch, as the files a CLI makes
// for an agent must be: hook_soak's own leave no file there that the CLI is then blamed for. On
// Windows, where rights are access lists that the CLI's files are not judged by, nothing.
// A file no longer there, which a run beside may have removed, is left as it is.
void make_private(const std::filesystem::path& file);

// Gives group and others `rights` (POSIX bits within 077) on a regular file, its owner's own left
// as they are, as an earlier CLI or another program with a looser umask leaves a file; nothing for
// anything else at the name (a link, a folder, nothing), and on Windows, where the CLI's files are
// not judged by their rights.
void give_others_rights(const std::filesystem::path& file, unsigned rights);

// The mode of a file that others than its owner may read, write or run ("0644"); nothing for one
// that is its owner's alone, one that is gone, and on Windows any file.
std::optional<std::string> open_to_others(const std::filesystem::path& file);

}  // namespace soak
