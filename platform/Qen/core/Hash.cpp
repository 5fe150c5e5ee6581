#include <Qen/core/Hash.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace Qen {
namespace {

// SipHash's four words of state.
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

// `high` and `low` from up to 32 hexadecimal digits, the last 16 being `low`.
std::optional<HashSeed> parsedSeed(std::string_view digits) {
  if (digits.empty() || digits.size() > 32) return std::nullopt;
  std::size_t const split = digits.size() > 16 ? digits.size() - 16 : 0;
  HashSeed seed;
  auto const parse = [](std::string_view part, std::uint64_t& into) {
    char const* const end = part.data() + part.size();
    auto const [stop, error] = std::from_chars(part.data(), end, into, 16);
    return part.empty() || (error == std::errc() && stop == end);
  };
  if (!parse(digits.substr(0, split), seed.high) || !parse(digits.substr(split), seed.low)) {
    return std::nullopt;
  }
  return seed;
}

HashSeed drawnSeed() {
  if (char const* const fixed = secure_getenv("QEN_HASH_SEED")) {
    if (std::optional<HashSeed> const seed = parsedSeed(fixed)) return *seed;
  }
  std::random_device device;
  auto const draw = [&device] { return std::uint64_t{device()} << 32 | device(); };
  return {draw(), draw()};
}

SipState stateOf(HashSeed const& seed) {
  // The constants of SipHash: "somepseudorandomlygeneratedbytes".
  return {seed.low ^ 0x736f6d6570736575, seed.high ^ 0x646f72616e646f6d,
          seed.low ^ 0x6c7967656e657261, seed.high ^ 0x7465646279746573};
}

// Before everything else in libqen, which loads before the libraries that hash.
HashSeed const processSeed __attribute__((init_priority(101))) = drawnSeed();

// After the seed, being defined after it.
SipState const seededState __attribute__((init_priority(101))) = stateOf(processSeed);

// The words of the MAC hash: SipHash of blocks that no text ends in, as no length is 0 with bytes.
Detail::NarrowKey narrowKeyOf() {
  auto const half = [](std::uint64_t block) {
    SipState state = seededState;
    state.block(block);
    return std::uint64_t{state.finish()};
  };
  auto const word = [&half](std::uint64_t block) { return half(block) << 32 | half(block + 1); };
  return {word(1), word(3) | 1, word(5), word(7) | 1};
}

}  // namespace

Detail::NarrowKey const Detail::narrowKey __attribute__((init_priority(101))) = narrowKeyOf();

HashSeed hashSeed() { return processSeed; }

U32 hashBytes(std::string_view bytes) {
  SipState state = seededState;
  std::size_t const whole = bytes.size() & ~std::size_t{7};
  for (std::size_t at = 0; at != whole; at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    state.block(word);
  }
  // The last block holds the rest of the bytes and, in its top byte, the length.
  std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
  for (std::size_t at = whole; at != bytes.size(); ++at) {
    last |= std::uint64_t{static_cast<U8>(bytes[at])} << (at - whole) * 8;
  }
  state.block(last);
  return state.finish();
}

}  // namespace Qen
