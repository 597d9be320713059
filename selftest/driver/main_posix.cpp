#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  // As the program does: a child that closes its input early must turn the write into EPIPE,
  // not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
