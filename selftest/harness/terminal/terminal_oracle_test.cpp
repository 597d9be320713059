// Compares the harness's colour sequences with those of ncurses' tput for every compiled
// description installed on the machine. One shell script runs tput once per description, all
// requests at a time, because thousands of separately started checks would be slow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "harness/terminal/terminal.h"
#include "harness/terminal/terminfo.h"
#include "selftest/harness/terminal/terminal_probe.h"
#include "selftest/support/child_process.h"
#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"

namespace selftest::terminal {
namespace {

namespace fs = std::filesystem;
using harness::Color;

const char* const installed_databases[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

// One description's sequences: the tput requests, one a line, and what the harness writes for
// them, one after the other.
struct Comparison {
  std::string database;
  std::string name;
  std::string requests;
  std::string harness_text;
};

std::optional<fs::path> find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path == nullptr ? "" : path);
  for (std::string directory; std::getline(directories, directory, ':');) {
    const fs::path candidate = fs::path(directory.empty() ? "." : directory) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string visible(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"') {
      text += c;
    } else {
      constexpr std::string_view digits = "0123456789abcdef";
      text += "\\x";
      text += digits[byte >> 4];
      text += digits[byte & 0xf];
    }
  }
  return text + "\"";
}

// What the harness writes for each description that can set a foreground colour: the colours
// it would set and the reset, with the tput requests that should print the same bytes.
std::vector<Comparison> harness_sequences(std::vector<std::string>& problems) {
  const std::pair<Color, const char*> colours[] = {
      {Color::red, "1"}, {Color::green, "2"}, {Color::yellow, "3"}, {Color::cyan, "6"}};
  std::vector<Comparison> comparisons;
  for (const char* database : installed_databases) {
    std::error_code error;
    for (const auto& level : fs::directory_iterator(database, error)) {
      if (!level.is_directory()) continue;
      for (const auto& file : fs::directory_iterator(level.path(), error)) {
        if (file.is_symlink() || !file.is_regular_file()) continue;
        const std::string name = file.path().filename().string();
        // One that cannot be read is reported below, as one that does not parse.
        const auto description =
            harness::parse_terminfo(read_file_if_readable(file.path()).value_or(std::string()));
        if (!description) {
          problems.push_back(file.path().string() + ": not read as a terminfo description");
          continue;
        }
        if (description->strings.count("setaf") == 0) continue;
        const auto terminal =
            harness::find_terminal(environment_of({{"TERM", name}, {"TERMINFO", database}}));
        if (terminal == nullptr) {
          problems.push_back(file.path().string() + ": not found by the search");
          continue;
        }
        Comparison comparison{database, name, "", ""};
        for (const auto& [colour, number] : colours) {
          const std::string text = foreground_text(terminal.get(), colour);
          // Where the harness leaves the colour out, tput may still print it: nothing to compare.
          if (text.empty()) continue;
          comparison.requests += std::string("setaf ") + number + "\n";
          comparison.harness_text += text;
        }
        // tput prints a capability it is given no parameters for as it stands, parameter codes
        // and all; the harness expands them, so such a reset has nothing to be compared with.
        const auto& strings = description->strings;
        const auto parameterless = [&](const char* name) {
          return strings.count(name) && strings.at(name).find('%') == std::string::npos;
        };
        std::string reset_request;
        if (strings.count("sgr0")) {
          if (parameterless("sgr0")) reset_request = "sgr0";
        } else if (strings.count("sgr")) {
          reset_request = "sgr 0 0 0 0 0 0 0 0 0";
        } else if (parameterless("op")) {
          reset_request = "op";
        }
        if (!reset_request.empty()) {
          comparison.requests += reset_request + "\n";
          comparison.harness_text += reset_text(terminal.get());
        }
        if (!comparison.requests.empty()) comparisons.push_back(std::move(comparison));
      }
    }
  }
  return comparisons;
}

// Runs tput once for each description, in a few parallel batches: requests/i holds the
// requests of comparison i, and its answer lands in answers/i.
void run_tput(const fs::path& tput, const std::vector<Comparison>& comparisons,
              const ScratchDirectory& scratch) {
  const unsigned batches = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const fs::path script = scratch.path() / "run.sh";
  std::vector<std::string> arguments = {script.string(), tput.string(), scratch.path().string()};
  std::vector<std::ofstream> batch_files;
  for (unsigned batch = 0; batch < batches; ++batch) {
    const fs::path path = scratch.path() / ("batch" + std::to_string(batch));
    batch_files.emplace_back(path);
    arguments.push_back(path.string());
  }
  for (std::size_t index = 0; index < comparisons.size(); ++index) {
    const Comparison& comparison = comparisons[index];
    write_file(scratch.path() / "requests" / std::to_string(index), comparison.requests);
    batch_files[index % batches] << comparison.database << '\t' << comparison.name << '\t' << index
                                 << '\n';
  }
  batch_files.clear();
  fs::create_directory(scratch.path() / "answers");
  write_file(script,
             "tput=$1; directory=$2; shift 2\n"
             "for batch in \"$@\"; do\n"
             "  while IFS='\t' read -r database name index; do\n"
             "    TERMINFO=$database \"$tput\" -T \"$name\" -S <\"$directory/requests/$index\" \\\n"
             "      >\"$directory/answers/$index\" 2>/dev/null\n"
             "  done <\"$batch\" &\n"
             "done\n"
             "wait\n");
  const ChildResult run = run_child("/bin/sh", {.arguments = arguments});
  ASSERT_EQ(run.exit_status, 0) << script.string() << ": " << run.stderr_bytes;
}

TEST(TerminalOracle, WritesWhatTputWritesForEveryInstalledDescription) {
  const auto tput = find_program("tput");
  if (!tput) GTEST_SKIP() << "tput is not installed";
  std::vector<std::string> problems;
  const std::vector<Comparison> comparisons = harness_sequences(problems);
  if (comparisons.empty()) GTEST_SKIP() << "no terminal description with colour is installed";

  ScratchDirectory scratch{scratch_prefix};
  run_tput(*tput, comparisons, scratch);
  if (HasFatalFailure()) return;
  for (std::size_t index = 0; index < comparisons.size(); ++index) {
    const Comparison& comparison = comparisons[index];
    const std::string answer =
        read_file_if_readable(scratch.path() / "answers" / std::to_string(index))
            .value_or(std::string());
    if (answer != comparison.harness_text) {
      std::string requests = comparison.requests;
      std::replace(requests.begin(), requests.end(), '\n', ',');
      problems.push_back(comparison.database + "/" + comparison.name + " (" + requests +
                         "): harness " + visible(comparison.harness_text) + ", tput " +
                         visible(answer));
    }
  }
  std::string report;
  for (std::size_t index = 0; index < problems.size() && index < 50; ++index) {
    report += problems[index] + "\n";
  }
  EXPECT_TRUE(problems.empty()) << problems.size() << " of " << comparisons.size()
                                << " descriptions differ or could not be compared:\n"
                                << report;
}

}  // namespace
}  // namespace selftest::terminal
