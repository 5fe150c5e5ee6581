// Every hash that keys a table takes the process's seed, so that nobody can compute keys that
// collide; and a test can fix the seed for a process through the environment.

#include <Ovrix/EthAddr.h>
#include <Ovrix/IntfId.h>
#include <Qen/core/Hash.h>
#include <Qen/core/String8.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>

namespace Dot1x::Test {
namespace {

using Qen::U32;

// As many keys as buckets: a hash that spreads them well puts at most 6 or 7 into any bucket.
constexpr U32 buckets = 1 << 10;

// The hash that MAC addresses had before it took a seed, the same in every process.
U32 unseededMacHash(std::uint64_t address) {
  constexpr std::uint64_t goldenRatio = 0x9e3779b97f4a7c15;
  std::uint64_t const once = address * goldenRatio;
  return static_cast<U32>((once ^ once >> 32) * goldenRatio >> 32);
}

/// The address whose bytes, lowest first, are those of `address`.
Ovrix::EthAddr macOf(std::uint64_t address) {
  Ovrix::EthAddr::Bytes bytes;
  for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = Qen::U8(address >> at * 8);
  return Ovrix::EthAddr(bytes);
}

// Addresses whose old hash falls into bucket 0, found by trying in turn, as one could offline.
std::vector<Ovrix::EthAddr> macsCollidingWithoutSeed() {
  std::vector<Ovrix::EthAddr> found;
  for (std::uint64_t address = 0; found.size() < buckets; ++address) {
    if (unseededMacHash(address) % buckets == 0) found.push_back(macOf(address));
  }
  return found;
}

// Texts whose old hash, the standard library's, falls into bucket 0, found by trying in turn.
std::vector<std::string> textsCollidingWithoutSeed() {
  std::vector<std::string> found;
  for (std::uint64_t serial = 0; found.size() < buckets; ++serial) {
    std::string text = "Ethernet" + std::to_string(serial);
    if (std::hash<std::string_view>()(text) % buckets == 0) found.push_back(std::move(text));
  }
  return found;
}

template <class Key, class Hash>
std::size_t fullestBucket(std::vector<Key> const& keys, Hash hash) {
  std::vector<std::size_t> counts(buckets);
  for (Key const& key : keys) ++counts[hash(key) % buckets];
  return *std::ranges::max_element(counts);
}

TEST(Hash, KeysThatCollideWithoutTheSeedSpreadOverTheBuckets) {
  std::vector<Ovrix::EthAddr> const macs = macsCollidingWithoutSeed();
  std::vector<std::string> const texts = textsCollidingWithoutSeed();
  EXPECT_LE(fullestBucket(macs, [](auto const& mac) { return mac.hash(); }), 16U);
  EXPECT_LE(fullestBucket(texts, [](auto const& text) { return Qen::String8(text).hash(); }), 16U);
  EXPECT_LE(fullestBucket(texts, [](auto const& text) { return Ovrix::IntfId(text).hash(); }), 16U);
}

// For a fixed step, the differences that it makes between hashes take as many values as there are
// addresses, so what one learns of the hash order at some addresses tells nothing of others.
TEST(Hash, TheDifferencesThatAStepMakesSpread) {
  constexpr std::uint64_t starts = 4096;
  for (std::uint64_t const step :
       {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{1} << 8, std::uint64_t{1} << 24,
        std::uint64_t{1} << 40, (std::uint64_t{1} << 47) + 1}) {
    std::set<U32> differences;
    for (std::uint64_t start = 0; start < starts; ++start) {
      std::uint64_t const address = start * 0x10001 % (std::uint64_t{1} << 48);
      differences.insert(macOf(address + step).hash() - macOf(address).hash());
    }
    EXPECT_GE(differences.size(), starts - 8) << "step " << step;
  }
}

// Whatever step one searches for, with the hash itself to try steps on, no progression of
// addresses crowds into one bucket.
TEST(Hash, NoStepCrowdsAProgressionIntoOneBucket) {
  constexpr std::uint64_t steps = 1 << 16;
  constexpr U32 terms = 32;
  std::size_t fullest = 0;
  std::uint64_t worst = 0;
  for (std::uint64_t step = 1; step <= steps; ++step) {
    std::vector<Ovrix::EthAddr> progression;
    for (U32 term = 0; term < terms; ++term) progression.push_back(macOf(0x020000 + term * step));
    std::size_t const here = fullestBucket(progression, [](auto const& mac) { return mac.hash(); });
    if (here > fullest) std::tie(fullest, worst) = std::pair(here, step);
  }
  // Random hashes put 6 of 32 into one of 1024 buckets once in some 20,000 runs of this test.
  EXPECT_LE(fullest, 5U) << "step " << worst;
}

// A peer that sees hash orders learns which of its addresses share a bucket. For that to tell it
// nothing of other addresses, pairs that differ as a sharing pair does, by a sum or by flipped
// bits, share their buckets no more often than any pairs: whatever the difference, about one in
// as many as there are buckets. A linear hash fails this: its differences for a fixed step take at
// most two values, so some step among these puts every pair into one bucket.
TEST(Hash, PairsThatDifferAsASharingPairDoShareNoMoreThanAny) {
  constexpr std::uint64_t differences = 4096;  // all but 0 of twelve bits, below the 48th
  constexpr std::uint64_t pairs = 256;
  auto const bucketOf = [](std::uint64_t address) { return macOf(address).hash() % buckets; };
  auto const sharing = [&](auto changed) {
    std::size_t most = 0;
    for (std::uint64_t difference = 1; difference < differences; ++difference) {
      std::size_t shared = 0;
      for (std::uint64_t pair = 0; pair < pairs; ++pair) {
        std::uint64_t const address = 0x020000000000 + pair * 0x1000193;
        shared += bucketOf(address) == bucketOf(changed(address, difference));
      }
      most = std::max(most, shared);
    }
    return most;
  };
  // Random hashes have 8 of 256 pairs share a bucket of 1024 for one difference in some three
  // billion: among these 16,380, once in some 200,000 runs.
  for (int const shift : {0, 24, 36}) {
    EXPECT_LE(sharing([shift](std::uint64_t address, std::uint64_t bits) {
                return address ^ bits << shift;
              }),
              7U)
        << "bits flipped from " << shift;
  }
  EXPECT_LE(sharing([](std::uint64_t address, std::uint64_t step) { return address + step; }), 7U);
}

// The seed that a process of its own draws, and the hash that it gives a text.
std::string probe(std::string const& environment) {
  std::string const command = "env " + environment + " '" + DOT1X_SEED_PROBE + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> const output(popen(command.c_str(), "r"), pclose);
  std::string printed(100, '\0');
  printed.resize(std::fread(printed.data(), 1, printed.size(), output.get()));
  return printed;
}

TEST(Hash, EachProcessDrawsItsOwnSeedUnlessFixed) {
  std::string const drawn = probe("-u QEN_HASH_SEED");
  EXPECT_THAT(drawn, testing::MatchesRegex("[0-9a-f]{32} [0-9a-f]{8}\n"));
  EXPECT_NE(drawn, probe("-u QEN_HASH_SEED"));

  std::string const fixed = probe("QEN_HASH_SEED=2A");
  EXPECT_THAT(fixed, testing::StartsWith("0000000000000000000000000000002a "));
  EXPECT_EQ(fixed, probe("QEN_HASH_SEED=2a"));
  EXPECT_THAT(probe("QEN_HASH_SEED=10000000000000002a"),
              testing::StartsWith("0000000000000010000000000000002a "));
  // What is not a seed leaves the seed random.
  EXPECT_NE(probe("QEN_HASH_SEED=2x"), probe("QEN_HASH_SEED=2x"));
}

}  // namespace
}  // namespace Dot1x::Test
