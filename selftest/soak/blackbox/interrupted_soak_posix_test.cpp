// hook_soak interrupted at a moment chosen at random, as a user's Ctrl-C or a CI's cancel comes:
// whatever it was doing (starting, measuring, running a step with CLI runs under way, killing one),
// it dies by the signal and leaves nothing behind, neither a home in its temporary directory nor
// a process; once it has said which seed it checks, it says where it stood, for a CI log to keep.
// Against a CLI with a fault it may be replaying or shrinking a broken promise by then, with homes
// kept for a report that never comes: those go too. The test process reaps the orphans of its
// descendants, so that a process hook_soak left running is found among its own children.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/descriptor.h"
#include "selftest/support/build_paths.h"
#include "selftest/support/process_group_posix.h"
#include "selftest/support/scratch_directory.h"

namespace {

using Clock = std::chrono::steady_clock;

extern "C" char** environ;

// The processes whose parent is this one and that still run (a zombie is over).
std::vector<pid_t> running_children() {
  std::vector<pid_t> children;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "PID (NAME) STATE PARENT ...": the name may hold blanks and parentheses.
    std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(line.substr(name_end + 2));
    std::string state;
    std::string parent;
    fields >> state >> parent;
    if (parent == self && state != "Z") children.push_back(std::stoi(name));
  }
  return children;
}

// hook_soak in a process group of its own, its outputs into a file beside its temporary
// directory, that directory its TMPDIR.
selftest::ProcessGroup start_soak(const std::string& program, const std::string& fault,
                                  const std::vector<std::string>& more_arguments,
                                  const std::filesystem::path& temporary,
                                  const std::filesystem::path& output) {
  std::vector<std::string> texts{program,  "--steps", "5000",   "--threads", "4",
                                 "--kill", "20",      "--seed", "7"};
  texts.insert(texts.end(), more_arguments.begin(), more_arguments.end());
  std::vector<std::string> environment{"TMPDIR=" + temporary.string(), "SOAK_FAULT=" + fault};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TMPDIR=", 7) != 0 && std::strncmp(*entry, "SOAK_FAULT=", 11) != 0) {
      environment.emplace_back(*entry);
    }
  }
  return selftest::ProcessGroup(std::move(texts), std::move(environment), output);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The lines of `text` that start with `start`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with(start)) found.push_back(line);
  }
  return found;
}

// Every job's seed and step (the seeds from 7, the steps of 5000), and, once a broken promise is
// being replayed and shrunk, its one seed and the step it broke at.
const std::regex interrupted_line(
    "hook_soak: interrupted at seed [0-9]+, step [0-9]+ of 5000(; seed [0-9]+, step [0-9]+ of "
    "5000)*(, replaying and shrinking its broken promise)?");

struct Interruption {
  std::string program;
  // faulty_vorn's fault, for hook_soak_faulty.
  std::string fault;
  int signal_number;
  // hook_soak's whole process group, as Ctrl-C reaches it, or hook_soak alone.
  bool to_group;
  std::vector<std::string> more_arguments = {};
  // Then the whole process group too, a moment later, as coreutils `timeout` signals.
  bool twice = false;
};

TEST(InterruptedSoak, DiesByTheSignalLeavingNoHomeAndNoProcess) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL), 0) << std::strerror(errno);
  std::random_device entropy;
  const unsigned seed = entropy();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 2500);
  // The search for a smaller failing sequence is over in a second or two.
  std::uniform_int_distribution<int> search_moment_ms(0, 300);
  const std::string soak = selftest::build_paths::hook_soak_program;
  const std::string faulty = selftest::build_paths::hook_soak_faulty_program;
  const Interruption interruptions[] = {
      {soak, "", SIGINT, true},
      {soak, "", SIGINT, false},
      {soak, "", SIGTERM, false},
      {soak, "", SIGTERM, true},
      {faulty, "non-ascii-dropped", SIGINT, true},
      {faulty, "non-ascii-dropped", SIGTERM, false},
      // Several jobs, each with a home and runs of its own, all ended at once.
      {soak, "", SIGINT, true, {"--duration", "60", "--jobs", "3"}},
      {soak, "", SIGTERM, false, {"--duration", "60", "--jobs", "3"}},
      {soak, "", SIGTERM, false, {"--duration", "60", "--jobs", "2"}, true},
      {faulty, "non-ascii-dropped", SIGTERM, false, {}, true},
  };
  for (const Interruption& interruption : interruptions) {
    // With a fault, counted from the first home kept, when the search has begun.
    const bool in_search = !interruption.fault.empty();
    const int moment = in_search ? search_moment_ms(random) : moment_ms(random);
    SCOPED_TRACE(interruption.program + " " + interruption.fault + ": " +
                 std::string(sigabbrev_np(interruption.signal_number)) +
                 (interruption.to_group ? " to the group" : " to the process") +
                 (interruption.twice ? ", then to the group" : "") + " after " +
                 std::to_string(moment) + " ms (random seed " + std::to_string(seed) + ")");
    selftest::ScratchDirectory scratch("hook_soak_interrupt.");
    const std::filesystem::path temporary = scratch.path() / "temporary";
    std::filesystem::create_directory(temporary);
    selftest::ProcessGroup soak_run =
        start_soak(interruption.program, interruption.fault, interruption.more_arguments, temporary,
                   scratch.path() / "output");
    const pid_t pid = soak_run.pid();
    ASSERT_GT(pid, 0);
    if (in_search) {
      Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
      // The run's own home (".tmp" and six letters) comes first; a kept one is renamed.
      auto kept = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
          if (entry.path().filename().string().starts_with("hook_soak-")) return true;
        }
        return false;
      };
      while (!kept() && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(moment));
    // Its first line comes once it catches the signals: from then on it must say where it stood.
    const bool started = file_text(scratch.path() / "output").starts_with("hook_soak: checking ");
    ::kill(interruption.to_group ? -pid : pid, interruption.signal_number);
    if (interruption.twice) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::kill(-pid, interruption.signal_number);
    }
    std::optional<int> status = soak_run.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "hook_soak should end soon after the signal";
    std::ifstream output_file(scratch.path() / "output");
    std::string output((std::istreambuf_iterator<char>(output_file)),
                       std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == interruption.signal_number)
        << "wait status " << *status << "; output:\n"
        << output;
    std::vector<std::string> said = lines_starting(output, "hook_soak: interrupted");
    EXPECT_LE(said.size(), 1u) << output;
    if (started) {
      EXPECT_EQ(said.size(), 1u) << output;
    }
    for (const std::string& line : said) {
      EXPECT_TRUE(std::regex_match(line, interrupted_line)) << line;
      if (interruption.more_arguments.empty()) {
        EXPECT_TRUE(line.starts_with("hook_soak: interrupted at seed 7, ")) << line;
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
    // An orphan comes to this process the moment hook_soak is gone; one killed meanwhile is
    // reaped here.
    std::vector<pid_t> left = running_children();
    EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
    for (pid_t orphan : left) ::kill(orphan, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

// A plan whose one run starts after an hour (a share of a typical run of an hour): the main thread
// sleeps where no stop reaches it, so only the watch can end hook_soak in time.
constexpr std::string_view sleeping_plan =
    R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":3600000,"busy_wait_ms":5000,)"
    R"("typical_run_us":3600000000,"steps":[{"operations":[{"kind":"hook-idle","agent":0,)"
    R"("session":0,"delay_permille":1000}]}]})";

// hook_soak replaying the sleeping plan in a scratch folder of its own, with `more` on its command
// line, once it has said that it replays it (and a moment more, to be asleep in the plan).
struct SleepingSoak {
  selftest::ScratchDirectory scratch{"hook_soak_interrupt."};
  std::filesystem::path temporary = made(scratch.path() / "temporary");
  std::filesystem::path plan = written(scratch.path() / "sleeping.plan.json");
  selftest::ProcessGroup run;

  explicit SleepingSoak(const std::vector<std::string>& more = {})
      : run(start_soak(selftest::build_paths::hook_soak_program, "", with_plan(more), temporary,
                       scratch.path() / "output")) {
    Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
    while (run.pid() > 0 && output().find("replaying") == std::string::npos &&
           Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  std::string output() const { return file_text(scratch.path() / "output"); }

 private:
  static std::filesystem::path made(std::filesystem::path folder) {
    std::filesystem::create_directory(folder);
    return folder;
  }
  static std::filesystem::path written(std::filesystem::path file) {
    std::ofstream(file) << sleeping_plan;
    return file;
  }
  std::vector<std::string> with_plan(const std::vector<std::string>& more) const {
    std::vector<std::string> arguments = {"--replay", plan.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
};

TEST(InterruptedSoak, EndsWithinItsBoundWhileItsMainThreadSleeps) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL), 0) << std::strerror(errno);
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    SleepingSoak sleeping;
    selftest::ProcessGroup& soak_run = sleeping.run;
    ASSERT_GT(soak_run.pid(), 0);
    ::kill(soak_run.pid(), signal_number);
    // The bound is 5 s; the rest is room for a loaded machine, far below the hour of the plan.
    std::optional<int> status = soak_run.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "hook_soak should end within its bound of the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal_number) << *status;
    EXPECT_EQ(lines_starting(sleeping.output(), "hook_soak: interrupted").size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(sleeping.temporary));
  }
}

// A cancelled CI job still has its report and test view to publish: the verdict "interrupted", with
// where the run stood, in place of files left empty.
TEST(InterruptedSoak, WritesItsReportFilesWithTheVerdictInterrupted) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL), 0) << std::strerror(errno);
  selftest::ScratchDirectory files("hook_soak_interrupt_reports.");
  const std::filesystem::path report = files.path() / "report.json";
  const std::filesystem::path junit = files.path() / "report.xml";
  SleepingSoak sleeping({"--report", report.string(), "--junit", junit.string()});
  selftest::ProcessGroup& soak_run = sleeping.run;
  ASSERT_GT(soak_run.pid(), 0);
  ::kill(soak_run.pid(), SIGTERM);
  std::optional<int> status = soak_run.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  std::string json = file_text(report);
  EXPECT_NE(json.find(R"("verdict":"interrupted")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("position":"try 1 of the plan, step 0 of 1")"), std::string::npos) << json;
  // Which CLI it was and how long it ran, as every report says: it was asleep for 200 ms at least.
  EXPECT_TRUE(json.starts_with(R"({"cli":")" + std::string(selftest::build_paths::vorn) + "\","))
      << json;
  std::smatch seconds;
  ASSERT_TRUE(std::regex_search(json, seconds, std::regex(R"("seconds":([0-9.e-]+)\})"))) << json;
  EXPECT_GE(std::stod(seconds[1].str()), 0.2) << json;
  std::string xml = file_text(junit);
  EXPECT_NE(xml.find(R"(<property name="cli" value=")" + std::string(selftest::build_paths::vorn) +
                     R"("/>)"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find(R"(time="0.000")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<error type="interrupted" message="interrupted at try 1 of the plan, step )"
                     R"(0 of 1"/>)"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(errors="1")"), std::string::npos) << xml;
}

// A --report or --replay that names a FIFO, a socket or a device is refused at once, never opened
// in a way that waits for another end (or, for /dev/zero, read without end).
TEST(RefusedFiles, AreNeverOpenedInAWayThatWaits) {
  selftest::ScratchDirectory scratch("hook_soak_refused.");
  const std::filesystem::path fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // A socket bound at a path, as a listening service leaves one.
  const std::filesystem::path socket_path = scratch.path() / "socket";
  io::Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listening.is_open()) << std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  struct Row {
    std::vector<std::string> arguments;
    std::string says;
  };
  const std::vector<Row> rows = {
      {{"--report", fifo.string()}, "it is a FIFO, not a regular file"},
      {{"--replay", fifo.string()}, "it is a FIFO, not a regular file"},
      {{"--replay", "/dev/zero"}, "it is a character device, not a regular file"},
      {{"--report", socket_path.string()}, "it is a socket, not a regular file"},
      {{"--replay", scratch.path().string()}, "it is a folder, not a regular file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments[0] + " " + row.arguments[1]);
    const std::filesystem::path temporary = scratch.path() / "temporary";
    std::filesystem::create_directories(temporary);
    selftest::ProcessGroup soak_run =
        start_soak(selftest::build_paths::hook_soak_program, "", row.arguments, temporary,
                   scratch.path() / "output");
    std::optional<int> status = soak_run.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status) << "hook_soak should refuse the file at once";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << *status;
    std::string output = file_text(scratch.path() / "output");
    EXPECT_NE(output.find(row.says), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
  }
}

// Killed outright (SIGKILL: no handler, no clean-up), hook_soak leaves its home, but no process:
// the CLI runs it had going die with it. The next run in the same temporary directory removes
// that home, and nothing else there: a folder named like a home that no run of it made stays.
TEST(KilledSoak, LeavesNoProcessAndItsHomeGoesWithTheNextRun) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL), 0) << std::strerror(errno);
  selftest::ScratchDirectory scratch("hook_soak_killed.");
  const std::filesystem::path temporary = scratch.path() / "temporary";
  std::filesystem::create_directory(temporary);
  const std::filesystem::path stranger = temporary / ".tmpSTRANG";
  std::filesystem::create_directory(stranger);
  std::ofstream(stranger / "kept") << "another program's";
  std::ofstream(temporary / "notes.txt") << "another program's";
  auto homes = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".tmp") && entry.path() != stranger) names.push_back(name);
    }
    return names;
  };
  {
    selftest::ProcessGroup soak_run = start_soak(selftest::build_paths::hook_soak_program, "", {},
                                                 temporary, scratch.path() / "output");
    ASSERT_GT(soak_run.pid(), 0);
    Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
    // Killed once its sequence runs, its home made and the CLI busy.
    while (file_text(scratch.path() / "output").find("hook_soak: checking") == std::string::npos &&
           Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(soak_run.pid(), SIGKILL);
    std::optional<int> status = soak_run.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status);
  }
  EXPECT_EQ(homes().size(), 1u) << "a killed run leaves its home";
  Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
  std::vector<pid_t> left = running_children();
  while (!left.empty() && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    left = running_children();
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
  for (pid_t orphan : left) ::kill(orphan, SIGKILL);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }

  // One run of the CLI, in a home of its own: the first home there is what cleans up.
  const std::filesystem::path plan = scratch.path() / "short.plan.json";
  std::ofstream(plan) << R"({"hook_soak_plan":1,"agents":1,"host":false,"run_limit_ms":5000,)"
                         R"("busy_wait_ms":5000,"typical_run_us":10000,"steps":[{"operations":[)"
                         R"({"kind":"hook-idle","agent":0,"session":0}]}]})";
  selftest::ProcessGroup next =
      start_soak(selftest::build_paths::hook_soak_program, "", {"--replay", plan.string()},
                 temporary, scratch.path() / "next");
  std::optional<int> status = next.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << file_text(scratch.path() / "next");
  EXPECT_TRUE(homes().empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".tmpSTRANG", "notes.txt"}));
  EXPECT_EQ(file_text(stranger / "kept"), "another program's");
}

}  // namespace
