#pragma once

// The hash of every key that chooses a place in a table.
//
// Keys come from outside: MAC addresses from the wire, names and identifiers from peers. A hash
// that anyone can compute lets them choose keys that all fall into one bucket, and every insert
// and look-up then walks all of them. So each hash takes a secret that each process draws for
// itself when libqen loads, and an order made from hashes means nothing in another process.
//
// Texts take SipHash-1-3, keyed with the 128-bit seed and cut to 32 bits: a keyed function made
// for hash tables, whose outputs cannot be told apart from random ones without the key. Runtimes
// and kernels key their tables with it or with its slower sibling SipHash-2-4. A text keeps its
// hash, so its cost hardly counts.
//
// Keys of up to 48 bits, such as MAC addresses, take the same function over their six bytes. They
// are hashed on every look-up, so its one block and three final rounds are inline here. A cheaper
// keyed multiply-add-shift was tried and given up: its differences are linear, h(x + q) - h(x)
// taking at most two values for a fixed step q, and a first sweep shows peers the hash order. So
// a host that chooses its addresses, and a monitor that reconnects at will, could find a step that
// crowds a progression of addresses into one bucket.

#include <Qen/core/Ptr.h>

#include <bit>
#include <string_view>

namespace Qen {

/// The secret of every keyed hash in the process.
struct HashSeed {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

/// The process's seed: random, from `std::random_device`; or, where a test needs the same hash
/// order in every run, what the environment variable `QEN_HASH_SEED` gives as 1 to 32 hexadecimal
/// digits when libqen loads. It never changes, as tables and texts keep the hashes they were given.
/// Meant for tests and nothing else: a seed that others can know makes collisions computable. A
/// program that runs with more rights than its caller (set-user-ID) ignores the variable.
QEN_EXPORT HashSeed hashSeed();

/// The keyed hash of any bytes.
QEN_EXPORT U32 hashBytes(std::string_view bytes);

namespace Detail {

/// SipHash's four words of state.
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

/// The state keyed with the process's seed, before any block.
QEN_EXPORT extern SipState const seededState;

}  // namespace Detail

/// The keyed hash of a key below 2^48: what `hashBytes` gives for its six bytes, lowest first.
inline U32 hashNarrow(std::uint64_t key) {
  constexpr std::uint64_t sixBytes = std::uint64_t{6} << 56;
  Detail::SipState state = Detail::seededState;
  state.block(key | sixBytes);
  return state.finish();
}

}  // namespace Qen
