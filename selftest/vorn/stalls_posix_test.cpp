// Nothing stalls an agent's inbox and nothing holds a hook up (issue 43), in what only POSIX can
// make: a FIFO, a socket or a link at the spool's journal, planted before a run or during one,
// standard input that never ends (/dev/zero), and a disk with room for a part of a commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "selftest/support/files.h"
#include "selftest/vorn/paused_check.h"
#include "selftest/vorn/scratch_home.h"
#include "selftest/vorn/spool_rows.h"

namespace selftest::vorn {
namespace {

constexpr const char* agent = "stall-agent";
constexpr const char* session = "stall-session";

using Clock = std::chrono::steady_clock;

void make_socket(const std::filesystem::path& path) {
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(descriptor, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path) << path;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(descriptor);
}

struct JournalCase {
  const char* name;
  std::function<void(const std::filesystem::path& journal)> plant;
  const char* said;
};
void PrintTo(const JournalCase& test_case, std::ostream* out) { *out << test_case.name; }

const JournalCase journal_cases[] = {
    {"Fifo",
     [](const std::filesystem::path& journal) { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); },
     "spool.db-journal: it is a FIFO, not a regular file"},
    {"Socket", make_socket, "spool.db-journal: it is a socket, not a regular file"},
    {"Link",
     [](const std::filesystem::path& journal) {
       std::filesystem::create_symlink(journal.parent_path() / "elsewhere", journal);
     },
     "spool.db-journal: it is a link, which vorn never follows"},
};

class JournalNotARegularFile : public testing::TestWithParam<JournalCase> {};

// Before, a FIFO there held a delivery and a check for ever in SQLite's open of the journal, and
// a link failed them with only "unable to open database file".
TEST_P(JournalNotARegularFile, IsRefusedByNameWithoutWaiting) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(perch / "spool.db", {{"friend", "waits behind the journal", 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  const std::filesystem::path journal = perch / "spool.db-journal";
  GetParam().plant(journal);
  // A bound on each run, so that one that waits fails the test rather than hanging it.
  const auto bounded = [&](ChildOptions options) {
    options.arguments.insert(options.arguments.begin(), {"10", build_paths::vorn});
    const auto start = Clock::now();
    ChildResult result = home.run(options, "/usr/bin/timeout");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << options.arguments[2];
    return result;
  };

  const ChildResult delivered = bounded({.arguments = {"deliver", agent, "sender"},
                                         .environment = {{"VORN_SESSION_ID", std::nullopt}},
                                         .input = "not stored"});
  const ChildResult checked = bounded(home.hook_options("hook-check", session));
  const ChildResult idle = bounded(home.hook_options("hook-idle", session));

  EXPECT_EQ(delivered.exit_status, 1);
  EXPECT_NE(delivered.stderr_bytes.find(GetParam().said), std::string::npos)
      << delivered.stderr_bytes;
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(checked.stdout_bytes, "");
  EXPECT_NE(checked.stderr_bytes.find(GetParam().said), std::string::npos) << checked.stderr_bytes;
  EXPECT_EQ(idle.exit_status, 0) << idle.stderr_bytes;
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));
  std::filesystem::remove(journal);
  const auto rows = read_spool(perch / "spool.db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].delivered, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JournalNotARegularFile, testing::ValuesIn(journal_cases),
                         [](const testing::TestParamInfo<JournalCase>& info) {
                           return std::string(info.param.name);
                         });

// A FIFO planted at the journal after the check looked at it, before SQLite opens it: the file
// layer's open does not wait, and says what it found.
TEST(JournalNotARegularFile, FifoPlantedDuringTheCheckIsRefused) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(perch / "spool.db", {{"friend", "waits behind the journal", 0, 0, 0}});
  const std::filesystem::path journal = perch / "spool.db-journal";

  PausedCheck paused(home, session, "hook-check: looked for the spool");
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  std::future<ChildResult> resumed =
      std::async(std::launch::async, [&paused] { return paused.resume(); });
  if (resumed.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the check waited on the FIFO";
    // A writer that comes and goes lets a waiting open go on.
    ::close(::open(journal.c_str(), O_WRONLY | O_NONBLOCK));
  }
  const ChildResult check = resumed.get();

  ASSERT_TRUE(paused.reached()) << check.stderr_bytes;
  EXPECT_EQ(check.exit_status, 0);
  EXPECT_EQ(check.stdout_bytes, "");
  EXPECT_NE(check.stderr_bytes.find("spool.db-journal: it is a FIFO, not a regular file"),
            std::string::npos)
      << check.stderr_bytes;
  std::filesystem::remove(journal);
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 0);
}

// Standard input that never ends: with the session in VORN_SESSION_ID, hook-check reads no
// payload it does not need and returns at once (before, it read on for ever).
TEST(EndlessInput, WithTheSessionVariableIsNotWaitedFor) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(perch / "spool.db", {{"friend", "shown at once", 0, 0, 0}});
  for (const char* subcommand : {"hook-check", "hook-idle"}) {
    ChildOptions options = home.hook_options(subcommand, session);
    options.arguments = {"-c", "exec timeout 10 \"$0\" \"$1\" </dev/zero", build_paths::vorn,
                         subcommand};
    const auto start = Clock::now();
    const ChildResult result = home.run(options, "/bin/sh");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << subcommand;
    EXPECT_EQ(result.exit_status, 0) << subcommand;
    EXPECT_EQ(result.stderr_bytes, "") << subcommand;
  }
  EXPECT_EQ(read_spool(perch / "spool.db")[0].delivered, 1);
}

// A disk with room for a part of the commit: the journal takes the marks' page (a file size limit
// of 5 KiB fits the journal's header and one page, 4,616 bytes) but not the header page that the
// commit journals too. Before, the output was written and the commit then failed, so that the
// same messages came at every prompt; now nothing is shown, and what waits is shown once there
// is room.
TEST(FullDisk, WithRoomForAPartOfTheCommitShowsNothing) {
  ScratchHome home;
  const auto perch = home.register_agent(agent, session);
  seed_spool(
      perch / "spool.db",
      {{"friend", "one", 0, 0, 0}, {"friend", "two", 0, 0, 0}, {"friend", "three", 0, 0, 0}});
  write_file(perch / ".has-messages", "");
  // The session cache is written first, with room.
  ASSERT_EQ(home.run_hook("hook-idle", session).exit_status, 0);
  ChildOptions options = home.hook_options("hook-check", session);
  options.arguments.insert(
      options.arguments.begin(),
      {"-c", "trap '' XFSZ && exec prlimit --fsize=5120 \"$0\" \"$@\"", build_paths::vorn});

  for (int prompt = 0; prompt < 2; ++prompt) {
    const ChildResult full = home.run(options, "/bin/sh");
    EXPECT_EQ(full.exit_status, 0);
    EXPECT_EQ(full.stdout_bytes, "") << "shown without the marks: " << full.stderr_bytes;
    EXPECT_NE(full.stderr_bytes.find("cannot make room for the commit"), std::string::npos)
        << full.stderr_bytes;
  }
  for (const SpoolRow& row : read_spool(perch / "spool.db")) EXPECT_EQ(row.delivered, 0);
  EXPECT_TRUE(std::filesystem::exists(perch / ".has-messages"));

  const ChildResult room = home.run_hook("hook-check", session);
  EXPECT_NE(room.stdout_bytes.find("three"), std::string::npos) << room.stderr_bytes;
  for (const SpoolRow& row : read_spool(perch / "spool.db")) EXPECT_EQ(row.delivered, 1);
}

}  // namespace
}  // namespace selftest::vorn
