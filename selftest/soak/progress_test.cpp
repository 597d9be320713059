// Where a soak stands and how it shows it: the interrupt's line reads the position of every job,
// and the progress line is rewritten in place on a terminal but comes every ten seconds, one line
// each, in a log, whose clock here is the test's.
#include "soak/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "io/sink.h"

namespace {

using ProgressClock = soak::ProgressLine::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Position, NamesEveryJobsSequenceAndStepThenWhatIsDoneWithTheFailure) {
  soak::Position position;
  EXPECT_EQ(position.text(), "");
  position.start(0, "seed 7", 1500);
  EXPECT_EQ(position.text(), "seed 7, step 0 of 1500");
  position.reached(0, 41);
  position.start(1, "seed 8", 1500);
  position.reached(1, 3);
  EXPECT_EQ(position.text(), "seed 7, step 41 of 1500; seed 8, step 3 of 1500");
  // A job's next sequence starts over at step 0.
  position.start(0, "seed 9", 1500);
  EXPECT_EQ(position.text(), "seed 9, step 0 of 1500; seed 8, step 3 of 1500");
  position.settle("seed 8", 5, 1500, "shrinking it");
  EXPECT_EQ(position.text(), "seed 8, step 5 of 1500, shrinking it");
}

struct ShownProgress {
  // Since the line was made.
  milliseconds at;
  std::string text;
};

struct WrittenProgress {
  std::string terminal;
  std::string log;
};

WrittenProgress progress_written(bool on_terminal, const std::vector<ShownProgress>& shown,
                                 bool cleared) {
  io::StringSink terminal;
  io::StringSink log;
  ProgressClock::time_point start = ProgressClock::now();
  ProgressClock::time_point now = start;
  soak::ProgressLine line(terminal, log, on_terminal, [&] { return now; });
  for (const ShownProgress& one : shown) {
    now = start + one.at;
    line.show(one.text);
  }
  if (cleared) line.clear();
  return {terminal.text(), log.text()};
}

TEST(ProgressLine, InALogComesEveryTenSecondsAsALineOfItsOwn) {
  WrittenProgress written = progress_written(false,
                                             {{milliseconds(1), "step 1"},
                                              {seconds(9), "step 2"},
                                              {seconds(10), "step 3"},
                                              {seconds(19), "step 4"},
                                              {seconds(20), "step 5"},
                                              {seconds(45), "step 6"}},
                                             true);
  EXPECT_EQ(written.log, "step 3\nstep 5\nstep 6\n");
  EXPECT_EQ(written.terminal, "");
}

TEST(ProgressLine, OnATerminalIsRewrittenInPlaceAtMostTenTimesASecond) {
  WrittenProgress written = progress_written(true,
                                             {{milliseconds(0), "step 10"},
                                              {milliseconds(50), "step 11"},
                                              {milliseconds(100), "step 9"},
                                              {milliseconds(250), "step 100"}},
                                             true);
  // A shorter text blanks what is left of the longer one; clearing blanks the line.
  EXPECT_EQ(written.terminal, "\rstep 10\rstep 9 \rstep 100\r        \r");
  EXPECT_EQ(written.log, "");
}

}  // namespace
