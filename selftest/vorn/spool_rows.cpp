/*
 * Seeds an agent's spool and reads it back through the spool library, with a connection that each
 * call opens for itself and keeps local.
 */
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {

void seed_spool(const std::filesystem::path& spool, const std::vector<SpoolRow>& rows) {
  spool::SpoolConnection connection = spool::open_spool(spool);
  spool::create_messages_table(connection);
  spool::insert_rows(connection, rows);
}

std::vector<SpoolRow> read_spool(const std::filesystem::path& spool) {
  spool::SpoolConnection connection = spool::open_spool_for_reading(spool);
  return spool::read_rows(connection);
}

}  // namespace selftest::vorn
