// SipHash with a 64-bit result (Aumasson and Bernstein), the hash that orders shuffled cases.
//
// The round counts are parameters so that the published SipHash-2-4 vectors can vouch for the
// shared code; the shuffle uses SipHash-1-3, one compression round per message word and three
// finalisation rounds.
#pragma once

#include <cstdint>
#include <string_view>

namespace harness {

struct SipHashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

std::uint64_t siphash(std::string_view message, SipHashKey key, int compression_rounds,
                      int finalization_rounds);

inline std::uint64_t siphash13(std::string_view message, SipHashKey key = {}) {
  return siphash(message, key, 1, 3);
}

}  // namespace harness
