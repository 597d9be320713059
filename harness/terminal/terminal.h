// The terminal room (harness/terminal/) finds out how to colour words on standard output: the
// terminfo reader and its parameter language, and the Windows console.
//
// The terminal object of standard output, found once at start: a terminfo description (from
// TERM and the terminfo search path, or the built-in mintty description), a Windows console,
// or nothing, in which case every word is written uncoloured.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "harness/cli/environment.h"
#include "io/sink.h"

namespace harness {

enum class Color { red = 1, green = 2, yellow = 3, cyan = 6 };

class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual void set_foreground(io::OutputSink& out, Color color) = 0;
  virtual void reset(io::OutputSink& out) = 0;
};

// Null when there is no terminal object for standard output.
std::unique_ptr<Terminal> find_terminal(const EnvironmentReader& environment);

}  // namespace harness
