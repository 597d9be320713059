/*
 * Produces a keyed 64-bit hash of a byte string. The key seeds four words of state, the message is
 * mixed in eight bytes at a time, and after the finalization rounds the four words are XORed into
 * one result. Words are assembled byte by byte, so the result does not depend on the machine's
 * byte order.
 */
#include "harness/cli/siphash.h"

#include <bit>

namespace harness {
namespace {

struct SipState {
  std::uint64_t v0;
  std::uint64_t v1;
  std::uint64_t v2;
  std::uint64_t v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t word, int rounds) {
    v3 ^= word;
    for (int index = 0; index < rounds; ++index) round();
    v0 ^= word;
  }
};

std::uint64_t little_endian_word(std::string_view bytes) {
  std::uint64_t word = 0;
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    // Going through unsigned char keeps a byte such as 0xff from sign-extending over the higher
    // bits. Callers pass at most eight bytes, because a shift by 64 would be undefined.
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index])) << (8 * index);
  }
  return word;
}

}  // namespace

std::uint64_t siphash(std::string_view message, SipHashKey key, int compression_rounds,
                      int finalization_rounds) {
  SipState state{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
                 key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  // For 11 bytes this is 1: one full word, then a last word with 3 bytes. At most seven bytes
  // remain, so the top byte is free for the length; an empty message still compresses one word.
  std::size_t whole_words = message.size() / 8;
  for (std::size_t index = 0; index < whole_words; ++index) {
    state.compress(little_endian_word(message.substr(index * 8, 8)), compression_rounds);
  }
  // The last word carries the remaining bytes and, in its top byte, the message length.
  std::uint64_t last = little_endian_word(message.substr(whole_words * 8)) |
                       (static_cast<std::uint64_t>(message.size()) << 56);
  state.compress(last, compression_rounds);
  state.v2 ^= 0xff;
  for (int index = 0; index < finalization_rounds; ++index) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace harness
