#pragma once

// The hash of every key that chooses a place in a table.
//
// Keys come from outside: MAC addresses from the wire, names and identifiers from peers. A hash
// that anyone can compute lets them choose keys that all fall into one bucket, and every insert
// and look-up then walks all of them. So each hash takes a secret that each process draws for
// itself when libqen loads, and an order made from hashes means nothing in another process.
//
// The function is SipHash-1-3, keyed with the 128-bit seed and cut to 32 bits: a keyed function
// made for hash tables, fast on short inputs, whose outputs cannot be told apart from random ones
// without the key, so that keys which collide cannot be computed in advance. Runtimes and kernels
// key their tables with it or with its slower sibling SipHash-2-4.

#include <Qen/core/Ptr.h>

#include <bit>
#include <string_view>

namespace Qen {

/// The secret of every keyed hash in the process.
struct HashSeed {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  bool operator==(HashSeed const&) const = default;
};

/// The process's seed: random, from `std::random_device`; or, where a test needs the same hash
/// order in every run, what the environment variable `QEN_HASH_SEED` gives as 1 to 32 hexadecimal
/// digits when libqen loads. It never changes, as tables and texts keep the hashes they were given.
/// Meant for tests and nothing else: a seed that others can know makes collisions computable.
QEN_EXPORT HashSeed hashSeed();

/// The keyed hash of any bytes.
QEN_EXPORT U32 hashBytes(std::string_view bytes);

namespace Detail {

/// SipHash's four words of state before the first block, made from the seed once.
struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  }
  void block(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
  U32 finish() {
    v2 ^= 0xff;
    round();
    round();
    round();
    return static_cast<U32>(v0 ^ v1 ^ v2 ^ v3);
  }
};

QEN_EXPORT extern SipState const seededState;

}  // namespace Detail

/// The keyed hash of a word that holds `size` bytes, at most 7, with zeros above them. Inline, for
/// keys such as a MAC address that are hashed on every look-up.
inline U32 hashShort(std::uint64_t word, unsigned size) {
  Detail::SipState state = Detail::seededState;
  state.block(word | std::uint64_t{size} << 56);
  return state.finish();
}

}  // namespace Qen
