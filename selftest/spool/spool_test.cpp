#include "spool/spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture/temp_home.h"
#include "selftest/support/failure_capture.h"

namespace {

namespace fs = std::filesystem;

// SQLite keeps the definition as written, except that it drops the IF NOT EXISTS clause.
std::string expected_stored_schema() {
  // The head is compared first because the return below cuts it off by length alone, so a
  // different beginning of the same length would otherwise be replaced unnoticed.
  const std::string_view written_head = "CREATE TABLE IF NOT EXISTS messages (";
  EXPECT_EQ(spool::messages_table_schema.substr(0, written_head.size()), written_head);
  return "CREATE TABLE messages (" +
         std::string(spool::messages_table_schema.substr(written_head.size()));
}

// Returns an empty string when there is no messages table, so a comparison with the expected text
// fails instead of crashing. After a failed prepare the statement stays null; sqlite3_step then
// reports misuse rather than a row.
std::string stored_schema(spool::SpoolConnection& connection) {
  sqlite3_stmt* statement = nullptr;
  const char* query = "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'messages'";
  EXPECT_EQ(sqlite3_prepare_v2(connection.get(), query, -1, &statement, nullptr), SQLITE_OK);
  std::string sql;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    // The text belongs to the statement and dies with sqlite3_finalize, so it is copied out first.
    sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return sql;
}

fixture::TempHome spool_home() {
  // setup_home writes the CLI path into the settings file; no CLI is run here.
  fixture::use_cli_path("/unused/vorn");
  return fixture::setup_home();
}

class Spool : public testing::Test {
 protected:
  // Must stay declared before path_, which is built from it: members are initialized in the order
  // of their declaration.
  fixture::TempHome home_ = spool_home();
  fs::path path_ = home_.path() / "spool.db";
};

TEST_F(Spool, OpeningCreatesAnEmptyDatabaseWithTheSettingsTheCliRelyOn) {
  spool::SpoolConnection connection = spool::open_spool(path_);
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(spool::query_count(connection, "SELECT COUNT(*) FROM sqlite_master"), 0);
  // The timeout is in milliseconds and belongs to the connection, not to the file, so it has to be
  // set on every open.
  EXPECT_EQ(spool::query_count(connection, "PRAGMA busy_timeout"), 5000);
}

TEST_F(Spool, TableIsStoredWithTheExactSchemaText) {
  // expected_stored_schema is derived from this same constant and would follow any edit of it; the
  // fixed length is what notices a changed text.
  EXPECT_EQ(spool::messages_table_schema.size(), 306u);
  spool::SpoolConnection connection = spool::open_spool(path_);
  spool::create_messages_table(connection);
  EXPECT_EQ(stored_schema(connection), expected_stored_schema());
}

TEST_F(Spool, InsertedRowsGetFreshIdsWaitAndOutliveTheConnection) {
  {
    spool::SpoolConnection connection = spool::open_spool(path_);
    spool::create_messages_table(connection);
    // Both inserts must return 1 although the two rows get distinct ids, so the result is not the
    // row's id.
    EXPECT_EQ(spool::insert_message(connection, "friend", "Hello from integration test", 0, 0), 1);
    // An empty view may carry no data pointer; it must still be stored as '' and not NULL.
    EXPECT_EQ(spool::insert_message(connection, "it's", std::string_view{}, -5, 9000000000), 1);
  }
  spool::SpoolConnection reopened = spool::open_spool(path_);
  EXPECT_EQ(spool::query_count(reopened, "SELECT COUNT(DISTINCT id) FROM messages"), 2);
  EXPECT_EQ(spool::query_count(reopened, "SELECT COUNT(*) FROM messages WHERE delivered = 0"), 2);
  EXPECT_EQ(spool::query_count(reopened, "SELECT COUNT(*) FROM messages WHERE delivered = 1"), 0);
  EXPECT_EQ(spool::query_count(reopened,
                               "SELECT COUNT(*) FROM messages WHERE from_id = 'friend' AND "
                               "body = 'Hello from integration test' AND created_at = 0 AND "
                               "ttl_seconds = 0"),
            1);
  // The doubled quote is SQL for the single one in it's. 9000000000 does not fit in 32 bits, so a
  // value narrowed on its way to the file would not match here.
  EXPECT_EQ(spool::query_count(reopened,
                               "SELECT COUNT(*) FROM messages WHERE from_id = 'it''s' AND "
                               "typeof(body) = 'text' AND body = '' AND created_at = -5 AND "
                               "ttl_seconds = 9000000000"),
            1);
}

// A row written with only the columns that must be named takes the table's defaults: it waits and
// never expires.
TEST_F(Spool, ARowWithTheTablesDefaultsWaitsWithoutATimeToLive) {
  spool::SpoolConnection connection = spool::open_spool(path_);
  spool::create_messages_table(connection);
  EXPECT_EQ(spool::insert_message_with_defaults(connection, "friend", "defaults", 1234), 1);
  std::vector<spool::SpoolRow> rows = spool::read_rows(connection);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].from_id, "friend");
  EXPECT_EQ(rows[0].body, "defaults");
  EXPECT_EQ(rows[0].created_at, 1234);
  EXPECT_EQ(rows[0].ttl_seconds, 0);
  EXPECT_EQ(rows[0].delivered, 0);
}

TEST_F(Spool, CreatingTheTableAgainKeepsItsRows) {
  spool::SpoolConnection connection = spool::open_spool(path_);
  spool::create_messages_table(connection);
  spool::insert_message(connection, "friend", "body", 0, 0);
  // IF NOT EXISTS turns this second call into a no-op; without that clause SQLite would refuse to
  // create a table that is already there.
  spool::create_messages_table(connection);
  EXPECT_EQ(spool::query_count(connection, "SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(stored_schema(connection), expected_stored_schema());
}

// What a CLI left is read as it is: raw bytes, its own delivered flags, in id order, and a spool
// without the table holds no rows.
TEST_F(Spool, RowsAreReadBackAsTheyWereWritten) {
  // The array counts its terminator, 28 bytes in all, so the row below takes sizeof minus 1, or
  // 27. Built from the bare pointer, the string would end at the embedded NUL after 21 bytes.
  constexpr char odd_bytes[] = "broken \xFF utf-8 and a \0 byte";
  // The delivered value 7 shows that the flag comes back as the stored number and is not reduced
  // to 0 or 1.
  const std::vector<spool::SpoolRow> written = {
      {"friend", "plain", 1700000000, 0, 0},
      {"other", std::string(odd_bytes, sizeof odd_bytes - 1), -5, 60, 1},
      {"friend", "", 0, 9000000000, 7},
  };
  {
    spool::SpoolConnection connection = spool::open_spool(path_);
    EXPECT_TRUE(spool::read_rows(connection).empty());
    spool::create_messages_table(connection);
    spool::insert_rows(connection, written);
  }
  spool::SpoolConnection reading = spool::open_spool_for_reading(path_);
  std::vector<spool::SpoolRow> read = spool::read_rows(reading);
  // Has to be an ASSERT: the loop indexes written by the size of read, and would run past its end
  // if more rows came back.
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t index = 0; index < read.size(); ++index) {
    EXPECT_EQ(read[index].from_id, written[index].from_id) << index;
    EXPECT_EQ(read[index].body, written[index].body) << index;
    EXPECT_EQ(read[index].created_at, written[index].created_at) << index;
    EXPECT_EQ(read[index].ttl_seconds, written[index].ttl_seconds) << index;
    EXPECT_EQ(read[index].delivered, written[index].delivered) << index;
  }
}

TEST_F(Spool, ReadingOnlyNeverCreatesTheSpool) {
  EXPECT_TRUE(selftest::case_failure_of([&] { spool::open_spool_for_reading(path_); }));
  // A failed open could still leave a new file behind, so its absence is checked separately.
  EXPECT_FALSE(fs::exists(path_));
}

// A writer that does not wait meets a busy database while either lock is held, and not after.
TEST_F(Spool, LocksKeepOtherWritersOutUntilTheyGo) {
  auto writer_meets_busy = [&] {
    spool::SpoolConnection writer = spool::open_spool(path_);
    // Replaces the 5000 ms that open_spool sets, so that a held lock fails the insert at once
    // instead of after a wait.
    sqlite3_busy_timeout(writer.get(), 0);
    return selftest::case_failure_of([&] { spool::insert_message(writer, "friend", "body", 0, 0); })
        .has_value();
  };
  {
    spool::WriteLock held(path_);
    EXPECT_TRUE(writer_meets_busy()) << "beside the write lock";
  }
  EXPECT_FALSE(writer_meets_busy());
  {
    spool::ReadLock held(path_);
    EXPECT_TRUE(writer_meets_busy()) << "beside the read lock";
  }
  EXPECT_FALSE(writer_meets_busy());
  spool::SpoolConnection connection = spool::open_spool(path_);
  // Of the four attempts only the two made after a lock's block had ended stored a row; the
  // refused ones left nothing.
  EXPECT_EQ(spool::query_count(connection, "SELECT COUNT(*) FROM messages"), 2);
}

TEST_F(Spool, FailuresCarrySqlitesMessageAndCodeAndPointAtTheStep) {
  spool::SpoolConnection connection = spool::open_spool(path_);
  // The explicit length 9 keeps the NUL and what follows it; without it the string would be just
  // "spool".
  const std::string with_nul("spool\0.db", 9);
  const std::string_view count_delivered = "SELECT COUNT(*) FROM messages WHERE delivered = 1";
  struct FailingStep {
    // The line expected in the captured failure. __LINE__ and the spool call must therefore stay
    // on one source line in each entry below.
    std::uint_least32_t line;
    std::function<void()> step;
    std::string message;
  };
  // The table is never created on this connection, which is what makes the first two steps fail.
  // Code 14 comes from a parent folder that does not exist, as SQLite creates files but not
  // folders.
  const FailingStep steps[] = {
      {__LINE__, [&] { spool::query_count(connection, count_delivered); },
       "no such table: messages (SQLite error 1)"},
      {__LINE__, [&] { spool::insert_message(connection, "friend", "body", 0, 0); },
       "no such table: messages (SQLite error 1)"},
      {__LINE__, [&] { spool::query_count(connection, "SELECT 1 WHERE 0"); },
       "the query returned no rows"},
      {__LINE__, [&] { spool::query_count(connection, "SELECT 'text'"); },
       "column 0 holds text, not an integer"},
      {__LINE__, [&] { spool::query_count(connection, "SELECT NULL"); },
       "column 0 holds null, not an integer"},
      {__LINE__, [&] { spool::query_count(connection, "SELECT 1.5"); },
       "column 0 holds a real number, not an integer"},
      {__LINE__, [&] { spool::open_spool(home_.path() / "missing" / "spool.db"); },
       "unable to open database file (SQLite error 14)"},
      {__LINE__, [&] { spool::open_spool(home_.path() / with_nul); },
       "the spool path holds a NUL character"},
  };
  for (const FailingStep& failing : steps) {
    SCOPED_TRACE(failing.line);
    selftest::expect_failure(selftest::case_failure_of(failing.step), failing.message,
                             failing.line);
  }
}

}  // namespace
