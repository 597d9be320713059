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
// flushes after every event, so a line still appears the moment its event happens.
class BufferedSink final : public OutputSink {
 public:
  explicit BufferedSink(OutputSink& target) : target_(target) {}
  void write(std::string_view text) override { pending_.append(text); }
  void flush() override {
    if (pending_.empty()) return;
    std::string text;
    text.swap(pending_);
    target_.write(text);
    target_.flush();
  }

 private:
  OutputSink& target_;
  std::string pending_;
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
