// The agent's SQLite spool: opening it, creating its `messages` table, seeding rows, reading them
// as they are, counting, and holding its write or read lock. Every SQL text of the checker and
// its tests is here.
//
// A connection belongs to the one thread that opened it (it is opened without SQLite's mutex).
// Every failing operation raises a case failure "<SQLite's message> (SQLite error <extended
// result code>)". Each statement runs in its own automatic transaction, so once an operation has
// returned its change is committed and the file is free for another process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace spool {

// The schema exactly as the CLI under test finds it in sqlite_master.
inline constexpr std::string_view messages_table_schema =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

// Releasing it finishes any statement left open and closes the database; a close error is
// ignored.
class SpoolConnection {
 public:
  explicit SpoolConnection(sqlite3* database) : database_(database) {}
  SpoolConnection(SpoolConnection&& other) noexcept;
  SpoolConnection& operator=(SpoolConnection&& other) noexcept;
  SpoolConnection(const SpoolConnection&) = delete;
  SpoolConnection& operator=(const SpoolConnection&) = delete;
  ~SpoolConnection();

  sqlite3* get() const { return database_; }

 private:
  void close();

  sqlite3* database_;
};

// Opens or creates the database file, with extended result codes and a 5000 ms busy timeout.
SpoolConnection open_spool(const std::filesystem::path& path,
                           std::source_location location = std::source_location::current());

// Opens an existing database file for reading only, as open_spool sets it up otherwise.
SpoolConnection open_spool_for_reading(
    const std::filesystem::path& path,
    std::source_location location = std::source_location::current());

// Runs `messages_table_schema`; on a database that has the table it changes nothing.
void create_messages_table(SpoolConnection& connection,
                           std::source_location location = std::source_location::current());

// A table of another program's, "notes", so that the database holds a schema but no `messages`
// table, as a file another tool made at the spool's name would.
void create_foreign_table(SpoolConnection& connection,
                          std::source_location location = std::source_location::current());

// Gives the `messages` table another program's trigger that fails every insert with an error
// ("refused by another program"), until `accept_inserts` drops it; the table is made when it is
// missing. Reads and updates of the rows go on as before.
void refuse_inserts(SpoolConnection& connection,
                    std::source_location location = std::source_location::current());
void accept_inserts(SpoolConnection& connection,
                    std::source_location location = std::source_location::current());

// Renames the `messages` table's column ttl_seconds, as another program's migration may, or names
// it back: meanwhile a reader that names every column cannot read the rows.
void rename_ttl_column(SpoolConnection& connection, bool back,
                       std::source_location location = std::source_location::current());

// Switches the database to WAL mode, as another program may, or back to rollback mode; the mode
// stays with the file.
void use_wal_mode(SpoolConnection& connection, bool wal,
                  std::source_location location = std::source_location::current());

// Inserts one waiting message (a fresh id, delivered 0); returns the number of rows changed.
std::int64_t insert_message(SpoolConnection& connection, std::string_view from_id,
                            std::string_view body, std::int64_t created_at,
                            std::int64_t ttl_seconds,
                            std::source_location location = std::source_location::current());

// Inserts one message as another program that names only the columns it must would: its sender,
// body and time of creation, with the time to live and the delivered mark left to the table's
// defaults; returns the number of rows changed.
std::int64_t insert_message_with_defaults(
    SpoolConnection& connection, std::string_view from_id, std::string_view body,
    std::int64_t created_at, std::source_location location = std::source_location::current());

// A row of the `messages` table as it is, its body as raw bytes.
struct SpoolRow {
  std::string from_id;
  std::string body;
  std::int64_t created_at = 0;
  std::int64_t ttl_seconds = 0;
  std::int64_t delivered = 0;
};

// Inserts the rows as they are, their `delivered` included, in one transaction.
void insert_rows(SpoolConnection& connection, const std::vector<SpoolRow>& rows,
                 std::source_location location = std::source_location::current());

// Every row, in id order; none when the database has no `messages` table (what a CLI left
// behind, a delivery killed early, say, is read, not refused).
std::vector<SpoolRow> read_rows(SpoolConnection& connection,
                                std::source_location location = std::source_location::current());

// Column 0 of the first row of a parameterless statement, which must be an integer.
std::int64_t query_count(SpoolConnection& connection, std::string_view statement,
                         std::source_location location = std::source_location::current());

// A connection of its own holding the spool's write lock, as a writer of the CLI's own would take
// it (a transaction begun IMMEDIATE, that writes nothing), until it goes: every other writer
// meets a busy database meanwhile. Creates the spool and its table when they are missing.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& path,
                     std::source_location location = std::source_location::current());

 private:
  // Closing it ends the transaction.
  SpoolConnection connection_;
};

// A connection of its own holding the spool's exclusive lock, as a writer in the middle of its
// commit holds it, until it goes: every other reader and writer meets a busy database meanwhile.
// Creates the spool and its table when they are missing.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::filesystem::path& path,
                         std::source_location location = std::source_location::current());

 private:
  // Closing it ends the transaction.
  SpoolConnection connection_;
};

// A connection of its own holding a read transaction on an existing spool, and with it SQLite's
// shared lock, as a reader in another process would, until it goes.
class ReadLock {
 public:
  explicit ReadLock(const std::filesystem::path& path,
                    std::source_location location = std::source_location::current());

 private:
  // Closing it ends the transaction.
  SpoolConnection connection_;
};

}  // namespace spool
