// The agent's spool: the SQLite database `spool.db` in its perch with one `messages` table.
// A row waits while `delivered` is 0 and is kept, with `delivered` 1, once a hook has shown it.
// `created_at` is in seconds since the epoch; a row expires `ttl_seconds` after it, and a
// `ttl_seconds` of 0 (or less) never expires. Every function throws VornError with SQLite's
// reason on failure.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using SpoolConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct SpoolMessage {
  std::int64_t id = 0;
  std::string from_id;
  std::string body;
};

// Opens a spool that exists; never creates one.
SpoolConnection open_existing_spool(const std::filesystem::path& path);

// Opens the spool, creating the file if it is missing (the table is created by
// create_messages_table).
SpoolConnection open_or_create_spool(const std::filesystem::path& path);

void create_messages_table(sqlite3* connection);

// A write transaction taken at once (BEGIN IMMEDIATE), so that readers that will mark rows and
// concurrent writers queue behind each other instead of failing mid-way. Rolled back when it
// goes out of scope uncommitted.
class ImmediateTransaction {
 public:
  explicit ImmediateTransaction(sqlite3* connection);
  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  ~ImmediateTransaction();
  void commit();

 private:
  sqlite3* connection_;
  bool open_ = true;
};

// The waiting rows that have not expired at `now_seconds`, oldest first.
std::vector<SpoolMessage> read_waiting_messages(sqlite3* connection, std::int64_t now_seconds);

void mark_delivered(sqlite3* connection, const std::vector<SpoolMessage>& messages);

void insert_message(sqlite3* connection, std::string_view from_id, std::string_view body,
                    std::int64_t created_at);

}  // namespace vorn
