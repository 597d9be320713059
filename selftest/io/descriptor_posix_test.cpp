#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "io/descriptor.h"

namespace selftest::io {
namespace {

// Installed without SA_RESTART, so a signal landing on a blocked write or read makes it return
// early: short, or with EINTR when nothing moved yet.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &previous_);
  }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;
  ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ = {};
};

struct Pipe {
  Pipe() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read_end = ::io::Descriptor(ends[0]);
      write_end = ::io::Descriptor(ends[1]);
    }
  }
  ::io::Descriptor read_end;
  ::io::Descriptor write_end;
};

std::string numbered_text(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += std::to_string(i) + '\n';
  return text;
}

// The writer blocks on a full pipe again and again while signals keep landing on it: every
// short write and every EINTR must be gone on from, with no byte lost or doubled.
TEST(WriteFully, GoesOnAfterShortAndInterruptedWrites) {
  InterruptingSignal signal;
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end.is_open());
  const std::string text = numbered_text(8u << 20);
  std::atomic<bool> done = false;
  int error = -1;
  std::thread writer([&] {
    error = ::io::write_fully(pipe.write_end.get(), text);
    pipe.write_end.close();
    done = true;
  });
  pthread_t writer_thread = writer.native_handle();
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(writer_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string received;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(pipe.read_end.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  // The interrupter stops once the writer is done, so it never signals a thread that has gone.
  interrupter.join();
  writer.join();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_TRUE(received == text) << "the bytes arrived out of order or changed";
}

TEST(WriteFully, ReportsTheErrorOfAClosedReader) {
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end.is_open());
  pipe.read_end.close();
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  EXPECT_EQ(::io::write_fully(pipe.write_end.get(), "text"), EPIPE);
  sigaction(SIGPIPE, &previous, nullptr);
}

// A pipe hands over what has been written so far: the reader sees many short reads, with signals
// landing between them, and must still read on to the end.
TEST(ReadUpTo, ReadsOnAfterShortAndInterruptedReads) {
  InterruptingSignal signal;
  Pipe pipe;
  ASSERT_TRUE(pipe.read_end.is_open());
  const std::string text = numbered_text(200'000);
  std::thread writer([&] {
    for (std::size_t at = 0; at < text.size(); at += 1000) {
      ASSERT_EQ(::io::write_fully(pipe.write_end.get(), text.substr(at, 1000)), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    pipe.write_end.close();
  });
  pthread_t reader_thread = pthread_self();
  std::atomic<bool> done = false;
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(reader_thread, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::string bytes;
  int error = ::io::read_up_to(pipe.read_end.get(), text.size() + 1, bytes);
  done = true;
  interrupter.join();
  writer.join();
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(bytes == text) << bytes.size() << " of " << text.size() << " bytes read";
}

}  // namespace
}  // namespace selftest::io
