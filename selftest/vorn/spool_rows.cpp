#include "selftest/vorn/spool_rows.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "selftest/support/files.h"

namespace selftest::vorn {
namespace {

constexpr const char* messages_schema =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

struct Closer {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

Connection open(const std::filesystem::path& spool, int flags) {
  sqlite3* raw = nullptr;
  // SQLite takes file names in UTF-8 on every platform.
  const std::string name = utf8_text(spool);
  const int result = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Connection connection(raw);
  if (result != SQLITE_OK) throw std::runtime_error("cannot open " + name);
  sqlite3_busy_timeout(raw, 5000);
  return connection;
}

Statement prepare(sqlite3* connection, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot prepare: ") + sqlite3_errmsg(connection));
  }
  return Statement(raw);
}

std::string column_bytes(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return bytes
             ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
             : std::string();
}

}  // namespace

void seed_spool(const std::filesystem::path& spool, const std::vector<SpoolRow>& rows) {
  const Connection connection = open(spool, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (sqlite3_exec(connection.get(), messages_schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot create table: ") +
                             sqlite3_errmsg(connection.get()));
  }
  // One transaction, so that a long history is seeded in one commit.
  if (sqlite3_exec(connection.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot begin: ") + sqlite3_errmsg(connection.get()));
  }
  const Statement insert = prepare(connection.get(),
                                   "INSERT INTO messages (from_id, body, created_at, ttl_seconds,"
                                   " delivered) VALUES (?1, ?2, ?3, ?4, ?5)");
  for (const SpoolRow& row : rows) {
    sqlite3_bind_text(insert.get(), 1, row.from_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 2, row.body.data(), static_cast<int>(row.body.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert.get(), 3, row.created_at);
    sqlite3_bind_int64(insert.get(), 4, row.ttl_seconds);
    sqlite3_bind_int64(insert.get(), 5, row.delivered);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
      throw std::runtime_error(std::string("cannot insert: ") + sqlite3_errmsg(connection.get()));
    }
    sqlite3_reset(insert.get());
  }
  if (sqlite3_exec(connection.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot commit: ") + sqlite3_errmsg(connection.get()));
  }
}

std::vector<SpoolRow> read_spool(const std::filesystem::path& spool) {
  const Connection connection = open(spool, SQLITE_OPEN_READONLY);
  const Statement select = prepare(connection.get(),
                                   "SELECT from_id, CAST(body AS BLOB), created_at, ttl_seconds,"
                                   " delivered FROM messages ORDER BY id");
  std::vector<SpoolRow> rows;
  int result;
  while ((result = sqlite3_step(select.get())) == SQLITE_ROW) {
    rows.push_back({column_bytes(select.get(), 0), column_bytes(select.get(), 1),
                    sqlite3_column_int64(select.get(), 2), sqlite3_column_int64(select.get(), 3),
                    sqlite3_column_int64(select.get(), 4)});
  }
  if (result != SQLITE_DONE) {
    throw std::runtime_error(std::string("cannot read: ") + sqlite3_errmsg(connection.get()));
  }
  return rows;
}

ReadLock::ReadLock(const std::filesystem::path& spool) {
  Connection connection = open(spool, SQLITE_OPEN_READONLY);
  // The shared lock is taken by the first read and kept until the transaction ends.
  if (sqlite3_exec(connection.get(), "BEGIN; SELECT COUNT(*) FROM messages;", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot hold a read lock: ") +
                             sqlite3_errmsg(connection.get()));
  }
  connection_ = connection.release();
}

ReadLock::~ReadLock() {
  sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(connection_);
}

}  // namespace selftest::vorn
