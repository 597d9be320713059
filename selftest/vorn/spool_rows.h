// Direct access to an agent's spool for the tests, independent of vorn's own code: seeding rows
// with the schema text both sides share, and reading back what vorn left.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace selftest::vorn {

struct SpoolRow {
  std::string from_id;
  std::string body;
  std::int64_t created_at = 0;
  std::int64_t ttl_seconds = 0;
  std::int64_t delivered = 0;
};

// Creates the spool and its table if needed and inserts the rows (their `delivered` included).
void seed_spool(const std::filesystem::path& spool, const std::vector<SpoolRow>& rows);

// Every row, in id order, with the body read as raw bytes.
std::vector<SpoolRow> read_spool(const std::filesystem::path& spool);

// A second connection holding a read transaction on the spool, and with it SQLite's shared lock,
// as a reader in another process would, until it goes.
class ReadLock {
 public:
  explicit ReadLock(const std::filesystem::path& spool);
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  ~ReadLock();

 private:
  sqlite3* connection_ = nullptr;
};

}  // namespace selftest::vorn
