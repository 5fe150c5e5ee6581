// The map under every keyed collection: its bucket array follows the entries held, and a position,
// which is a key, keeps its meaning while the array grows and shrinks.

#include <Qen/core/HashMap.h>
#include <support/Editor.h>

#include <gmock/gmock.h>

#include <map>
#include <set>

namespace Dot1x::Test {
namespace {

using Qen::U32;

/// Two numbers share each hash, so that the key decides their order.
struct Key {
  U32 number = 0;

  U32 hash() const { return (number / 2) * 0x9e3779b9U; }
  bool operator==(Key const&) const = default;
  bool operator<(Key const& other) const { return number < other.number; }
};

struct Node final : Qen::HashNode {
  using QenElement = Qen::Ptr<Node>;
  explicit Node(U32 number) : key{number} {}
  Node(Node const&) = delete;
  Node& operator=(Node const&) = delete;
  ~Node() override {
    if (onDestruction) onDestruction();
  }
  Key const& qenKey() const { return key; }

  Key key;
  std::function<void()> onDestruction;
};

using Map = Qen::HashMap<Node, Key, Node>;

U32 reversed(U32 bits) {
  U32 result = 0;
  for (int bit = 0; bit < 32; ++bit) result |= ((bits >> bit) & 1U) << (31 - bit);
  return result;
}

/// The order of every walk: bit-reversed hash, then key.
std::pair<U32, U32> rank(U32 number) { return {reversed(Key{number}.hash()), number}; }

void insert(Map& map, U32 number) {
  map.findOrInsert(Key{number}, [number] { return Qen::make<Node>(number); });
}

void expectBucketsFollowTheSize(Map const& map, char const* after) {
  U32 const size = map.size();
  EXPECT_GE(map.bucketCount(), size) << after;
  EXPECT_LE(map.bucketCount(), std::max(4 * size, 1U)) << after << ", holding " << size;
}

// However the entries go, the array comes back down to their number, and a walk over the few
// left reaches them all.
TEST(HashMap, TheBucketArrayShrinksAsEntriesGo) {
  constexpr U32 peak = 50'000;
  struct Case {
    char const* name;
    std::function<void(Map&, U32 keep)> removeAllBut;
  };
  Case const cases[] = {
      {"removals by key",
       [](Map& map, U32 keep) {
         for (U32 number = keep; number < peak; ++number) map.remove(Key{number});
       }},
      {"removals in a walk",
       [](Map& map, U32 keep) {
         for (auto it = map.begin(); it; ++it) {
           if (it.node()->key.number >= keep) map.remove(it.node()->key);
         }
       }},
  };
  for (Case const& test : cases) {
    for (U32 const keep : {0U, 1U, 3U, 1000U}) {
      Map map;
      for (U32 number = 0; number < peak; ++number) insert(map, number);
      expectBucketsFollowTheSize(map, "inserts");
      test.removeAllBut(map, keep);
      expectBucketsFollowTheSize(map, test.name);
      std::set<U32> seen;
      for (Qen::Ptr<Node> const& node : map) seen.insert(node->key.number);
      EXPECT_EQ(seen.size(), keep) << test.name;
      EXPECT_TRUE(seen.empty() || *seen.rbegin() == keep - 1) << test.name;
    }
  }
}

// Nodes that remove others as they go, nested, while the map empties and shrinks under them.
TEST(HashMap, NodesThatRemoveOthersAsTheyGoLeaveNoneBehind) {
  constexpr U32 count = 20'000;
  constexpr U32 chain = 100;
  enum class Emptying { byClear, byRemovals, byDestruction };
  for (Emptying const how : {Emptying::byClear, Emptying::byRemovals, Emptying::byDestruction}) {
    int alive = 0;
    {
      Map map;
      for (U32 number = 0; number < count; ++number) {
        insert(map, number);
        ++alive;
        // Each takes the next one of its chain with it, and that one the next.
        map.find(Key{number})->onDestruction = [&map, &alive, number] {
          --alive;
          if ((number + 1) % chain != 0) map.remove(Key{number + 1});
        };
      }
      if (how == Emptying::byClear) map.clear();
      for (U32 number = 0; how == Emptying::byRemovals && number < count; number += chain) {
        map.remove(Key{number});
        expectBucketsFollowTheSize(map, "removals");
      }
      if (how != Emptying::byDestruction) {
        EXPECT_EQ(map.size(), 0U);
        EXPECT_EQ(map.bucketCount(), 1U);
      }
    }
    EXPECT_EQ(alive, 0);
  }
}

// A sweep that pauses keeps only the key that it sent last, and resumes after it. Meanwhile the
// table empties to a few entries and fills again, many times over; the sweep still reaches each
// entry that stays throughout exactly once, and in hash order.
TEST(HashMap, APausedSweepResumesInPlaceAcrossShrinkingAndGrowth) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    Dice dice(seed);
    Map map;
    std::set<U32> present;
    std::set<U32> throughout;
    U32 next = 0;
    auto const add = [&](U32 count) {
      for (; count != 0; --count, ++next) {
        insert(map, next);
        present.insert(next);
      }
    };
    add(1000 + U32(dice.ofAnyScale(12)));
    throughout = present;

    std::map<U32, int> seen;
    std::optional<Key> saved;
    U32 fewestBuckets = map.bucketCount();
    U32 mostBuckets = fewestBuckets;
    while (Node* node = saved ? map.findNextG(*saved) : map.first()) {
      // A few entries at a time, then the pause.
      for (std::size_t step = dice.below(8); node && step != 0; --step) {
        if (saved) {
          ASSERT_LT(rank(saved->number), rank(node->key.number)) << "seed " << seed;
        }
        ++seen[node->key.number];
        saved = node->key;
        node = map.next(*node);
      }
      // The entries go all but a few, the one saved among them sometimes, or many come.
      if (dice.oneIn(2)) {
        std::size_t const keep = dice.below(4);
        while (present.size() > keep) {
          auto victim = present.begin();
          std::advance(victim, dice.below(present.size()));
          map.remove(Key{*victim});
          throughout.erase(*victim);
          present.erase(victim);
        }
      } else {
        add(U32(dice.ofAnyScale(12)));
      }
      fewestBuckets = std::min(fewestBuckets, map.bucketCount());
      mostBuckets = std::max(mostBuckets, map.bucketCount());
      expectBucketsFollowTheSize(map, "a pause");
    }

    for (U32 const number : throughout) EXPECT_EQ(seen[number], 1) << number << ", seed " << seed;
    for (auto const& [number, times] : seen) EXPECT_EQ(times, 1) << number << ", seed " << seed;
    EXPECT_LE(fewestBuckets * 64, mostBuckets) << "the table hardly resized, seed " << seed;
  }
}

}  // namespace
}  // namespace Dot1x::Test
