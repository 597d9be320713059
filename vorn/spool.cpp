#include "vorn/spool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "vorn/error.h"
#include "vorn/files.h"
#include "vorn/spool_vfs.h"
#include "vorn/test_pause.h"
#include "vorn/utf8_path.h"

namespace vorn {
namespace {

// The same schema text that the program under test writes, so that a spool created by either
// side reads the same in the database's schema.
constexpr const char* messages_schema =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

// Concurrent deliveries and checks wait for each other's transactions this long before giving up.
std::chrono::seconds busy_timeout() {
  static const std::chrono::seconds limit = lock_wait_limit(std::chrono::seconds(5));
  return limit;
}
constexpr std::chrono::milliseconds lock_poll_interval{1};

// When the current wait for a lock began. vorn is single-threaded and waits on one connection
// at a time.
std::chrono::steady_clock::time_point lock_wait_start;

// Waits for a lock that another connection holds. SQLite's own timeout handler backs off to
// naps of 100 ms, and under a burst of deliveries a waiter that naps that long can find the
// lock taken at every wake-up until its time is up; short naps keep every waiter in the race.
// The wait is bounded by the clock rather than by counting naps, since a nap of 1 ms can last
// a whole scheduler tick (about 16 ms on Windows).
int wait_for_lock(void*, int attempts) {
  const auto now = std::chrono::steady_clock::now();
  if (attempts == 0) {
    lock_wait_start = now;
  } else if (now - lock_wait_start >= busy_timeout()) {
    return 0;
  }
  std::this_thread::sleep_for(lock_poll_interval);
  return 1;
}

// SQLite's "database is locked" does not say that vorn waited, nor for how long, nor that the
// holder is another process.
std::string sqlite_error_text(sqlite3* connection) {
  // SQLite says only that it could not open a file that the file layer refused.
  if (std::string refused = take_refused_spool_file(); !refused.empty()) return refused;
  if ((sqlite3_extended_errcode(connection) & 0xff) == SQLITE_BUSY) {
    return "another process held it locked for longer than vorn waits (" +
           std::to_string(busy_timeout().count()) + " s)";
  }
  return sqlite3_errmsg(connection);
}

[[noreturn]] void throw_sqlite_error(sqlite3* connection, std::string_view what) {
  throw VornError(std::string(what) + ": " + sqlite_error_text(connection));
}

Statement prepare(sqlite3* connection, std::string_view sql, std::string_view what) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement,
                         nullptr) != SQLITE_OK) {
    throw_sqlite_error(connection, what);
  }
  return Statement(statement);
}

void execute(sqlite3* connection, const char* sql, std::string_view what) {
  if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw_sqlite_error(connection, what);
  }
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr
             ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
             : std::string();
}

// vorn opens one small spool once per run, so SQLite's up-front allocations for long-lived
// connections (a bulk of page-cache slots and the lookaside arena, each initialised across all
// its pages) cost more page faults than the few pages a run reads. Pages are then allocated as
// they are read. This must come before SQLite initialises itself, at the first open.
void configure_sqlite_for_one_short_run() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  static_cast<void>(configured);
}

// SQLite opens a database only when the full path of its journal fits its limit, and says no
// more than that it cannot open the file.
void refuse_path_too_long(const std::string& name, const std::string& full_path) {
  constexpr std::string_view journal_suffix = "-journal";
  const std::size_t full_length = full_path.size();
  const auto sqlite_limit = static_cast<std::size_t>(sqlite3_vfs_find(nullptr)->mxPathname);
  if (full_length + journal_suffix.size() > sqlite_limit) {
    throw VornError("cannot open " + name + ": the path is too long for SQLite (" +
                    std::to_string(full_length) + " bytes; with \"" + std::string(journal_suffix) +
                    "\" added it must fit in " + std::to_string(sqlite_limit) + ")");
  }
}

// SQLite refuses a link at the spool on POSIX by itself, but not every platform's SQLite does, nor
// does any at its journal; and it would open a FIFO at either and wait on it for ever, or fail on a
// folder there with no more than that it cannot open the database.
void refuse_unless_regular(const std::string& name, const FileAtName& file) {
  if (file.kind == FileAtName::Kind::link) {
    throw VornError("cannot open " + name + ": it is a link, which vorn never follows");
  }
  if (file.kind == FileAtName::Kind::special) {
    throw VornError("cannot open " + name + ": it is " + file.special + ", not a regular file");
  }
}

// The journal mode the pragma leaves the spool in ("delete", "wal").
std::string journal_mode_after(sqlite3* connection, const char* pragma) {
  const Statement statement = prepare(connection, pragma, "cannot read the spool");
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    throw_sqlite_error(connection, "cannot read the spool");
  }
  return column_text(statement.get(), 0);
}

// `spool` is what look_at_name saw at the path, looked at once for every decision below.
SpoolConnection open_spool(const std::filesystem::path& path, int flags, const FileAtName& spool) {
  configure_sqlite_for_one_short_run();
  const std::string name = utf8_text(path);
  // Absolute, so that the spool's file layer takes it as it is (spool_vfs.h).
  const std::string full_path = utf8_text(std::filesystem::absolute(path));
  refuse_path_too_long(name, full_path);
  refuse_unless_regular(name, spool);
  // A journal left by a writer that died is opened by the first reader, which rolls it back. The
  // file layer refuses anything but a regular file there too, without waiting (spool_vfs.h); this
  // look says so first, in the same words as for the spool.
  std::filesystem::path journal = path;
  journal += "-journal";
  const FileAtName journal_file = look_at_name(journal);
  refuse_unless_regular(utf8_text(journal), journal_file);
  // SQLite would create the file with the umask's mode; made here first, it is private, and the
  // journals SQLite makes beside it take its mode. One readable by others, as an earlier vorn or
  // another program left it, is made private as the markers are, and so is a journal beside it
  // that a writer which died left behind.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && spool.kind == FileAtName::Kind::missing) {
    create_private_file(path);
  } else if (spool.shared) {
    withdraw_others_rights(path);
  }
  if (journal_file.shared) withdraw_others_rights(journal);

  sqlite3* raw = nullptr;
  const int result =
      sqlite3_open_v2(full_path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                      spool_vfs_name());
  SpoolConnection connection(raw);
  if (result != SQLITE_OK) {
    throw VornError("cannot open " + name + ": " +
                    (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(result)));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_handler(raw, wait_for_lock, nullptr);
  return connection;
}

// A text bound with its length, so that the bytes are stored exactly as given, NULs included.
void bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC,
                      SQLITE_UTF8);
}

}  // namespace

std::optional<SpoolConnection> open_spool_if_present(const std::filesystem::path& path) {
  const FileAtName spool = look_at_name(path);
  if (spool.kind == FileAtName::Kind::missing) return std::nullopt;
  return open_spool(path, SQLITE_OPEN_READWRITE, spool);
}

SpoolConnection open_or_create_spool(const std::filesystem::path& path) {
  return open_spool(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, look_at_name(path));
}

void create_messages_table(sqlite3* connection) {
  execute(connection, messages_schema, "cannot create the messages table");
}

// The header's schema version is read without the schema, so the lock is the statement's
// first step and the schema is then read under it.
SpoolReadLock::SpoolReadLock(sqlite3* connection)
    : reading_(prepare(connection, "PRAGMA schema_version", "cannot read the spool")) {
  if (sqlite3_step(reading_.get()) != SQLITE_ROW) {
    throw_sqlite_error(connection, "cannot read the spool");
  }
}

SpoolReadLock read_lock_in_rollback_mode(sqlite3* connection, std::string_view name) {
  {
    SpoolReadLock lock(connection);
    // The header has been read under the lock, and with it the mode: this reads nothing more.
    if (journal_mode_after(connection, "PRAGMA journal_mode") != "wal") return lock;
  }
  constexpr std::string_view in_wal_mode =
      ": another program switched it to WAL mode, in which vorn cannot keep its marker's promise";
  std::string mode;
  try {
    mode = journal_mode_after(connection, "PRAGMA journal_mode = DELETE");
  } catch (const VornError& failure) {
    throw VornError("cannot use " + std::string(name) + std::string(in_wal_mode) +
                    ", and it could not be switched back (" + failure.what() + ")");
  }
  if (mode != "delete") {
    throw VornError("cannot use " + std::string(name) + std::string(in_wal_mode) +
                    ", and it stays in " + mode + " mode");
  }
  return SpoolReadLock(connection);
}

WriteTransaction::WriteTransaction(sqlite3* connection, TransactionLock lock)
    : connection_(connection) {
  execute(connection_, lock == TransactionLock::exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE",
          "cannot lock the spool");
}

WriteTransaction::~WriteTransaction() {
  if (open_) sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit() {
  execute(connection_, "COMMIT", "cannot commit to the spool");
  open_ = false;
}

namespace {

bool messages_table_exists(sqlite3* connection) {
  const Statement statement =
      prepare(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'messages'",
              "cannot read the spool's schema");
  const int result = sqlite3_step(statement.get());
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    throw_sqlite_error(connection, "cannot read the spool's schema");
  }
  return result == SQLITE_ROW;
}

// Walks the rows newest first, down to the newest row that was shown (`id` is the rowid, so the
// table is read backwards from its end and no row before that one is read), and hands the id of
// each waiting row that has not expired at `now_seconds` to `take`, until `take` returns false.
// Returns the id of the newest shown row, if the walk went as far as one. No sender or body is
// read: a flood's bodies would be megabytes.
template <typename Take>
std::optional<std::int64_t> walk_waiting_rows(sqlite3* connection, std::int64_t now_seconds,
                                              Take take) {
  constexpr std::string_view select =
      "SELECT id, delivered, created_at, ttl_seconds FROM messages ORDER BY id DESC";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, select.data(), static_cast<int>(select.size()), &raw,
                         nullptr) != SQLITE_OK) {
    // A spool locked for the whole wait stays locked for a look at its schema: one wait a check.
    if ((sqlite3_extended_errcode(connection) & 0xff) == SQLITE_BUSY) {
      throw_sqlite_error(connection, "cannot read the spool");
    }
    const std::string reason = sqlite_error_text(connection);
    // A delivery killed between creating the file and creating the table leaves a spool
    // without it, and nothing waits there.
    if (!messages_table_exists(connection)) return std::nullopt;
    throw VornError("cannot read the spool: " + reason);
  }
  const Statement statement(raw);
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const std::int64_t id = sqlite3_column_int64(statement.get(), 0);
    if (sqlite3_column_int64(statement.get(), 1) != 0) return id;
    const std::int64_t created_at = sqlite3_column_int64(statement.get(), 2);
    const std::int64_t ttl_seconds = sqlite3_column_int64(statement.get(), 3);
    // Compared without the sum, which a stray huge value would overflow.
    if (ttl_seconds > 0 && created_at <= now_seconds - ttl_seconds) continue;
    if (!take(id)) return std::nullopt;
  }
  if (result != SQLITE_DONE) throw_sqlite_error(connection, "cannot read the spool");
  return std::nullopt;
}

// The rows that wait at `now` (?1), as mark_delivered marks them.
constexpr std::string_view waiting_condition =
    "delivered = 0 AND (ttl_seconds <= 0 OR created_at > ?1 - ttl_seconds)";

}  // namespace

bool any_waiting_message(sqlite3* connection, std::int64_t now_seconds) {
  bool found = false;
  walk_waiting_rows(connection, now_seconds, [&found](std::int64_t) {
    found = true;
    return false;
  });
  return found;
}

WaitingStart find_waiting_start(sqlite3* connection, std::int64_t now_seconds) {
  WaitingStart start;
  start.newest_shown_id = walk_waiting_rows(connection, now_seconds, [&start](std::int64_t) {
    start.any = true;
    return true;
  });
  return start;
}

WaitingMessages read_waiting_messages(sqlite3* connection, std::int64_t now_seconds,
                                      const WaitingStart& start) {
  WaitingMessages waiting;
  waiting.newest_shown_id = start.newest_shown_id;
  if (!start.any) return waiting;
  // Oldest first from the newest shown row, until the next row would pass a limit.
  const std::string sql = "SELECT id, from_id, body FROM messages WHERE " +
                          std::string(waiting_condition) +
                          (waiting.newest_shown_id ? " AND id > ?2" : "") + " ORDER BY id";
  const Statement statement = prepare(connection, sql, "cannot read the spool");
  sqlite3_bind_int64(statement.get(), 1, now_seconds);
  if (waiting.newest_shown_id) sqlite3_bind_int64(statement.get(), 2, *waiting.newest_shown_id);
  std::size_t body_bytes = 0;
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 2));
    if (!waiting.messages.empty() && (waiting.messages.size() == check_message_limit ||
                                      length > check_body_bytes_limit - body_bytes)) {
      waiting.more_waiting = true;
      break;
    }
    body_bytes += std::min(length, check_body_bytes_limit - body_bytes);
    waiting.messages.push_back({sqlite3_column_int64(statement.get(), 0),
                                column_text(statement.get(), 1), column_text(statement.get(), 2)});
  }
  if (!waiting.more_waiting && result != SQLITE_DONE) {
    throw_sqlite_error(connection, "cannot read the spool");
  }
  return waiting;
}

void mark_delivered(sqlite3* connection, const WaitingMessages& waiting, std::int64_t now_seconds) {
  if (waiting.messages.empty()) return;
  const std::string sql = "UPDATE messages SET delivered = 1 WHERE " +
                          std::string(waiting_condition) + " AND id <= ?3" +
                          (waiting.newest_shown_id ? " AND id > ?2" : "");
  const Statement statement = prepare(connection, sql, "cannot mark messages delivered");
  sqlite3_bind_int64(statement.get(), 1, now_seconds);
  if (waiting.newest_shown_id) sqlite3_bind_int64(statement.get(), 2, *waiting.newest_shown_id);
  sqlite3_bind_int64(statement.get(), 3, waiting.messages.back().id);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    throw_sqlite_error(connection, "cannot mark messages delivered");
  }
  // Only the check that read the rows marks rows, so this is a fault of the spool itself.
  if (static_cast<std::size_t>(sqlite3_changes64(connection)) != waiting.messages.size()) {
    throw VornError("cannot mark messages delivered: the spool changed under the check");
  }
}

void journal_the_commit(sqlite3* connection) {
  // Writing the header's user version, unchanged, journals the header page; it changes no schema
  // and no prepared statement.
  std::int64_t version = 0;
  {
    const Statement reading =
        prepare(connection, "PRAGMA user_version", "cannot make room for the commit");
    if (sqlite3_step(reading.get()) != SQLITE_ROW) {
      throw_sqlite_error(connection, "cannot make room for the commit");
    }
    version = sqlite3_column_int64(reading.get(), 0);
  }
  const std::string rewrite = "PRAGMA user_version = " + std::to_string(version);
  execute(connection, rewrite.c_str(), "cannot make room for the commit");
}

void insert_message(sqlite3* connection, std::string_view from_id, std::string_view body,
                    std::int64_t created_at) {
  const Statement statement = prepare(
      connection,
      "INSERT INTO messages (from_id, body, created_at, ttl_seconds) VALUES (?1, ?2, ?3, 0)",
      "cannot store the message");
  bind_text(statement.get(), 1, from_id);
  bind_text(statement.get(), 2, body);
  sqlite3_bind_int64(statement.get(), 3, created_at);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    throw_sqlite_error(connection, "cannot store the message");
  }
}

}  // namespace vorn
