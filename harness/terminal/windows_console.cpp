#include "harness/terminal/windows_console.h"

#include "io/windows_api.h"

namespace harness {
namespace {

constexpr WORD foreground_mask =
    FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY;

// Terminal colour numbers have red in bit 0 and blue in bit 2; console attributes the other way
// round. Colours 8 to 15 are the bright ones.
WORD foreground_attributes(Color color) {
  const int number = static_cast<int>(color);
  WORD attributes = 0;
  if (number & 1) attributes |= FOREGROUND_RED;
  if (number & 2) attributes |= FOREGROUND_GREEN;
  if (number & 4) attributes |= FOREGROUND_BLUE;
  if (number & 8) attributes |= FOREGROUND_INTENSITY;
  return attributes;
}

class WindowsConsole final : public Terminal {
 public:
  WindowsConsole(HANDLE console, WORD attributes_at_start)
      : console_(console), attributes_at_start_(attributes_at_start) {}

  // An attribute applies to what is written after it changes, so the text before must be out.
  void set_foreground(io::OutputSink& out, Color color) override {
    out.flush_now();
    const auto background = static_cast<WORD>(attributes_at_start_ & ~foreground_mask);
    SetConsoleTextAttribute(console_, static_cast<WORD>(background | foreground_attributes(color)));
  }

  void reset(io::OutputSink& out) override {
    out.flush_now();
    SetConsoleTextAttribute(console_, attributes_at_start_);
  }

 private:
  HANDLE console_;
  WORD attributes_at_start_;
};

}  // namespace

std::unique_ptr<Terminal> find_windows_console() {
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console == nullptr || console == INVALID_HANDLE_VALUE ||
      !GetConsoleScreenBufferInfo(console, &info)) {
    return nullptr;
  }
  return std::make_unique<WindowsConsole>(console, info.wAttributes);
}

}  // namespace harness
