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
// and then runs its script. A holder of the outputs (hold_outputs= or escape_outputs=) leaves its
// process id, in decimal, in the file `holder_record` of FAKE_VORN_RECORD itself. The agent of a
// run is the recipient argument of `deliver`; for the hooks it is the perch under
// $TREL_HOME/vornery whose info.json names $VORN_SESSION_ID. Started with the holder's arguments
// (fake_platform.h), it only sleeps, its outputs open; an escaping holder then closes them and
// sleeps on for ten minutes. A script that cannot be carried out ends the run with status 125 and a
// line on stderr.

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "selftest/blackbox/fake_platform.h"
#include "selftest/blackbox/fake_script.h"
#include "selftest/support/files.h"

namespace fs = std::filesystem;
namespace fake_vorn = selftest::fake_vorn;
using selftest::path_from_utf8;
using selftest::utf8_text;

namespace {

constexpr int script_error_status = 125;

[[noreturn]] void give_up(const std::string& why) {
  fake_vorn::write_standard(true, "fake_vorn: " + why + "\n");
  std::_Exit(script_error_status);
}

std::string environment_text(std::string_view name) {
  return fake_vorn::environment_value(name).value_or(std::string());
}

void write_all(bool to_error, std::string_view bytes) {
  if (!fake_vorn::write_standard(to_error, bytes)) {
    give_up(std::string("write to ") + (to_error ? "stderr" : "stdout") + " failed");
  }
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) give_up("cannot write " + utf8_text(path));
}

std::string agent_of_session(const fs::path& vornery, const std::string& session_id) {
  if (session_id.empty()) return {};
  std::string wanted = "\"session_id\":\"" + session_id + "\"";
  std::error_code error;
  for (const fs::directory_entry& perch : fs::directory_iterator(vornery, error)) {
    const std::optional<std::string> info =
        selftest::read_file_if_readable(perch.path() / "info.json");
    if (info && info->find(wanted) != std::string::npos) {
      return utf8_text(perch.path().filename());
    }
  }
  return {};
}

fs::path claim_record_directory(const fs::path& base) {
  for (int number = 1;; ++number) {
    fs::path candidate = base / std::to_string(number);
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate;
    if (error) give_up("cannot create " + utf8_text(candidate) + ": " + error.message());
  }
}

std::string nul_ended(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) (joined += text) += '\0';
  return joined;
}

void record(const fs::path& base, const std::vector<std::string>& arguments,
            const std::string& input) {
  fs::path directory = claim_record_directory(base);
  write_file(directory / "arguments", nul_ended(arguments));
  write_file(directory / "environment", nul_ended(fake_vorn::environment_entries()));
  write_file(directory / "stdin", input);
  write_file(directory / "pid", std::to_string(fake_vorn::process_id()));
  write_file(directory / "parent_pid", std::to_string(fake_vorn::parent_process_id()));
  write_file(directory / "working_directory", utf8_text(fs::current_path()));
  std::string home = environment_text("HOME");
  if (!home.empty()) {
    std::error_code error;
    fs::copy(path_from_utf8(home), directory / "home",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) give_up("cannot copy the home: " + error.message());
  }
}

std::string bytes_argument(const std::string& hex) {
  std::optional<std::string> bytes = fake_vorn::from_hex(hex);
  if (!bytes) give_up("not hex: " + hex);
  return *bytes;
}

std::int64_t number_argument(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    give_up("not a number: " + std::string(text));
  }
  return value;
}

// The entries a path stands for: the path itself, or, for a last component "*SUFFIX", every entry
// of its directory whose name ends with SUFFIX.
std::vector<fs::path> matching_entries(const fs::path& path) {
  std::string last = utf8_text(path.filename());
  if (last.empty() || last[0] != '*') return {path};
  std::string suffix = last.substr(1);
  std::vector<fs::path> matches;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), error)) {
    std::string name = utf8_text(entry.path().filename());
    if (name.ends_with(suffix)) matches.push_back(entry.path());
  }
  if (error) give_up("cannot list " + utf8_text(path.parent_path()) + ": " + error.message());
  return matches;
}

void run_sql(const fs::path& database_path, const std::string& statements) {
  sqlite3* database = nullptr;
  int result = sqlite3_open_v2(utf8_text(database_path).c_str(), &database,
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
    return perch / path_from_utf8(relative);
  };
  if (action.name == "stdout" || action.name == "stderr") {
    write_all(action.name == "stderr", bytes_argument(argument));
  } else if (action.name == "stdout_repeat" || action.name == "stderr_repeat") {
    std::size_t star = argument.find('*');
    if (star == std::string::npos) give_up("no count in " + argument);
    std::string bytes = bytes_argument(argument.substr(0, star));
    std::int64_t count = number_argument(std::string_view(argument).substr(star + 1));
    if (count < 0) give_up("negative count in " + argument);
    std::string block;
    block.reserve(bytes.size() * static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) block += bytes;
    write_all(action.name == "stderr_repeat", block);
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
      if (error) give_up("cannot remove " + utf8_text(entry) + ": " + error.message());
    }
  } else if (action.name == "rename" || action.name == "move") {
    auto [pattern, target] = fake_vorn::split_pair(argument);
    for (const fs::path& entry : matching_entries(in_perch(pattern))) {
      fs::path destination = action.name == "rename" ? path_from_utf8(utf8_text(entry) + target)
                                                     : in_perch(target) / entry.filename();
      std::error_code error;
      fs::rename(entry, destination, error);
      if (error) give_up("cannot move " + utf8_text(entry) + ": " + error.message());
    }
  } else if (action.name == "sql") {
    run_sql(in_perch("spool.db"), bytes_argument(argument));
  } else if (action.name == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(number_argument(argument)));
  } else if (action.name == "hold_outputs" || action.name == "escape_outputs") {
    std::optional<std::uint64_t> holder =
        fake_vorn::start_output_holder(number_argument(argument), action.name == "escape_outputs");
    if (!holder) give_up("cannot start a holder of the outputs");
    std::string record_base = environment_text(fake_vorn::record_variable);
    if (!record_base.empty()) {
      write_file(path_from_utf8(record_base) / fake_vorn::holder_record, std::to_string(*holder));
    }
  } else if (action.name == "kill") {
    fake_vorn::end_abruptly(number_argument(argument));
    give_up("still alive after kill=" + argument);
  } else if (action.name == "exit") {
    std::_Exit(static_cast<int>(number_argument(argument)));
  } else {
    give_up("unknown action " + action.name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = fake_vorn::program_arguments(argc, argv);
  if (arguments.size() == 2 && arguments[0] == fake_vorn::hold_outputs_argument) {
    std::this_thread::sleep_for(std::chrono::milliseconds(number_argument(arguments[1])));
    return 0;
  }
  if (arguments.size() == 2 && arguments[0] == fake_vorn::escape_with_outputs_argument) {
    fake_vorn::leave_parents_group();
    std::this_thread::sleep_for(std::chrono::milliseconds(number_argument(arguments[1])));
    fake_vorn::close_standard_outputs();
    // Far longer than any test: only a kill ends it in time.
    std::this_thread::sleep_for(std::chrono::minutes(10));
    return 0;
  }
  std::string input = fake_vorn::read_standard_input();
  std::string record_base = environment_text(fake_vorn::record_variable);
  if (!record_base.empty()) record(path_from_utf8(record_base), arguments, input);

  std::string subcommand = arguments.empty() ? "" : arguments[0];
  std::string trel_home = environment_text("TREL_HOME");
  fs::path vornery = path_from_utf8(trel_home) / "vornery";
  std::string agent = subcommand == "deliver"
                          ? (arguments.size() > 1 ? arguments[1] : "")
                          : agent_of_session(vornery, environment_text("VORN_SESSION_ID"));
  fs::path perch =
      agent.empty() || trel_home.empty() ? fs::path{} : vornery / path_from_utf8(agent);

  std::optional<std::string> script;
  if (!agent.empty())
    script = fake_vorn::environment_value(fake_vorn::script_variable(subcommand, agent));
  if (!script) script = fake_vorn::environment_value(fake_vorn::script_variable(subcommand));
  if (!script) return 0;
  for (const fake_vorn::Action& action : fake_vorn::parse_script(*script))
    run_action(action, perch);
  return 0;
}
