/*
 * Position keeps each job's label and step count in a map behind one mutex; start, reached and
 * settle write it and text reads it whole. ProgressLine guards its last write's time and width
 * with another: show drops text that comes too soon, and on a terminal hands the rest to
 * write_over, which clear also uses.
 */
#include "soak/progress.h"

#include <utility>

namespace soak {

void Position::start(std::size_t job, std::string label, std::size_t steps) {
  std::lock_guard lock(mutex_);
  jobs_[job] = Place{std::move(label), 0, steps};
}

void Position::reached(std::size_t job, std::size_t step) {
  std::lock_guard lock(mutex_);
  // A job needs its start first: the map would make an unknown one here, with no label and 0
  // steps.
  jobs_[job].step = step;
}

void Position::settle(std::string label, std::size_t step, std::size_t steps, std::string doing) {
  std::lock_guard lock(mutex_);
  // The other jobs' places go, so that text names this sequence alone.
  jobs_.clear();
  jobs_[0] = Place{std::move(label), step, steps};
  doing_ = std::move(doing);
}

std::string Position::text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& [job, place] : jobs_) {
    text += (text.empty() ? "" : "; ") + place.label + ", step " + std::to_string(place.step) +
            " of " + std::to_string(place.steps);
  }
  if (!text.empty() && !doing_.empty()) text += ", " + doing_;
  return text;
}

ProgressLine::ProgressLine(io::OutputSink& terminal, io::OutputSink& log, bool on_terminal,
                           std::function<Clock::time_point()> now)
    : terminal_(terminal),
      log_(log),
      on_terminal_(on_terminal),
      now_(std::move(now)),
      // A terminal shows the first line at once; a log gets one only once a run is long.
      last_(on_terminal ? Clock::time_point() : now_()) {}

void ProgressLine::show(const std::string& text) {
  std::lock_guard lock(mutex_);
  Clock::time_point now = now_();
  if (!on_terminal_) {
    if (now - last_ < log_interval) return;
    last_ = now;
    log_.write(text + "\n");
    return;
  }
  if (now - last_ < terminal_interval) return;
  last_ = now;
  write_over(text);
}

void ProgressLine::clear() {
  std::lock_guard lock(mutex_);
  if (width_ > 0) write_over("");
}

void ProgressLine::write_over(const std::string& text) {
  std::string line = "\r" + text;
  // Spaces cover a longer line's tail: "step 99" after "step 100" gets one.
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  if (text.empty()) line += '\r';
  width_ = text.size();
  terminal_.write(line);
}

}  // namespace soak
