// How a soak shows where it is while it runs, and says where it stood when it is cut short.
//
// Position: the sequence (a seed, or a try of a replayed plan) and the step each job is at, set by
// the search and read at any moment from another thread: the interrupt watch's, whose line is all
// a CI log keeps of a run that was cancelled.
//
// ProgressLine: on a terminal, one line rewritten in place at most ten times a second, as before
// any report; elsewhere, where a rewritten line would be a log full of carriage returns, a line of
// its own every ten seconds, on standard error so that standard output holds the report alone
// (a JSON object stays one). Both are safe to call from several jobs at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "io/sink.h"

namespace soak {

class Position {
 public:
  // Job `job` begins `label` ("seed 12"), a sequence of `steps` steps, at its step 0.
  void start(std::size_t job, std::string label, std::size_t steps);
  void reached(std::size_t job, std::size_t step);
  // Only `label` is under way now, stopped at `step`, and `doing` says what is done with it
  // ("replaying and shrinking its broken promise").
  void settle(std::string label, std::size_t step, std::size_t steps, std::string doing);
  // "seed 12, step 40 of 1500", the jobs' in job order joined by "; ", then ", " and what is done;
  // empty before any start.
  std::string text() const;

 private:
  struct Place {
    std::string label;
    std::size_t step = 0;
    std::size_t steps = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::size_t, Place> jobs_;
  std::string doing_;
};

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds terminal_interval{100};
  static constexpr std::chrono::seconds log_interval{10};

  // The line goes to `terminal` when `on_terminal`, else to `log`, the first a whole interval after
  // the line is made.
  ProgressLine(io::OutputSink& terminal, io::OutputSink& log, bool on_terminal,
               std::function<Clock::time_point()> now = Clock::now);

  void show(const std::string& text);

  // Blanks a terminal's line and leaves the cursor at its start, for the report to come.
  void clear();

 private:
  void write_over(const std::string& text);

  io::OutputSink& terminal_;
  io::OutputSink& log_;
  bool on_terminal_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  Clock::time_point last_;
  std::size_t width_ = 0;
};

}  // namespace soak
