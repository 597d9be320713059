#include "io/sink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/descriptor.h"
#include "io/os_error.h"
#include "selftest/support/files.h"
#include "selftest/support/scratch_directory.h"

namespace selftest::io {
namespace {

// Records each write and each flush as the sink underneath sees them.
class RecordingSink final : public ::io::OutputSink {
 public:
  // Copies the text, since the view need not outlive the call.
  void write(std::string_view text) override { events.push_back("write " + std::string(text)); }
  void flush() override { events.push_back("flush"); }
  std::vector<std::string> events;
};

TEST(BufferedSink, HandsOverWritesInOrderAsOneWritePerFlush) {
  RecordingSink target;
  ::io::BufferedSink sink(target);
  sink.write("one ");
  sink.write("two ");
  EXPECT_TRUE(target.events.empty()) << "nothing may reach the target before a flush";
  sink.flush();
  sink.write("three");
  sink.flush();
  // The two writes before the first flush arrive joined, and the second flush hands over only what
  // came after the first.
  EXPECT_EQ(target.events,
            (std::vector<std::string>{"write one two ", "flush", "write three", "flush"}));
}

TEST(BufferedSink, FlushWithNothingPendingWritesNothing) {
  RecordingSink target;
  ::io::BufferedSink sink(target);
  sink.flush();
  // An empty write leaves nothing pending, so the flush after it is not passed on either.
  sink.write("");
  sink.flush();
  EXPECT_TRUE(target.events.empty());
}

// The run holds the sink while it reports the events that are ready at once: their flushes
// hand nothing over, the release hands all of it over in one write, and a console that changes
// colour beside the text can still push what is pending through.
TEST(BufferedSink, WhileHeldFlushWaitsForTheRelease) {
  RecordingSink target;
  ::io::BufferedSink sink(target);
  sink.hold();
  sink.write("one\n");
  sink.flush();
  sink.write("two\n");
  sink.flush();
  EXPECT_TRUE(target.events.empty());
  sink.release();
  sink.write("three\n");
  sink.flush();
  sink.hold();
  sink.write("red");
  sink.flush_now();
  sink.release();
  EXPECT_EQ(target.events, (std::vector<std::string>{"write one\ntwo\n", "flush", "write three\n",
                                                     "flush", "write red", "flush"}));
}

// A text larger than any single write the OS takes in one piece arrives whole and in order.
TEST(FdSink, WritesEveryByteToTheFile) {
  ScratchDirectory scratch("fd_sink");
  std::filesystem::path path = scratch.path() / "out";
  std::string text;
  // Just over 4 MiB of numbered lines, so that a piece lost, doubled or out of place changes the
  // text.
  for (int i = 0; text.size() < (4u << 20); ++i) text += std::to_string(i) + '\n';
  {
    int error = 0;
    ::io::Descriptor file = ::io::open_for_writing(path, error);
    ASSERT_EQ(error, 0) << ::io::os_error_text(error);
    ::io::FdSink sink(file.get());
    sink.write(text.substr(0, 10));
    // The second write must go on at byte 10, where the first one ended.
    sink.write(text.substr(10));
    // Closed by hand before the file is read back, because an error from an earlier write may be
    // reported only here.
    ASSERT_EQ(file.close(), 0);
  }
  EXPECT_TRUE(read_file(path) == text);
}

TEST(FdSink, FailedWriteThrowsIoError) {
  ScratchDirectory scratch("fd_sink");
  std::filesystem::path path = scratch.path() / "in";
  write_file(path, "read only");
  int error = 0;
  ::io::Descriptor file = ::io::open_for_reading(path, error);
  ASSERT_EQ(error, 0) << ::io::os_error_text(error);
  ::io::FdSink sink(file.get());
  // The descriptor was opened for reading only, so the system refuses the write whatever the state
  // of the disk.
  EXPECT_THROW(sink.write("text"), ::io::IoError);
}

struct LimitCase {
  const char* name;
  std::size_t size;
  std::size_t limit;
};

class ReadUpTo : public testing::TestWithParam<LimitCase> {};

// The file is read to its end, or cut at the limit; never more, never less.
TEST_P(ReadUpTo, ReadsToTheEndOrTheLimit) {
  ScratchDirectory scratch("read_up_to");
  std::filesystem::path path = scratch.path() / "in";
  std::string text;
  for (std::size_t i = 0; i < GetParam().size; ++i) text += static_cast<char>('a' + i % 26);
  write_file(path, text);
  int error = 0;
  ::io::Descriptor file = ::io::open_for_reading(path, error);
  ASSERT_EQ(error, 0) << ::io::os_error_text(error);
  std::string bytes;
  ASSERT_EQ(::io::read_up_to(file.get(), GetParam().limit, bytes), 0);
  // substr stops at the end of the text: size 99 with limit 100 expects all 99 bytes, size 101 the
  // first 100.
  EXPECT_TRUE(bytes == text.substr(0, GetParam().limit)) << bytes.size() << " bytes read";
}

// The small sizes lie at zero, one below, at and one above the limit. The large row cuts a 3 MiB
// file at 2 MiB and 7 bytes, so the limit does not fall on a round block size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadUpTo,
    testing::Values(LimitCase{"empty", 0, 100}, LimitCase{"under_the_limit", 99, 100},
                    LimitCase{"at_the_limit", 100, 100}, LimitCase{"over_the_limit", 101, 100},
                    LimitCase{"large_over_the_limit", 3u << 20, (2u << 20) + 7}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace selftest::io
