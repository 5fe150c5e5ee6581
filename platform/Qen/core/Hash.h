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
// Keys of up to 48 bits, such as MAC addresses, are hashed on every look-up, and some sixty
// instructions of SipHash there leave fewer look-ups waiting for memory at once: a table of a
// million hosts was found 2.5 times slower. They take multiply-add-shift instead: bits 48 to 79 of
// a·x + b, with a and b drawn from the seed. It is strongly universal, and so is every run of its
// low bits: whatever two keys are chosen, they share one of 2^k buckets with a chance of exactly
// 2^-k. So keys that collide cannot be chosen without the seed, and consecutive keys spread evenly.

#include <Qen/core/Ptr.h>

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

__extension__ using U128 = unsigned __int128;

/// a and b of `hashNarrow`, drawn from the seed through `hashBytes`.
struct NarrowKey {
  U128 multiplier;
  U128 addend;
};

QEN_EXPORT extern NarrowKey const narrowKey;

}  // namespace Detail

/// The keyed hash of a key below 2^48.
inline U32 hashNarrow(std::uint64_t key) {
  return static_cast<U32>((Detail::narrowKey.multiplier * key + Detail::narrowKey.addend) >> 48);
}

}  // namespace Qen
