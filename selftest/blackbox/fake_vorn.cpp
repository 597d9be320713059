// fake_vorn: a stand-in for vorn whose every run does what the test scripted (fake_script.h), so
// that the failure paths of the cases can be driven one by one.
//
// A run first reads its standard input to the end, then, when FAKE_VORN_RECORD is set, leaves in
// a new numbered subdirectory of it (1, 2, ... in the order the runs claimed them):
//   arguments          the arguments after the program path, each ended by a NUL
//   environment        every NAME=VALUE entry, each ended by a NUL
//   stdin              the bytes read
//   pid, parent_pid    decimal
//   working_directory  the directory it was started in
//   home/              a copy of the tree at $HOME as it was before the script ran
// and then runs its script. The agent of a run is the recipient argument of `deliver`; for the
// hooks it is the perch under $TREL_HOME/vornery whose info.json names $VORN_SESSION_ID.
// A script that cannot be carried out ends the run with status 125 and a line on stderr.

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "selftest/blackbox/fake_script.h"
#include "selftest/support/files.h"

extern char** environ;

namespace fs = std::filesystem;
namespace fake_vorn = selftest::fake_vorn;

namespace {

constexpr int script_error_status = 125;

[[noreturn]] void give_up(const std::string& why) {
  std::string line = "fake_vorn: " + why + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
  std::_Exit(script_error_status);
}

std::string environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string{} : std::string(value);
}

void write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      give_up("write to descriptor " + std::to_string(descriptor) + " failed");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string read_all_input() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(0, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) give_up("cannot write " + path.string());
}

std::string agent_of_session(const fs::path& vornery, const std::string& session_id) {
  if (session_id.empty()) return {};
  std::string wanted = "\"session_id\":\"" + session_id + "\"";
  std::error_code error;
  for (const fs::directory_entry& perch : fs::directory_iterator(vornery, error)) {
    const std::optional<std::string> info =
        selftest::read_file_if_readable(perch.path() / "info.json");
    if (info && info->find(wanted) != std::string::npos) {
      return perch.path().filename().string();
    }
  }
  return {};
}

fs::path claim_record_directory(const fs::path& base) {
  for (int number = 1;; ++number) {
    fs::path candidate = base / std::to_string(number);
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate;
    if (error) give_up("cannot create " + candidate.string() + ": " + error.message());
  }
}

void record(const fs::path& base, int argc, char** argv, const std::string& input) {
  fs::path directory = claim_record_directory(base);
  std::string arguments;
  for (int i = 1; i < argc; ++i) (arguments += argv[i]) += '\0';
  write_file(directory / "arguments", arguments);
  std::string environment;
  for (char** entry = environ; *entry != nullptr; ++entry) (environment += *entry) += '\0';
  write_file(directory / "environment", environment);
  write_file(directory / "stdin", input);
  write_file(directory / "pid", std::to_string(::getpid()));
  write_file(directory / "parent_pid", std::to_string(::getppid()));
  write_file(directory / "working_directory", fs::current_path().string());
  std::string home = environment_value("HOME");
  if (!home.empty()) {
    std::error_code error;
    fs::copy(home, directory / "home",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) give_up("cannot copy the home: " + error.message());
  }
}

std::string bytes_argument(const std::string& hex) {
  std::optional<std::string> bytes = fake_vorn::from_hex(hex);
  if (!bytes) give_up("not hex: " + hex);
  return *bytes;
}

long number_argument(std::string_view text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    give_up("not a number: " + std::string(text));
  }
  return value;
}

// The entries a path stands for: the path itself, or, for a last component "*SUFFIX", every entry
// of its directory whose name ends with SUFFIX.
std::vector<fs::path> matching_entries(const fs::path& path) {
  std::string last = path.filename().string();
  if (last.empty() || last[0] != '*') return {path};
  std::string suffix = last.substr(1);
  std::vector<fs::path> matches;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), error)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) matches.push_back(entry.path());
  }
  if (error) give_up("cannot list " + path.parent_path().string() + ": " + error.message());
  return matches;
}

void run_sql(const fs::path& database_path, const std::string& statements) {
  sqlite3* database = nullptr;
  int result = sqlite3_open_v2(database_path.c_str(), &database,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (result == SQLITE_OK)
    result = sqlite3_exec(database, statements.c_str(), nullptr, nullptr, nullptr);
  std::string message = database == nullptr ? sqlite3_errstr(result) : sqlite3_errmsg(database);
  sqlite3_close(database);
  if (result != SQLITE_OK) give_up("sql failed: " + message);
}

void run_action(const fake_vorn::Action& action, const fs::path& perch) {
  const std::string& argument = action.argument;
  auto in_perch = [&](const std::string& relative) {
    if (perch.empty()) give_up("no agent for this run, so no perch for " + relative);
    return perch / relative;
  };
  if (action.name == "stdout" || action.name == "stderr") {
    write_all(action.name == "stdout" ? 1 : 2, bytes_argument(argument));
  } else if (action.name == "stdout_repeat" || action.name == "stderr_repeat") {
    std::size_t star = argument.find('*');
    if (star == std::string::npos) give_up("no count in " + argument);
    std::string bytes = bytes_argument(argument.substr(0, star));
    long count = number_argument(std::string_view(argument).substr(star + 1));
    if (count < 0) give_up("negative count in " + argument);
    std::string block;
    block.reserve(bytes.size() * static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) block += bytes;
    write_all(action.name == "stdout_repeat" ? 1 : 2, block);
  } else if (action.name == "write" || action.name == "touch") {
    auto [path, hex] = fake_vorn::split_pair(argument);
    write_file(in_perch(path), bytes_argument(hex));
  } else if (action.name == "mkdir") {
    std::error_code error;
    fs::create_directories(in_perch(argument), error);
    if (error) give_up("cannot create " + argument + ": " + error.message());
  } else if (action.name == "remove") {
    for (const fs::path& entry : matching_entries(in_perch(argument))) {
      std::error_code error;
      fs::remove_all(entry, error);
      if (error) give_up("cannot remove " + entry.string() + ": " + error.message());
    }
  } else if (action.name == "rename" || action.name == "move") {
    auto [pattern, target] = fake_vorn::split_pair(argument);
    for (const fs::path& entry : matching_entries(in_perch(pattern))) {
      fs::path destination = action.name == "rename" ? fs::path(entry.string() + target)
                                                     : in_perch(target) / entry.filename();
      std::error_code error;
      fs::rename(entry, destination, error);
      if (error) give_up("cannot move " + entry.string() + ": " + error.message());
    }
  } else if (action.name == "sql") {
    run_sql(in_perch("spool.db"), bytes_argument(argument));
  } else if (action.name == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(number_argument(argument)));
  } else if (action.name == "kill") {
    int signal_number = static_cast<int>(number_argument(argument));
    std::signal(signal_number, SIG_DFL);
    ::kill(::getpid(), signal_number);
    give_up("still alive after signal " + argument);
  } else if (action.name == "exit") {
    std::_Exit(static_cast<int>(number_argument(argument)));
  } else {
    give_up("unknown action " + action.name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string input = read_all_input();
  std::string record_base = environment_value(fake_vorn::record_variable.data());
  if (!record_base.empty()) record(record_base, argc, argv, input);

  std::string subcommand = argc > 1 ? argv[1] : "";
  fs::path vornery = fs::path(environment_value("TREL_HOME")) / "vornery";
  std::string agent = subcommand == "deliver"
                          ? (argc > 2 ? argv[2] : "")
                          : agent_of_session(vornery, environment_value("VORN_SESSION_ID"));
  fs::path perch =
      agent.empty() || environment_value("TREL_HOME").empty() ? fs::path{} : vornery / agent;

  const char* script = nullptr;
  if (!agent.empty()) script = std::getenv(fake_vorn::script_variable(subcommand, agent).c_str());
  if (script == nullptr) script = std::getenv(fake_vorn::script_variable(subcommand).c_str());
  if (script == nullptr) return 0;
  for (const fake_vorn::Action& action : fake_vorn::parse_script(script)) run_action(action, perch);
  return 0;
}
