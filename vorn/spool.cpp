#include "vorn/spool.h"

#include <chrono>
#include <thread>

#include "vorn/error.h"
#include "vorn/utf8_path.h"

namespace vorn {
namespace {

// The same schema text that the program under test writes, so that a spool created by either
// side reads the same in the database's schema.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS messages (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            from_id TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            ttl_seconds INTEGER NOT NULL DEFAULT 0,\n"
    "            delivered INTEGER NOT NULL DEFAULT 0\n"
    "        )";

// Concurrent deliveries and checks wait for each other's transactions this long before giving up.
constexpr std::chrono::milliseconds kBusyTimeout{5000};
constexpr std::chrono::milliseconds kLockPoll{1};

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
  } else if (now - lock_wait_start >= kBusyTimeout) {
    return 0;
  }
  std::this_thread::sleep_for(kLockPoll);
  return 1;
}

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void throw_sqlite_error(sqlite3* connection, std::string_view what) {
  throw VornError(std::string(what) + ": " + sqlite3_errmsg(connection));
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

SpoolConnection open_spool(const std::filesystem::path& path, int flags) {
  // SQLite takes file names in UTF-8 on every platform.
  const std::string name = utf8_text(path);
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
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

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr
             ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
             : std::string();
}

}  // namespace

SpoolConnection open_existing_spool(const std::filesystem::path& path) {
  return open_spool(path, SQLITE_OPEN_READWRITE);
}

SpoolConnection open_or_create_spool(const std::filesystem::path& path) {
  return open_spool(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void create_messages_table(sqlite3* connection) {
  execute(connection, kSchema, "cannot create the messages table");
}

ImmediateTransaction::ImmediateTransaction(sqlite3* connection) : connection_(connection) {
  execute(connection_, "BEGIN IMMEDIATE", "cannot lock the spool");
}

ImmediateTransaction::~ImmediateTransaction() {
  if (open_) sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void ImmediateTransaction::commit() {
  execute(connection_, "COMMIT", "cannot commit to the spool");
  open_ = false;
}

std::vector<SpoolMessage> read_waiting_messages(sqlite3* connection, std::int64_t now_seconds) {
  const Statement statement = prepare(connection,
                                      "SELECT id, from_id, body FROM messages"
                                      " WHERE delivered = 0"
                                      " AND (ttl_seconds <= 0 OR created_at + ttl_seconds > ?1)"
                                      " ORDER BY id",
                                      "cannot read the spool");
  sqlite3_bind_int64(statement.get(), 1, now_seconds);
  std::vector<SpoolMessage> messages;
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    messages.push_back({sqlite3_column_int64(statement.get(), 0), column_text(statement.get(), 1),
                        column_text(statement.get(), 2)});
  }
  if (result != SQLITE_DONE) throw_sqlite_error(connection, "cannot read the spool");
  return messages;
}

void mark_delivered(sqlite3* connection, const std::vector<SpoolMessage>& messages) {
  const Statement statement = prepare(connection, "UPDATE messages SET delivered = 1 WHERE id = ?1",
                                      "cannot mark messages delivered");
  for (const SpoolMessage& message : messages) {
    sqlite3_bind_int64(statement.get(), 1, message.id);
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
      throw_sqlite_error(connection, "cannot mark messages delivered");
    }
    sqlite3_reset(statement.get());
  }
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
