// The agent's SQLite spool: opening it, creating its `messages` table, seeding a row and counting.
//
// A connection belongs to the one thread that opened it (it is opened without SQLite's mutex).
// Every failing operation raises a case failure "<SQLite's message> (SQLite error <extended
// result code>)". Each statement runs in its own automatic transaction, so once an operation has
// returned its change is committed and the file is free for another process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string_view>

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

// Runs `messages_table_schema`; on a database that has the table it changes nothing.
void create_messages_table(SpoolConnection& connection,
                           std::source_location location = std::source_location::current());

// Inserts one waiting message (a fresh id, delivered 0); returns the number of rows changed.
std::int64_t insert_message(SpoolConnection& connection, std::string_view from_id,
                            std::string_view body, std::int64_t created_at,
                            std::int64_t ttl_seconds,
                            std::source_location location = std::source_location::current());

// Column 0 of the first row of a parameterless statement, which must be an integer.
std::int64_t query_count(SpoolConnection& connection, std::string_view statement,
                         std::source_location location = std::source_location::current());

}  // namespace spool
