// Where the harness's text goes: the report on standard output, the log file, a string in the
// tests. Writes that fail throw IoError, which ends the run with status 101.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace io {

class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() = 0;
  // Between hold and release a buffered sink keeps what flush would hand over, so that the
  // text of several events leaves in one write at release; unbuffered sinks write as before.
  virtual void hold() {}
  virtual void release() { flush(); }
  // Hands over what is pending even while held: for a console whose colours change beside the
  // text rather than in it.
  virtual void flush_now() { flush(); }
};

// Unbuffered writes to a file descriptor, repeated until complete. The process ignores SIGPIPE
// (prepare_standard_streams), so a closed reader shows up here as EPIPE and becomes an IoError.
class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view text) override;
  void flush() override {}

 private:
  int fd_;
};

// Holds writes until flush, then hands them to the sink underneath in one write. The run
// flushes after every event, so a line still appears the moment its event happens; the run loop
// holds it while it reports the events that are ready at once, so that they leave together.
class BufferedSink final : public OutputSink {
 public:
  explicit BufferedSink(OutputSink& target) : target_(target) {}
  void write(std::string_view text) override { pending_.append(text); }
  void flush() override {
    if (!held_) flush_now();
  }
  void hold() override { held_ = true; }
  void release() override {
    held_ = false;
    flush_now();
  }
  void flush_now() override {
    if (pending_.empty()) return;
    // Cleared whether the write succeeds or fails, so that no text is written twice; the
    // buffer keeps its capacity for the next event.
    struct Clear {
      std::string& text;
      ~Clear() { text.clear(); }
    } clear{pending_};
    target_.write(pending_);
    target_.flush();
  }

 private:
  OutputSink& target_;
  std::string pending_;
  bool held_ = false;
};

// Collects everything in memory; for tests and for formats that write at the end.
class StringSink final : public OutputSink {
 public:
  void write(std::string_view text) override { text_.append(text); }
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace io
