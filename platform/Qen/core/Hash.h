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
// Keys of up to 48 bits, such as MAC addresses, are hashed on every look-up, where the dozen
// dependent steps of SipHash keep the processor from overlapping the cache misses of independent
// look-ups. They take two keyed folded multiplies instead: the key xored with a secret word and
// multiplied by another, the two halves of the 128-bit product xored, and that once more. It is
// not a pseudorandom function, and `docs/architecture.md` gives the reasoning for it against a
// peer that sees hash orders. Its words are drawn from the seed through SipHash, so they tell
// nothing of the key of texts.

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

/// The secret words of `hashNarrowReversed`: a key is xored with `in`, multiplied by `times`,
/// folded, and the same again with `again` and `timesAgain`. The multipliers are odd.
struct NarrowKey {
  std::uint64_t in, times, again, timesAgain;
};

QEN_EXPORT extern NarrowKey const narrowKey;

/// The two halves of the 128-bit product of `a` and `b`, xored.
inline std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) {
  __extension__ using Wide = unsigned __int128;
  Wide const product = Wide{a} * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace Detail

/// The bits of `bits` in the other order.
inline U32 bitReversed(U32 bits) {
  bits = __builtin_bswap32(bits);
  bits = (bits & 0x0f0f0f0fU) << 4 | (bits >> 4 & 0x0f0f0f0fU);
  bits = (bits & 0x33333333U) << 2 | (bits >> 2 & 0x33333333U);
  return (bits & 0x55555555U) << 1 | (bits >> 1 & 0x55555555U);
}

/// The keyed hash of a key below 2^48, bit-reversed: what tables order by. Its reversal,
/// `bitReversed(hashNarrowReversed(key))`, is the key's hash.
inline U32 hashNarrowReversed(std::uint64_t key) {
  Detail::NarrowKey const& secret = Detail::narrowKey;
  std::uint64_t const once = Detail::foldedProduct(key ^ secret.in, secret.times);
  std::uint64_t const twice = Detail::foldedProduct(once ^ secret.again, secret.timesAgain);
  return static_cast<U32>(twice ^ twice >> 32);
}

}  // namespace Qen
