/*
 * Redirects cout, cerr and clog to buffers that choose the destination at each write: the string
 * set for the calling thread or, without one, standard output or standard error.
 * StandardStreamCapture installs the buffers and its destructor puts the previous ones back.
 */
#include "harness/run/capture.h"

#include <iostream>
#include <streambuf>
#include <string_view>

#include "io/descriptor.h"

namespace harness {
namespace {

// Starts as null on every new thread, so a thread that a case starts does not inherit its capture.
// The string is not owned and must outlive its use here.
thread_local std::string* capture_buffer = nullptr;

// Sets up no put area, so characters are passed on at once and none wait here while the capture
// changes.
class DispatchingBuffer final : public std::streambuf {
 public:
  explicit DispatchingBuffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (capture_buffer != nullptr) {
      capture_buffer->append(data, static_cast<std::size_t>(size));
    } else {
      // The stream reports nothing; a case's output is best effort.
      io::write_fully(fd_, std::string_view(data, static_cast<std::size_t>(size)));
    }
    return size;
  }

 private:
  int fd_;
};

DispatchingBuffer stdout_buffer(io::standard_output);
DispatchingBuffer stderr_buffer(io::standard_error);

}  // namespace

StandardStreamCapture::StandardStreamCapture() {
  // Text still held by the old buffers goes out before anything written through the new ones.
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  previous_out_ = std::cout.rdbuf(&stdout_buffer);
  previous_err_ = std::cerr.rdbuf(&stderr_buffer);
  previous_log_ = std::clog.rdbuf(&stderr_buffer);
}

StandardStreamCapture::~StandardStreamCapture() {
  std::cout.rdbuf(previous_out_);
  std::cerr.rdbuf(previous_err_);
  std::clog.rdbuf(previous_log_);
}

void set_thread_capture(std::string* buffer) { capture_buffer = buffer; }
std::string* thread_capture() { return capture_buffer; }

}  // namespace harness
