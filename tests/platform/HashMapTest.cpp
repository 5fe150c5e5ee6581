// The map under every keyed collection: its bucket array follows the entries held, and a position,
// which is a key, keeps its meaning while the array grows and shrinks.

#include <Qen/core/HashMap.h>
#include <support/Editor.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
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

// Whether a sanitizer checks every access, which makes billions of calls take minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool accessesChecked = true;
#elif defined(__has_feature)
constexpr bool accessesChecked =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool accessesChecked = false;
#endif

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
  U32 const buckets = map.bucketCount();
  EXPECT_GE(buckets, size) << after;
  EXPECT_LE(buckets, std::max(4 * size, 1U)) << after << ", holding " << size;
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
  enum class Emptying { byClear, byRemovals, byDrops, byDestruction };
  for (Emptying const how :
       {Emptying::byClear, Emptying::byRemovals, Emptying::byDrops, Emptying::byDestruction}) {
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
      for (std::uint64_t from = 0; how == Emptying::byDrops && !map.empty();) {
        U32 const dropped = map.dropFrom(from, 7);
        EXPECT_TRUE(dropped > 0 && dropped <= 7) << dropped << ", holding " << map.size();
        expectBucketsFollowTheSize(map, "drops");
      }
      if (how != Emptying::byDestruction) {
        EXPECT_EQ(map.size(), 0U);
        EXPECT_EQ(map.bucketCount(), 1U);
      }
    }
    EXPECT_EQ(alive, 0);
  }
}

// Two maps exchange their nodes, and so their bucket arrays, whatever either is in the middle of.
// Each then holds and finds what the other held, and nothing else; a walk of either goes on from
// its place among the nodes held now; each goes on changing, and in the end lets go of every node.
TEST(HashMap, TwoMapsExchangeTheirNodesInAnyState) {
  struct State {
    char const* name;
    U32 first;  // the numbers of the keys, which differ between states
    U32 count;
    U32 removed;  // from the first on, after all are in
    bool resizing;
  };
  State const states[] = {
      {"empty", 0, 0, 0, false},
      {"one", 100, 1, 0, false},
      {"a few", 200, 5, 0, false},
      {"growing", 1000, 1025, 0, true},
      {"shrinking", 5000, 4096, 3100, true},
  };
  for (State const& one : states) {
    for (State const& other : states) {
      SCOPED_TRACE(Qen::concat(one.name, " with ", other.name));
      constexpr U32 apart = 10'000;  // between the keys of the one and of the other
      int alive = 0;
      auto const held = [](State const& state, U32 offset) {
        std::vector<U32> numbers;
        for (U32 number = state.first + state.removed; number < state.first + state.count;
             ++number) {
          numbers.push_back(number + offset);
        }
        return numbers;
      };
      auto const fill = [&alive](Map& map, State const& state, U32 offset) {
        for (U32 number = state.first; number < state.first + state.count; ++number) {
          insert(map, number + offset);
          map.find(Key{number + offset})->onDestruction = [&alive] { --alive; };
          ++alive;
        }
        for (U32 number = state.first; number < state.first + state.removed; ++number) {
          map.remove(Key{number + offset});
        }
      };
      auto const ranks = [](Map const& map) {
        std::vector<std::pair<U32, U32>> held;
        for (Qen::Ptr<Node> const& node : map) held.push_back(rank(node->key.number));
        return held;
      };
      {
        Map a;
        Map b;
        fill(a, one, 0);
        fill(b, other, apart);
        ASSERT_EQ(a.resizing(), one.resizing);
        auto const heldByA = ranks(a);
        auto const heldByB = ranks(b);
        Map::Iterator walker = a.begin();
        a.swap(b);
        EXPECT_EQ(ranks(a), heldByB);
        EXPECT_EQ(ranks(b), heldByA);
        for (auto const& [map, finds, lacks] : {std::tuple{&a, held(other, apart), held(one, 0)},
                                                std::tuple{&b, held(one, 0), held(other, apart)}}) {
          for (U32 const number : finds) EXPECT_TRUE(map->find(Key{number})) << number;
          for (U32 const number : lacks) EXPECT_FALSE(map->find(Key{number})) << number;
        }
        if (walker) {
          using Rank = std::pair<U32, U32>;
          Rank const from = rank(walker.node()->key.number);
          ++walker;
          auto const after = std::ranges::upper_bound(heldByB, from);
          EXPECT_EQ(walker ? rank(walker.node()->key.number) : Rank(),
                    after == heldByB.end() ? Rank() : *after);
        }
        // Both go on growing and shrinking from there.
        for (Map* map : {&a, &b}) {
          for (U32 number = 20'000; number < 22'000; ++number) {
            insert(*map, number);
            map->find(Key{number})->onDestruction = [&alive] { --alive; };
            ++alive;
          }
          for (U32 number = 20'000; number < 22'000; ++number) map->remove(Key{number});
          expectBucketsFollowTheSize(*map, "changes");
        }
        EXPECT_EQ(ranks(a), heldByB);
        EXPECT_EQ(ranks(b), heldByA);
      }
      EXPECT_EQ(alive, 0);
    }
  }
}

// Between two steps of a walker, its node leaves the map for another, and exactly as many changes
// pass as a 32-bit count holds, most of them exchanges that leave the map as it was. The walker
// goes on through what its own map holds after the node's place, as after any other change.
TEST(HashMap, AWalkerGoesOnInItsMapHoweverManyChangesPassBetweenSteps) {
  // The walker holds its node, so a wrong step is a fault of order alone, which the optimised
  // builds show in seconds.
  if (accessesChecked) GTEST_SKIP() << "2^32 changes take minutes with every access checked";
  using Rank = std::pair<U32, U32>;
  Map map;
  Map other;
  Map spare;
  for (U32 number = 0; number < 16; ++number) insert(map, number);
  for (U32 number = 100; number < 116; ++number) insert(other, number);
  Map::Iterator walker = map.begin();
  Qen::Ptr<Node> const left = map.remove(walker.node()->key);
  ASSERT_TRUE(left);
  other.insert(left);
  map.remove(Key{15});
  std::uint64_t changes = 2;
  for (; changes != std::uint64_t{1} << 32; changes += 2) {
    map.swap(spare);
    spare.swap(map);
  }
  std::vector<Rank> const held = [&map] {
    std::vector<Rank> ranks;
    for (Qen::Ptr<Node> const& node : map) ranks.push_back(rank(node->key.number));
    return ranks;
  }();
  std::vector<Rank> walked;
  for (++walker; walker; ++walker) walked.push_back(rank(walker.node()->key.number));
  EXPECT_EQ(walked, held);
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

// The map against a model, the sorted ranks of the keys held, while the bucket array is replaced
// a few buckets per change, growing and halving by turns. At every change of a resize: a whole walk
// gives the model in order, a look-up finds what the model holds and nothing else, a position, held
// or not, resumes where the model says, and an insertion of a key held changes nothing. A walk that
// takes one step per change from the start of a resize visits each entry that stays throughout
// once, in order.
TEST(HashMap, EveryStepOfAResizeKeepsTheOrderAndEveryPosition) {
  using Rank = std::pair<U32, U32>;
  constexpr U32 keys = 8000;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    Dice dice(seed);
    Map map;
    std::set<Rank> model;
    std::map<bool, int> stepsSeen;  // by whether the resize grows
    bool growing = false;

    Map::Iterator walker;
    std::optional<Rank> walked;
    std::set<Rank> unvisited;  // of those held when the walker started, and not removed since
    std::map<Rank, int> visits;

    auto const rankOf = [](Node const* node) { return node ? rank(node->key.number) : Rank(); };
    auto const expectAsTheModel = [&](char const* after) {
      std::vector<Rank> walk;
      for (Qen::Ptr<Node> const& node : map) walk.push_back(rank(node->key.number));
      ASSERT_TRUE(std::ranges::equal(walk, model)) << after << ", seed " << seed;
      for (int probe = 0; probe < 8; ++probe) {
        U32 const number = U32(dice.below(keys));
        Rank const at = rank(number);
        auto const lower = model.lower_bound(at);
        auto const upper = model.upper_bound(at);
        EXPECT_EQ(map.find(Key{number}) != nullptr, model.contains(at)) << number;
        EXPECT_EQ(rankOf(map.startAtHash(Key{number})), lower == model.end() ? Rank() : *lower);
        EXPECT_EQ(rankOf(map.findNextG(Key{number})), upper == model.end() ? Rank() : *upper);
      }
    };

    for (int round = 0; round < 6; ++round) {
      // Up to some thousands, then down to a few.
      U32 const goal = round % 2 == 0 ? 1000 + U32(dice.below(2000)) : U32(dice.below(8));
      while (round % 2 == 0 ? model.size() < goal : model.size() > goal) {
        bool const wasResizing = map.resizing();
        U32 const buckets = map.bucketCount();
        U32 const number = U32(dice.below(keys));
        Rank const at = rank(number);
        char const* change = "";
        if ((round % 2 == 0) != dice.oneIn(4)) {
          change = "an insertion";
          std::uint64_t const version = map.version();
          insert(map, number);
          if (!model.insert(at).second) {
            EXPECT_EQ(map.version(), version);
            EXPECT_EQ(map.bucketCount(), buckets);
          }
        } else {
          change = "a removal";
          // A held key, mostly.
          U32 const held = model.empty() || dice.oneIn(4)
                               ? number
                               : std::next(model.begin(), dice.below(model.size()))->second;
          map.remove(Key{held});
          model.erase(rank(held));
          unvisited.erase(rank(held));
        }
        if (!map.resizing()) continue;
        if (!wasResizing) {
          growing = map.bucketCount() > buckets;
          if (!walker) {
            walker = map.begin();
            walked.reset();
            unvisited = model;
            visits.clear();
          }
        }
        ++stepsSeen[growing];
        expectAsTheModel(change);
        if (walker) {
          Rank const here = rank(walker.node()->key.number);
          if (walked) {
            EXPECT_LT(*walked, here) << "seed " << seed;
          }
          walked = here;
          ++visits[here];
          unvisited.erase(here);
          ++walker;
          if (!walker) {
            EXPECT_TRUE(unvisited.empty()) << unvisited.size() << " missed, seed " << seed;
            for (auto const& [where, times] : visits) EXPECT_EQ(times, 1) << "seed " << seed;
          }
        }
      }
      expectAsTheModel("a round");
    }
    // Each direction took many changes.
    EXPECT_GT(stepsSeen[true], 100) << "seed " << seed;
    EXPECT_GT(stepsSeen[false], 100) << "seed " << seed;
  }
}

// An old array of many pieces goes back to the system a piece at a time while its buckets move
// out, and wholly by the end. At each change, look-ups find what is held and nothing else, a walk
// paused at each change resumes in order, and now and then a whole walk gives every entry held.
TEST(HashMap, AnOldArrayGoesBackInPiecesWhileItsBucketsMove) {
  constexpr U32 peak = 600'000;  // arrays of up to some megabytes, in pieces of one
  std::size_t const start = Map::mappedBytes();
  Dice dice(25);
  std::mt19937 shuffler(25);
  int fallsWhileResizing = 0;
  {
    Map map;
    std::vector<U32> held;
    std::optional<Key> paused;
    std::size_t bytes = Map::mappedBytes();
    U32 changes = 0;
    auto const changed = [&] {
      std::size_t const now = Map::mappedBytes();
      if (map.resizing() && now < bytes) ++fallsWhileResizing;
      bytes = now;
      if (held.empty()) return;
      for (int probe = 0; probe < 2; ++probe) {
        U32 const number = held[dice.below(held.size())];
        ASSERT_TRUE(map.find(Key{number})) << number;
      }
      ASSERT_FALSE(map.find(Key{peak + U32(dice.below(1000))}));
      Node* const next = paused ? map.findNextG(*paused) : map.first();
      if (paused && next) {
        ASSERT_LT(rank(paused->number), rank(next->key.number));
      }
      paused = next ? std::optional(next->key) : std::nullopt;
      if (++changes % 10'000 == 0) {
        ASSERT_EQ(static_cast<std::size_t>(std::distance(map.begin(), map.end())), held.size());
      }
    };
    for (U32 number = 0; number < peak; ++number) {
      insert(map, number);
      held.push_back(number);
      changed();
    }
    std::ranges::shuffle(held, shuffler);
    while (!held.empty()) {
      map.remove(Key{held.back()});
      held.pop_back();
      changed();
    }
  }
  EXPECT_GT(fallsWhileResizing, 10) << "an old array went back whole";
  EXPECT_EQ(Map::mappedBytes(), start);
}

}  // namespace
}  // namespace Dot1x::Test
