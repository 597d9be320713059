/*
 * Seeds, switches and reads a spool over a new connection per call, so only what the file keeps
 * carries over.
 */
#include "selftest/vorn/spool_rows.h"

#include <sqlite3.h>

namespace selftest::vorn {

void seed_spool(const std::filesystem::path& spool, const std::vector<SpoolRow>& rows) {
  spool::SpoolConnection connection = spool::open_spool(spool);
  spool::create_messages_table(connection);
  spool::insert_rows(connection, rows);
}

namespace {

std::string journal_mode_after(const std::filesystem::path& spool, const char* pragma) {
  spool::SpoolConnection connection = spool::open_spool(spool);
  sqlite3_stmt* statement = nullptr;
  std::string mode;
  if (sqlite3_prepare_v2(connection.get(), pragma, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  // Frees the column's text, hence the copy into `mode` first; a null statement is a no-op.
  sqlite3_finalize(statement);
  return mode;
}

}  // namespace

std::string switch_to_wal(const std::filesystem::path& spool) {
  // WAL mode is recorded in the file and outlasts this connection; a refused switch reports the
  // old mode.
  return journal_mode_after(spool, "PRAGMA journal_mode = WAL");
}

std::string journal_mode(const std::filesystem::path& spool) {
  return journal_mode_after(spool, "PRAGMA journal_mode");
}

std::vector<SpoolRow> read_spool(const std::filesystem::path& spool) {
  spool::SpoolConnection connection = spool::open_spool_for_reading(spool);
  return spool::read_rows(connection);
}

}  // namespace selftest::vorn
