#include "io/windows_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/windows_api.h"
#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

fs::path echo_program() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length;
  while ((length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
         path.size()) {
    path.resize(path.size() * 2);
  }
  path.resize(length);
  return fs::path(path).parent_path() / "command_line_echo.exe";
}

// Starts `program` with its standard output on a pipe and reads that to its end.
std::string output_of(const fs::path& program, const std::vector<std::string>& arguments) {
  io::Pipe output;
  if (DWORD failure = io::open_pipe(output)) {
    ADD_FAILURE() << "CreatePipe: " << failure;
    return {};
  }
  io::ProcessStart start{program, io::command_line(program, arguments)};
  start.output = output.write_end.get();
  io::StartedProcess started;
  DWORD failure = io::start_process(start, started);
  output.write_end.close();
  if (failure != 0) {
    ADD_FAILURE() << "start_process: " << failure;
    return {};
  }
  std::string bytes;
  char buffer[65536];
  DWORD count = 0;
  while (::ReadFile(output.read_end.get(), buffer, sizeof buffer, &count, nullptr) && count > 0) {
    bytes.append(buffer, count);
  }
  ::WaitForSingleObject(started.process.get(), INFINITE);
  return bytes;
}

TEST(CommandLine, QuotesEveryArgumentSoTheChildReadsBackExactlyWhatWasGiven) {
  const std::vector<std::string> arguments = {
      "",                            // empty, first
      "plain",                       //
      "two words",                   // a space splits an unquoted argument
      "tab\tand\vvertical tab",      // so does any white space
      "line\nbreak",                 //
      "say \"hi\"",                  // quotation marks inside
      "\"",                          // one alone
      "\"\"",                        // two, which some parsers read as one
      "trailing\\",                  // a backslash that would escape the closing quote
      "trailing two\\\\",            //
      "C:\\directory with space\\",  //
      "\\\\server\\share\\",         // leading backslashes, without white space
      "back\\\"quote",               // a backslash before a quotation mark
      "back\\\\\"quote",             // two of them
      "middle\\\\backslashes",       // backslashes followed by no quotation mark stay as they are
      "\\",                          //
      "%PATH% ^& | < > ( ) !",       // nothing of the command interpreter's
      "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x90\xA6",  // beyond Latin-1 and beyond the BMP
      "",                                           // empty, last
  };
  selftest::ScratchDirectory scratch("io_command_line");
  // The program's own path is read apart from the arguments: a space in it must not split it.
  const fs::path with_space = scratch.path() / "stand in" / "command line echo.exe";
  fs::create_directories(with_space.parent_path());
  fs::copy_file(echo_program(), with_space);

  for (const fs::path& program : {echo_program(), with_space}) {
    SCOPED_TRACE(selftest::utf8_text(program));
    std::string argv = selftest::utf8_text(program) + '\0';
    for (const std::string& argument : arguments) argv += argument + '\0';
    EXPECT_EQ(output_of(program, arguments), "crt:" + argv + "\nshell:" + argv);
  }
}

TEST(CommandLine, AnArgumentEndsAtItsFirstNul) {
  const std::string argv = selftest::utf8_text(echo_program()) + "\0kept\0"s;
  EXPECT_EQ(output_of(echo_program(), {"kept\0dropped"s}), "crt:" + argv + "\nshell:" + argv);
}

TEST(EnvironmentBlock, AppliesChangesInOrderAndSortsByNameWithoutRegardToCase) {
  // A change sets the variable to the value, or removes it when there is none.
  using Change = std::pair<std::string, std::optional<std::string>>;
  struct Row {
    const char* what;
    io::EnvironmentEntries entries;
    std::vector<Change> changes;
    std::wstring block;
  };
  const Row rows[] = {
      {"nothing at all is still two terminators", {}, {}, L"\0\0"s},
      {"sorted by name, case aside", {L"b=2", L"A=1", L"c=3"}, {}, L"A=1\0b=2\0c=3\0\0"s},
      {"set in another case, it replaces", {L"Path=x"}, {{"PATH", "y"}}, L"PATH=y\0\0"s},
      {"of names that differ in case only, the last set wins",
       {},
       {{"KEY", "first"}, {"key", "last"}},
       L"key=last\0\0"s},
      {"removed in another case", {L"Temp=x", L"Tmp=y"}, {{"TEMP", {}}}, L"Tmp=y\0\0"s},
      {"removed, then set again", {L"A=1"}, {{"A", {}}, {"a", "2"}}, L"a=2\0\0"s},
      {"a leading '=' belongs to the name",
       {L"C=1", L"=C:=C:\\dir"},
       {{"C", "2"}},
       L"=C:=C:\\dir\0C=2\0\0"s},
      {"a value may hold '='", {}, {{"A", "b=c"}}, L"A=b=c\0\0"s},
      {"a NUL ends the variable", {}, {{"A", "kept\0dropped"s}}, L"A=kept\0\0"s},
      {"UTF-8 becomes UTF-16", {}, {{"CAF\xC3\x89", "\xE2\x9C\x93"}}, L"CAF\u00C9=\u2713\0\0"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    io::EnvironmentEntries entries = row.entries;
    for (const auto& [name, value] : row.changes) {
      if (value) {
        io::set_variable(entries, name, *value);
      } else {
        io::remove_variable(entries, name);
      }
    }
    EXPECT_EQ(io::environment_block(std::move(entries)), row.block);
  }
}

TEST(StartProcess, StandardHandlesGetTheirOwnInheritanceBackAfterTheStart) {
  io::Pipe output;
  io::Pipe error;
  ASSERT_EQ(io::open_pipe(output), 0u);
  ASSERT_EQ(io::open_pipe(error), 0u);
  ASSERT_TRUE(
      ::SetHandleInformation(error.write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  io::ProcessStart start{echo_program(), io::command_line(echo_program(), {})};
  start.output = output.write_end.get();
  start.error = error.write_end.get();
  io::StartedProcess started;
  ASSERT_EQ(io::start_process(start, started), 0u);
  ::WaitForSingleObject(started.process.get(), INFINITE);

  DWORD output_flags = 0;
  DWORD error_flags = 0;
  ASSERT_TRUE(::GetHandleInformation(output.write_end.get(), &output_flags));
  ASSERT_TRUE(::GetHandleInformation(error.write_end.get(), &error_flags));
  EXPECT_EQ(output_flags & HANDLE_FLAG_INHERIT, 0u);
  EXPECT_EQ(error_flags & HANDLE_FLAG_INHERIT, static_cast<DWORD>(HANDLE_FLAG_INHERIT));
}

}  // namespace
