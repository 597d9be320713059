/*
 * Wraps the SQLite C API for work on the `messages` table. Operations take an open
 * `SpoolConnection`, prepare a statement, bind its values, step it and let the `Statement` owner
 * finalize it. Any unexpected result code goes to `harness::fail` with the `source_location`
 * handed down from the public function, so a failure points at the caller and not at a helper
 * here. A `Statement` must be gone before its connection closes, and the lock classes hold their
 * lock simply by keeping a connection with an open transaction.
 */
#include "spool/spool.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>

#include "harness/case_failure.h"
#include "harness/utf8.h"
#include "io/path_text.h"

namespace spool {
namespace {

// `delivered` is not named, so the schema's default of 0 applies.
constexpr std::string_view insert_statement =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view insert_with_defaults_statement =
    "INSERT INTO messages (from_id, body, created_at) VALUES (?1, ?2, ?3)";
constexpr std::string_view insert_row_statement =
    "INSERT INTO messages (from_id, body, created_at, ttl_seconds, delivered)"
    " VALUES (?1, ?2, ?3, ?4, ?5)";
// Asks the schema table, which exists in any database, so a missing `messages` table gives a count
// of 0 and not an error.
constexpr std::string_view table_count_statement =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'messages'";
// The body as the bytes it holds, whatever text encoding a writer gave it.
constexpr std::string_view select_rows_statement =
    "SELECT from_id, CAST(body AS BLOB), created_at, ttl_seconds, delivered FROM messages"
    " ORDER BY id";

// The code returned by `sqlite3_finalize` is dropped; it only repeats the failure of the last
// step, which the callers have checked by then.
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void fail_with_sqlite_error(std::string_view message, int code,
                                         std::source_location location) {
  harness::fail(std::string(message) + " (SQLite error " + std::to_string(code) + ")", location);
}

// SQLite's own message and extended code for the last failure on the connection.
[[noreturn]] void fail_with_connection_error(sqlite3* database, std::source_location location) {
  // Must be called before anything else is done on the connection, since the next SQLite call may
  // replace the stored message and code.
  fail_with_sqlite_error(sqlite3_errmsg(database), sqlite3_extended_errcode(database), location);
}

// Prepares the first statement of `text`; `rest` is set to what follows it. The statement is null
// when `text` holds only white space or comments.
Statement prepare(sqlite3* database, std::string_view text, std::string_view& rest,
                  std::source_location location) {
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  // The length is passed explicitly, so `text` need not end in a NUL. On an error SQLite leaves
  // `statement` null and there is nothing to finalize.
  if (sqlite3_prepare_v2(database, text.data(), static_cast<int>(text.size()), &statement, &tail) !=
      SQLITE_OK) {
    fail_with_connection_error(database, location);
  }
  rest = text.substr(static_cast<std::size_t>(tail - text.data()));
  return Statement(statement);
}

// What follows the first statement is ignored, neither run nor reported.
Statement prepare_one(sqlite3* database, std::string_view text, std::source_location location) {
  std::string_view rest;
  Statement statement = prepare(database, text, rest, location);
  if (statement == nullptr) {
    harness::fail("the statement text holds no statement", location);
  }
  return statement;
}

// Steps a statement that must finish without yielding a row.
void step_to_done(sqlite3* database, sqlite3_stmt* statement, std::source_location location) {
  // The statement is left where it stopped; the caller resets it to run it again or finalizes it.
  int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) {
    harness::fail("the statement returned a row where none was expected", location);
  }
  if (result != SQLITE_DONE) fail_with_connection_error(database, location);
}

// Prepares each statement after the one before it has run, so a later one may use a table that an
// earlier one created. Outside an explicit transaction, a failure leaves the earlier statements in
// effect.
void execute_batch(sqlite3* database, std::string_view text, std::source_location location) {
  while (!text.empty()) {
    std::string_view rest;
    Statement statement = prepare(database, text, rest, location);
    if (statement == nullptr) break;
    step_to_done(database, statement.get(), location);
    text = rest;
  }
}

void bind_text(sqlite3* database, sqlite3_stmt* statement, int index, std::string_view text,
               std::source_location location) {
  // An empty view may have no data pointer, which SQLite would bind as NULL, not as "".
  const char* bytes = text.data() != nullptr ? text.data() : "";
  // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so `text` must stay alive and
  // unchanged until the statement has been stepped. `index` counts from 1, as in ?1.
  if (sqlite3_bind_text64(statement, index, bytes, text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    fail_with_connection_error(database, location);
  }
}

void bind_integer(sqlite3* database, sqlite3_stmt* statement, int index, std::int64_t value,
                  std::source_location location) {
  if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK) {
    fail_with_connection_error(database, location);
  }
}

// SQLite gives a null pointer for a blob of length zero as well as for NULL, so both come back as
// an empty string. The size is asked for after the pointer, so that it belongs to the form the
// pointer refers to.
std::string column_bytes(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return bytes == nullptr
             ? std::string()
             : std::string(bytes,
                           static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Meant for values already known not to be integers; the default branch stands for SQLITE_BLOB.
std::string_view kind_of_value(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "null";
    case SQLITE_FLOAT:
      return "a real number";
    case SQLITE_TEXT:
      return "text";
    default:
      return "a blob";
  }
}

SpoolConnection open_with(const std::filesystem::path& path, int flags,
                          std::source_location location) {
  // SQLite takes the name as UTF-8 on every platform; on Windows the native text is UTF-16.
  const std::string text = io::utf8_text(path);
  // `c_str()` would end at the NUL, and SQLite would open the file with the shorter name.
  if (text.find('\0') != std::string::npos) {
    harness::fail("the spool path holds a NUL character", location);
  }
  if (!harness::is_valid_utf8(text)) {
    harness::fail("the spool path \"" + harness::decode_utf8_lossy(text) + "\" is not valid UTF-8",
                  location);
  }
  sqlite3* database = nullptr;
  // SQLITE_OPEN_URI makes SQLite read a name that begins with "file:" as a URI, not as a plain
  // path.
  int result = sqlite3_open_v2(text.c_str(), &database,
                               flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite hands back a connection even when the open fails, to carry the error.
  SpoolConnection connection(database);
  // Without a connection, as when memory runs out, there is nothing to ask for a message, so the
  // text comes from the result code alone. In the later checks `connection` already owns the
  // handle and closes it when the failure is raised.
  if (database == nullptr) fail_with_sqlite_error(sqlite3_errstr(result), result, location);
  if (result != SQLITE_OK) fail_with_connection_error(database, location);
  if (sqlite3_extended_result_codes(database, 1) != SQLITE_OK ||
      sqlite3_busy_timeout(database, 5000) != SQLITE_OK) {
    fail_with_connection_error(database, location);
  }
  return connection;
}

}  // namespace

// The source is left with null, which its `close()` passes over, so the handle is closed once.
SpoolConnection::SpoolConnection(SpoolConnection&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)) {}

SpoolConnection& SpoolConnection::operator=(SpoolConnection&& other) noexcept {
  // Without this test, assigning a connection to itself would close the database it is meant to
  // keep.
  if (this != &other) {
    close();
    database_ = std::exchange(other.database_, nullptr);
  }
  return *this;
}

SpoolConnection::~SpoolConnection() { close(); }

void SpoolConnection::close() {
  if (database_ == nullptr) return;
  // Starts from null each time because finalizing takes the statement off the connection's list.
  // With none left, `sqlite3_close_v2` closes at once instead of waiting for open statements, and
  // SQLite rolls back a transaction still open.
  while (sqlite3_stmt* statement = sqlite3_next_stmt(database_, nullptr)) {
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(std::exchange(database_, nullptr));
}

SpoolConnection open_spool(const std::filesystem::path& path, std::source_location location) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, location);
}

// Without the create flag, a missing file is an error and no empty database is made.
SpoolConnection open_spool_for_reading(const std::filesystem::path& path,
                                       std::source_location location) {
  return open_with(path, SQLITE_OPEN_READONLY, location);
}

void create_messages_table(SpoolConnection& connection, std::source_location location) {
  execute_batch(connection.get(), messages_table_schema, location);
}

void create_foreign_table(SpoolConnection& connection, std::source_location location) {
  execute_batch(connection.get(), "CREATE TABLE IF NOT EXISTS notes (text TEXT)", location);
}

// The table comes first because a trigger cannot be created on a missing one. The trigger is
// stored in the database file, so it also stops the insert functions here and outlasts this
// connection.
void refuse_inserts(SpoolConnection& connection, std::source_location location) {
  create_messages_table(connection, location);
  execute_batch(connection.get(),
                "CREATE TRIGGER IF NOT EXISTS foreign_refusal BEFORE INSERT ON messages "
                "BEGIN SELECT RAISE(ABORT, 'refused by another program'); END",
                location);
}

void accept_inserts(SpoolConnection& connection, std::source_location location) {
  execute_batch(connection.get(), "DROP TRIGGER IF EXISTS foreign_refusal", location);
}

// Fails when the column already has the wanted name. While it is renamed, `insert_message` and
// `insert_rows` fail too, as they name ttl_seconds, but `insert_message_with_defaults` still
// works.
void rename_ttl_column(SpoolConnection& connection, bool back, std::source_location location) {
  execute_batch(connection.get(),
                back ? "ALTER TABLE messages RENAME COLUMN ttl_foreign TO ttl_seconds"
                     : "ALTER TABLE messages RENAME COLUMN ttl_seconds TO ttl_foreign",
                location);
}

void use_wal_mode(SpoolConnection& connection, bool wal, std::source_location location) {
  sqlite3* database = connection.get();
  Statement statement = prepare_one(
      database, wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE", location);
  // The pragma answers with the mode it leaves the database in.
  if (sqlite3_step(statement.get()) != SQLITE_ROW) fail_with_connection_error(database, location);
  const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  const std::string_view wanted = wal ? "wal" : "delete";
  // SQLite may answer with the old mode and raise no error when it cannot switch, so a returned
  // row alone does not prove the change. `mode` points into the statement's memory and is copied
  // into the message while the statement is alive.
  if (mode == nullptr || mode != wanted) {
    harness::fail("the spool stayed in " + std::string(mode != nullptr ? mode : "no") +
                      " mode instead of " + std::string(wanted),
                  location);
  }
}

std::int64_t insert_message(SpoolConnection& connection, std::string_view from_id,
                            std::string_view body, std::int64_t created_at,
                            std::int64_t ttl_seconds, std::source_location location) {
  sqlite3* database = connection.get();
  Statement statement = prepare_one(database, insert_statement, location);
  bind_text(database, statement.get(), 1, from_id, location);
  bind_text(database, statement.get(), 2, body, location);
  bind_integer(database, statement.get(), 3, created_at, location);
  bind_integer(database, statement.get(), 4, ttl_seconds, location);
  step_to_done(database, statement.get(), location);
  // Counts the rows of the insert just finished, so it must be read before another write on this
  // connection. Rows changed by triggers are not included.
  return sqlite3_changes64(database);
}

std::int64_t insert_message_with_defaults(SpoolConnection& connection, std::string_view from_id,
                                          std::string_view body, std::int64_t created_at,
                                          std::source_location location) {
  sqlite3* database = connection.get();
  Statement statement = prepare_one(database, insert_with_defaults_statement, location);
  bind_text(database, statement.get(), 1, from_id, location);
  bind_text(database, statement.get(), 2, body, location);
  bind_integer(database, statement.get(), 3, created_at, location);
  step_to_done(database, statement.get(), location);
  return sqlite3_changes64(database);
}

// IMMEDIATE takes the write lock before the first row, so a busy database shows up there and not
// halfway through. COMMIT is reached only when every row has gone in; an empty vector commits an
// empty transaction.
void insert_rows(SpoolConnection& connection, const std::vector<SpoolRow>& rows,
                 std::source_location location) {
  sqlite3* database = connection.get();
  // One transaction, so that a long history is written in one commit.
  execute_batch(database, "BEGIN IMMEDIATE", location);
  Statement statement = prepare_one(database, insert_row_statement, location);
  for (const SpoolRow& row : rows) {
    bind_text(database, statement.get(), 1, row.from_id, location);
    bind_text(database, statement.get(), 2, row.body, location);
    bind_integer(database, statement.get(), 3, row.created_at, location);
    bind_integer(database, statement.get(), 4, row.ttl_seconds, location);
    bind_integer(database, statement.get(), 5, row.delivered, location);
    step_to_done(database, statement.get(), location);
    // SQLite refuses new bindings on a statement that has been stepped and not reset. The old
    // values survive the reset, but the next row overwrites all five.
    sqlite3_reset(statement.get());
  }
  // This is the `unique_ptr`'s reset: it finalizes the statement before the commit and does not
  // merely rewind it.
  statement.reset();
  execute_batch(database, "COMMIT", location);
}

std::vector<SpoolRow> read_rows(SpoolConnection& connection, std::source_location location) {
  sqlite3* database = connection.get();
  std::vector<SpoolRow> rows;
  if (query_count(connection, table_count_statement, location) == 0) return rows;
  Statement statement = prepare_one(database, select_rows_statement, location);
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    // The column numbers follow the order in `select_rows_statement` and must change with it.
    rows.push_back(SpoolRow{column_bytes(statement.get(), 0), column_bytes(statement.get(), 1),
                            sqlite3_column_int64(statement.get(), 2),
                            sqlite3_column_int64(statement.get(), 3),
                            sqlite3_column_int64(statement.get(), 4)});
  }
  // The loop stops at anything that is not a row, so an error partway raises a failure instead of
  // passing off the rows read so far as the whole table.
  if (result != SQLITE_DONE) fail_with_connection_error(database, location);
  return rows;
}

// Reads one row and leaves any others unread. COUNT over an empty table gives 0, while SUM over no
// rows gives NULL and so fails the type check.
std::int64_t query_count(SpoolConnection& connection, std::string_view statement_text,
                         std::source_location location) {
  sqlite3* database = connection.get();
  Statement statement = prepare_one(database, statement_text, location);
  int result = sqlite3_step(statement.get());
  if (result == SQLITE_DONE) {
    harness::fail("the query returned no rows", location);
  }
  if (result != SQLITE_ROW) fail_with_connection_error(database, location);
  // The type must be checked before the value is read: `sqlite3_column_int64` converts silently
  // and would turn the text "abc" into 0.
  int type = sqlite3_column_type(statement.get(), 0);
  if (type != SQLITE_INTEGER) {
    harness::fail("column 0 holds " + std::string(kind_of_value(type)) + ", not an integer",
                  location);
  }
  return sqlite3_column_int64(statement.get(), 0);
}

// The table is created before BEGIN, so that it is committed on its own and the transaction
// holding the lock has nothing to write. If the lock cannot be had within the busy timeout, the
// constructor fails and the connection is closed.
WriteLock::WriteLock(const std::filesystem::path& path, std::source_location location)
    : connection_(open_spool(path, location)) {
  create_messages_table(connection_, location);
  execute_batch(connection_.get(), "BEGIN IMMEDIATE", location);
}

// Shuts out readers in rollback mode. In WAL mode SQLite treats EXCLUSIVE like IMMEDIATE, so
// readers are still served there.
ExclusiveLock::ExclusiveLock(const std::filesystem::path& path, std::source_location location)
    : connection_(open_spool(path, location)) {
  create_messages_table(connection_, location);
  execute_batch(connection_.get(), "BEGIN EXCLUSIVE", location);
}

// Creates nothing, so both the file and its `messages` table must exist already.
ReadLock::ReadLock(const std::filesystem::path& path, std::source_location location)
    : connection_(open_spool_for_reading(path, location)) {
  // The shared lock is taken by the first read and kept until the transaction ends.
  execute_batch(connection_.get(), "BEGIN", location);
  // The count itself is not used. Its statement is finalized on return, but the open transaction
  // keeps the lock.
  query_count(connection_, "SELECT COUNT(*) FROM messages", location);
}

}  // namespace spool
