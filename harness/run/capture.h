// Per-thread capture of what a case writes through std::cout, std::cerr and std::clog.
//
// The standard streams are given stream buffers that send each write either to the calling
// thread's capture buffer, when it has one, or straight to the file descriptor. The buffers
// hold no bytes of their own, so nothing written before a crash can be stuck in them, and
// concurrent cases never share a buffer.
#pragma once

#include <streambuf>
#include <string>

namespace harness {

// Installs the stream buffers for the lifetime of the object and restores the previous ones.
class StandardStreamCapture {
 public:
  StandardStreamCapture();
  ~StandardStreamCapture();
  StandardStreamCapture(const StandardStreamCapture&) = delete;
  StandardStreamCapture& operator=(const StandardStreamCapture&) = delete;

 private:
  std::streambuf* previous_out_;
  std::streambuf* previous_err_;
  std::streambuf* previous_log_;
};

// Directs the calling thread's standard-stream output into `buffer` (null: to the descriptors).
void set_thread_capture(std::string* buffer);
std::string* thread_capture();

}  // namespace harness
