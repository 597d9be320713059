// Direct access to an agent's spool for the tests, through the checker's spool/ and independent
// of vorn's own code: seeding rows with the schema both sides share, reading back what vorn left,
// and holding a read lock as a reader in another process would, or the exclusive lock of a writer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "spool/spool.h"

namespace selftest::vorn {

using spool::ExclusiveLock;
using spool::ReadLock;
using spool::SpoolRow;

// Creates the spool and its table if needed and inserts the rows (their `delivered` included).
void seed_spool(const std::filesystem::path& spool, const std::vector<SpoolRow>& rows);

// Switches the spool to WAL mode, as another program may; returns the mode it is then in.
std::string switch_to_wal(const std::filesystem::path& spool);

// The spool's journal mode as SQLite reports it ("delete", "wal").
std::string journal_mode(const std::filesystem::path& spool);

// Every row, in id order, with the body read as raw bytes.
std::vector<SpoolRow> read_spool(const std::filesystem::path& spool);

}  // namespace selftest::vorn
