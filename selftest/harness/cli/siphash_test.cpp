#include "harness/cli/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace harness;

// The bytes 0, 1, ..., length - 1: the messages of the published test vectors.
std::string counting_bytes(std::size_t length) {
  std::string bytes;
  for (std::size_t index = 0; index < length; ++index) bytes += static_cast<char>(index);
  return bytes;
}

constexpr SipHashKey counting_key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

TEST(SipHash, MatchesThePublishedSipHash24Vectors) {
  // The worked example of the SipHash paper, and the first vector of its reference code.
  EXPECT_EQ(siphash(counting_bytes(15), counting_key, 2, 4), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash("", counting_key, 2, 4), 0x726fdb47dd0e0e31ULL);
}

TEST(SipHash, MatchesSipHash13WithZeroKeys) {
  // Values from CPython, whose bytes hash is SipHash-1-3 and whose key is zero when
  // PYTHONHASHSEED=0; the lengths cover a partial word, whole words and several words.
  struct Vector {
    std::string message;
    std::uint64_t hash;
  };
  const Vector vectors[] = {
      {counting_bytes(1), 0x68a914128e01e473ULL},  {counting_bytes(2), 0x010bac45c41e3669ULL},
      {counting_bytes(8), 0xead411e67ebe2eeaULL},  {counting_bytes(15), 0xf30eb725bb91c9eaULL},
      {counting_bytes(16), 0x8972188433a5c5b7ULL}, {counting_bytes(63), 0x385d3e39e5f37359ULL},
      {"hook_chain", 0x7d1b90584068d353ULL},
  };
  for (const Vector& vector : vectors) {
    SCOPED_TRACE(vector.message.size());
    EXPECT_EQ(siphash13(vector.message), vector.hash);
  }
}

}  // namespace
