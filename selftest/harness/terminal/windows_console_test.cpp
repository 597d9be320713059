// The Windows console as the terminal: a colour replaces the foreground part of the attributes
// the console had at start, keeping its background, and reset puts the start attributes back.
// Checked on a console screen buffer of the test's own, made the process's standard output for
// the test.
#include "harness/terminal/windows_console.h"

#include <gtest/gtest.h>

#include "io/sink.h"
#include "io/windows_api.h"

namespace selftest::terminal {
namespace {

constexpr WORD foreground_bits =
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

WORD attributes_of(HANDLE buffer) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  EXPECT_TRUE(::GetConsoleScreenBufferInfo(buffer, &info));
  return info.wAttributes;
}

// Standard output points at `buffer` for the life of the object.
class StandardOutputAt {
 public:
  explicit StandardOutputAt(HANDLE buffer) : previous_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, buffer);
  }
  ~StandardOutputAt() { ::SetStdHandle(STD_OUTPUT_HANDLE, previous_); }
  StandardOutputAt(const StandardOutputAt&) = delete;
  StandardOutputAt& operator=(const StandardOutputAt&) = delete;

 private:
  HANDLE previous_;
};

TEST(WindowsConsole, IsNoTerminalWhenStandardOutputIsAPipe) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  {
    StandardOutputAt redirected(write_end);
    EXPECT_EQ(harness::find_windows_console(), nullptr);
  }
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
}

TEST(WindowsConsole, ColoursThroughTheAttributesAndRestoresThem) {
  if (::GetConsoleWindow() == nullptr) ::AllocConsole();
  HANDLE buffer =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console screen buffer can be made here";
  const WORD at_start = BACKGROUND_BLUE | FOREGROUND_GREEN;
  ASSERT_TRUE(::SetConsoleTextAttribute(buffer, at_start));
  {
    StandardOutputAt console(buffer);
    std::unique_ptr<harness::Terminal> terminal = harness::find_windows_console();
    ASSERT_NE(terminal, nullptr);
    io::StringSink out;
    terminal->set_foreground(out, harness::Color::red);
    EXPECT_EQ(attributes_of(buffer), BACKGROUND_BLUE | FOREGROUND_RED);
    terminal->set_foreground(out, harness::Color::cyan);
    EXPECT_EQ(attributes_of(buffer) & foreground_bits, FOREGROUND_GREEN | FOREGROUND_BLUE);
    EXPECT_EQ(attributes_of(buffer) & ~foreground_bits, BACKGROUND_BLUE);
    terminal->reset(out);
    EXPECT_EQ(attributes_of(buffer), at_start);
    // The colour is an attribute, never bytes in the output.
    EXPECT_EQ(out.text(), "");
  }
  ::CloseHandle(buffer);
}

}  // namespace
}  // namespace selftest::terminal
