// The agent's spool: the SQLite database `spool.db` in its perch with one `messages` table.
// A row waits while `delivered` is 0 and is kept, with `delivered` 1, once a hook has shown it.
// `created_at` is in seconds since the epoch; a row expires `ttl_seconds` after it, and a
// `ttl_seconds` of 0 (or less) never expires. Every function throws VornError with SQLite's
// reason on failure.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/spool_message.h"

namespace vorn {

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using SpoolConnection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Opens the spool when anything stands at its name (a link or a special file there is refused);
// nothing when the name is free. Never creates one.
std::optional<SpoolConnection> open_spool_if_present(const std::filesystem::path& path);

// Opens the spool, creating the file if it is missing (the table is created by
// create_messages_table).
SpoolConnection open_or_create_spool(const std::filesystem::path& path);

void create_messages_table(sqlite3* connection);

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The spool's read lock, held from the constructor, which waits for a writer as a transaction
// does, until the lock is destroyed: no other connection commits meanwhile, and what the
// connection reads in between is read under it, the schema included (no lock of its own for
// that). It outlives a commit of the connection's own write transaction made while it is held:
// SQLite keeps a connection's read lock while one of its statements is still reading, and this
// is such a statement.
class SpoolReadLock {
 public:
  explicit SpoolReadLock(sqlite3* connection);

 private:
  Statement reading_;
};

// The spool's read lock, as SpoolReadLock takes it, on a spool in rollback mode. In WAL mode a
// reader holds no writer off, so the read lock that hook-check keeps past its commit would no
// longer keep a delivery from committing before the marker goes, and a row could wait without its
// marker. vorn keeps its spools in rollback mode: one that another program switched to WAL mode is
// switched back first (which takes the spool to itself for a moment), and one that cannot be (the
// other program holds it open) is refused with a VornError naming `name`. In rollback mode this
// costs no more than the lock.
SpoolReadLock read_lock_in_rollback_mode(sqlite3* connection, std::string_view name);

// How a write transaction locks the spool when it begins. `immediate` lets readers go on until
// the commit, which then waits for them; `exclusive` waits for them at the start (hook-check's
// rehearsal of its marks, so that a reader it cannot get past stops it before it prints).
enum class TransactionLock { immediate, exclusive };

// A write transaction, rolled back when it goes out of scope uncommitted. Concurrent deliveries
// and checks queue behind each other's transactions for up to 5 seconds.
class WriteTransaction {
 public:
  WriteTransaction(sqlite3* connection, TransactionLock lock);
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();
  void commit();

 private:
  sqlite3* connection_;
  bool open_ = true;
};

// What one hook-check shows at most: 100 messages, and bodies of 1 MiB in all, the most one body
// may hold. A flood then reaches the host in pieces of a few megabytes of output at most (a body
// of markup grows about sixfold when written as JSON), each of which a hook prints well within its
// time, and a message queued behind a flood is shown after one check per mebibyte ahead of it.
// A body longer than the whole limit (from an older vorn, or written by hand) is still shown,
// alone.
inline constexpr std::size_t check_message_limit = 100;
inline constexpr std::size_t check_body_bytes_limit = std::size_t{1} << 20;

// The oldest rows that wait, as many as one check shows, and where they start.
struct WaitingMessages {
  std::vector<SpoolMessage> messages;
  // Every row up to this one has been shown or had expired (the start's newest shown row).
  std::optional<std::int64_t> newest_shown_id;
  // Rows newer than those in `messages` wait too, left for the next check.
  bool more_waiting = false;
};

// A spool without the `messages` table holds no waiting row, for the functions below.

// Whether any row waits that has not expired at `now_seconds`; reads only the newest rows.
bool any_waiting_message(sqlite3* connection, std::int64_t now_seconds);

// Where the rows that wait begin. The cost of reading them follows the rows that arrived since
// the newest shown row, not the spool's history: vorn marks the oldest waiting rows and ids only
// grow, so no row before the newest shown one can still be waiting (a row that expired stays
// expired while the clock does not go back). That stays true once found, so a start found before
// the check lock still holds under it.
struct WaitingStart {
  // Whether a row waited that had not expired.
  bool any = false;
  // The newest row that had been shown; nothing when no row had been shown yet.
  std::optional<std::int64_t> newest_shown_id;
};

// Reads the ids of the newest rows, down to the newest shown one.
WaitingStart find_waiting_start(sqlite3* connection, std::int64_t now_seconds);

// The oldest waiting rows that have not expired at `now_seconds`, within the limits above, read
// from `start` (found at the same `now_seconds`). Only the bodies that are shown, and the one after
// them, are read.
WaitingMessages read_waiting_messages(sqlite3* connection, std::int64_t now_seconds,
                                      const WaitingStart& start);

// Marks exactly the rows that read_waiting_messages found, with the same `now_seconds`, in one
// statement: rows that arrived since, or were left for the next check, have larger ids and stay
// waiting. Nobody but the caller may mark rows between the read and the marks (a hook-check
// holds its check lock).
void mark_delivered(sqlite3* connection, const WaitingMessages& waiting, std::int64_t now_seconds);

// Journals, inside the write transaction, the one page that its commit changes besides those its
// statements changed: the header page, whose change counter every commit bumps. The commit of a
// check's marks then writes nothing that needs room: the journal holds every page it changes, and
// the pages go back in place (a mark turns 0 into 1, which takes no more room in the row). A spool
// with no room for the journal (a full disk) fails here, before anything is shown, rather than at
// the commit after the output.
void journal_the_commit(sqlite3* connection);

void insert_message(sqlite3* connection, std::string_view from_id, std::string_view body,
                    std::int64_t created_at);

}  // namespace vorn
