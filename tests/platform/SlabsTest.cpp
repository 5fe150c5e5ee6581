// Blocks from slabs of their own: each is apart from every other, and the slabs go back to the
// system as their blocks do, whatever the order.

#include <Qen/core/Slabs.h>

#include <gmock/gmock.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Dot1x::Test {
namespace {

using Qen::SlabPool;

// Blocks taken and given back at random keep their contents, and the pool holds no more slabs
// than its blocks fill, and one spare.
TEST(Slabs, BlocksKeepApartAndTheSlabsFollowThem) {
  constexpr std::size_t blockSize = 40;
  SlabPool pool(blockSize);
  std::vector<std::pair<unsigned char*, unsigned char>> taken;
  std::mt19937 random(7);
  std::size_t const perSlab = SlabPool::slabSize / 48;
  for (int step = 0; step < 200'000; ++step) {
    // Rises to some 20,000 blocks and falls back to none.
    bool const take = taken.empty() || random() % 100 < (step < 100'000 ? 55U : 40U);
    if (take) {
      auto* const block = static_cast<unsigned char*>(pool.allocate());
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0U);
      auto const mark = static_cast<unsigned char>(random());
      std::memset(block, mark, blockSize);
      taken.emplace_back(block, mark);
    } else {
      std::size_t const at = random() % taken.size();
      auto const [block, mark] = taken[at];
      for (std::size_t i = 0; i < blockSize; ++i) ASSERT_EQ(block[i], mark) << "overwritten";
      pool.deallocate(block);
      taken[at] = taken.back();
      taken.pop_back();
    }
    if (step % 1000 == 0) {
      // Blocks given back at random leave slabs partly used: bounded by the blocks held.
      EXPECT_LE(pool.heldBytes(), (taken.size() + 1) * SlabPool::slabSize);
    }
  }
  for (auto const& [block, mark] : taken) pool.deallocate(block);
  taken.clear();
  EXPECT_LE(pool.heldBytes(), SlabPool::slabSize) << "only the spare is kept";

  // Taken in order and given back in order, the slabs go as they empty.
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < 10 * perSlab; ++i) blocks.push_back(pool.allocate());
  EXPECT_LE(pool.heldBytes(), 11 * SlabPool::slabSize);
  for (std::size_t i = 0; i < 5 * perSlab; ++i) pool.deallocate(blocks[i]);
  EXPECT_LE(pool.heldBytes(), 7 * SlabPool::slabSize);
  for (std::size_t i = 5 * perSlab; i < blocks.size(); ++i) pool.deallocate(blocks[i]);
  EXPECT_LE(pool.heldBytes(), SlabPool::slabSize);
}

// Threads share a pool, and may give back what another took.
TEST(Slabs, ThreadsTakeAndGiveBackTogether) {
  SlabPool pool(24);
  std::vector<std::vector<void*>> taken(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < taken.size(); ++t) {
    threads.emplace_back([&pool, &mine = taken[t]] {
      for (int i = 0; i < 20'000; ++i) {
        mine.push_back(pool.allocate());
        if (i % 3 == 0) {
          pool.deallocate(mine.back());
          mine.pop_back();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  threads.clear();
  // Each gives back another's blocks.
  for (std::size_t t = 0; t < taken.size(); ++t) {
    threads.emplace_back([&pool, &theirs = taken[(t + 1) % taken.size()]] {
      for (void* const block : theirs) pool.deallocate(block);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(pool.heldBytes(), SlabPool::slabSize);
}

template <std::size_t size>
struct Object : Qen::SlabAllocated {
  alignas(size % 16 == 0 ? 16 : 8) unsigned char bytes[size];
};

// Objects of a class that takes its memory from the shared pools: each size has its own, aligned
// as the objects need, and the largest come from the heap, outside the count of blocks taken.
TEST(Slabs, EachSizeSharesAPoolOfItsOwn) {
  EXPECT_EQ(&SlabPool::ofSize(49), &SlabPool::ofSize(56));
  EXPECT_NE(&SlabPool::ofSize(56), &SlabPool::ofSize(57));
  EXPECT_EQ(SlabPool::ofSize(49).blockSize(), 56U);
  EXPECT_THROW(SlabPool::ofSize(SlabPool::largestShared + 1), std::length_error);

  std::size_t const before = SlabPool::takenBytes();
  std::vector<std::unique_ptr<Object<56>>> narrow;
  std::vector<std::unique_ptr<Object<64>>> wide;
  std::vector<std::unique_ptr<Object<SlabPool::largestShared + 8>>> large;
  for (int i = 0; i < 3000; ++i) {
    narrow.push_back(std::make_unique<Object<56>>());
    wide.push_back(std::make_unique<Object<64>>());
    large.push_back(std::make_unique<Object<SlabPool::largestShared + 8>>());
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(wide.back().get()) % 16, 0U);
  }
  EXPECT_EQ(SlabPool::takenBytes() - before, 3000U * (56 + 64));
  narrow.clear();
  wide.clear();
  large.clear();
  EXPECT_EQ(SlabPool::takenBytes(), before);
}

// A class aligned beyond what a slab's block gives gets its alignment, from the heap.
TEST(Slabs, OverAlignedObjectsAreAligned) {
  struct alignas(64) Wide : Qen::SlabAllocated {
    unsigned char bytes[64];
  };
  struct alignas(128) Wider : Qen::SlabAllocated {
    unsigned char bytes[8];
  };
  std::vector<std::unique_ptr<Wide>> wide;
  std::vector<std::unique_ptr<Wider>> wider;
  for (int i = 0; i < 200; ++i) {
    wide.push_back(std::make_unique<Wide>());
    wider.push_back(std::make_unique<Wider>());
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(wide.back().get()) % 64, 0U);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(wider.back().get()) % 128, 0U);
  }
}

// The blocks that a thread keeps for itself go back to their pool when it ends, and the pool's
// slabs with them.
TEST(Slabs, AThreadGivesBackWhatItKeptAsItEnds) {
  // A size that no other test takes.
  using Odd = Object<SlabPool::largestShared - 8>;
  SlabPool const& pool = SlabPool::ofSize(sizeof(Odd));
  std::size_t const before = SlabPool::takenBytes();
  std::unique_ptr<Odd> late;
  std::thread([&late] {
    std::vector<std::unique_ptr<Odd>> objects;
    for (int i = 0; i < 5000; ++i) objects.push_back(std::make_unique<Odd>());
    objects.clear();
    late = std::make_unique<Odd>();
  }).join();
  EXPECT_EQ(SlabPool::takenBytes() - before, pool.blockSize());
  EXPECT_LE(pool.heldBytes(), (1 + SlabPool::sharedSpares) * SlabPool::slabSize)
      << "the late block's slab, and the spares";
  // Kept free by this thread, if it keeps blocks.
  late.reset();
  EXPECT_EQ(SlabPool::takenBytes(), before);
}

// Blocks that one thread took and another gave back are counted as taken until they go back,
// whichever of the two threads has ended, wherever the blocks come from.
TEST(Slabs, BlocksGivenBackOnAnotherThreadAreCountedUntilThen) {
  using Block = Object<72>;
  constexpr std::size_t count = 1000;
  std::size_t const before = SlabPool::takenBytes();
  std::size_t const each = SlabPool::ofSize(sizeof(Block)).blockSize();
  std::vector<std::unique_ptr<Block>> handed;
  std::thread([&handed] {
    for (std::size_t made = 0; made != count; ++made) handed.push_back(std::make_unique<Block>());
  }).join();
  EXPECT_EQ(SlabPool::takenBytes() - before, count * each) << "the taker has ended";
  std::size_t whileGiving = 0;
  std::thread([&] {
    handed.resize(count / 2);
    whileGiving = SlabPool::takenBytes() - before;
  }).join();
  EXPECT_EQ(whileGiving, count / 2 * each) << "the giver lives";
  EXPECT_EQ(SlabPool::takenBytes() - before, count / 2 * each) << "the giver has ended";
  handed.clear();
  EXPECT_EQ(SlabPool::takenBytes(), before);
}

// Under AddressSanitizer a block that went back to a pool of its own is poisoned: reading it is
// reported.
TEST(SlabsDeathTest, AUseAfterFreeIsReported) {
  if (!Qen::Memory::addressSanitizer) GTEST_SKIP() << "only AddressSanitizer sees it";
  EXPECT_DEATH(
      {
        SlabPool pool(40);
        auto* const block = static_cast<unsigned char*>(pool.allocate());
        block[0] = 1;
        pool.deallocate(block);
        std::printf("%d\n", static_cast<int>(*static_cast<unsigned char volatile*>(block)));
      },
      "use-after-poison");
}

// Under AddressSanitizer a block of the shared pools that went back waits before it is taken
// again, as the sanitizer's heap makes its own wait: a use of it is reported however many blocks
// of its size were taken since, and so is a block given back twice.
TEST(SlabsDeathTest, ASharedBlockMisusedIsReported) {
  if (!Qen::Memory::addressSanitizer) GTEST_SKIP() << "only AddressSanitizer sees it";
  EXPECT_DEATH(
      {
        auto* const object = new Object<40>();
        delete object;
        std::vector<std::unique_ptr<Object<40>>> later;
        for (int i = 0; i < 10'000; ++i) later.push_back(std::make_unique<Object<40>>());
        std::printf("%d\n", static_cast<int>(*static_cast<unsigned char volatile*>(object->bytes)));
      },
      "heap-use-after-free");
  EXPECT_DEATH(
      {
        auto* const object = new Object<40>();
        auto* volatile again = object;
        delete object;
        delete again;
      },
      "double-free");
}

// In the checked builds a block given back twice ends the process with a report, whether it was
// kept by the thread, went back to its slab meanwhile, or came from a pool of its own. Under
// AddressSanitizer the shared pools' blocks come from the heap, whose own report the test above
// reads.
TEST(SlabsDeathTest, ABlockGivenBackTwiceIsReported) {
#ifdef NDEBUG
  GTEST_SKIP() << "only the checked builds see it";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char const* const report = "given back twice";
  EXPECT_DEATH(
      {
        SlabPool pool(40);
        void* const block = pool.allocate();
        pool.deallocate(block);
        pool.deallocate(block);
      },
      report);
  if (Qen::Memory::addressSanitizer) return;
  EXPECT_DEATH(
      {
        auto* const object = new Object<40>();
        auto* volatile again = object;
        delete object;
        delete again;
      },
      report);
  EXPECT_DEATH(
      {
        auto* const object = new Object<40>();
        auto* volatile again = object;
        // Given back on a thread that then ends, and so hands it back to its slab.
        std::thread([object] { delete object; }).join();
        delete again;
      },
      report);
}

// While it lives, the process can map no more memory.
class NoMoreMappings {
 public:
  NoMoreMappings() {
    getrlimit(RLIMIT_AS, &before_);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    rlimit const now{pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), before_.rlim_max};
    setrlimit(RLIMIT_AS, &now);
  }
  NoMoreMappings(NoMoreMappings const&) = delete;
  NoMoreMappings& operator=(NoMoreMappings const&) = delete;
  ~NoMoreMappings() { setrlimit(RLIMIT_AS, &before_); }

 private:
  rlimit before_{};
};

// A slab that the system refuses raises `std::bad_alloc`, and counts no block as taken.
TEST(Slabs, ARefusedSlabCountsNoBlock) {
  if (Qen::Memory::addressSanitizer || Qen::Memory::threadSanitizer) {
    GTEST_SKIP() << "a sanitizer maps memory of its own";
  }
  SlabPool& pool = SlabPool::ofSize(SlabPool::largestShared);
  std::size_t const before = SlabPool::takenBytes();
  std::vector<void*> blocks;
  // Enough that one of them needs a new region, whatever room those mapped now have.
  std::size_t const most =
      (Qen::Memory::regionBytes() + Qen::Memory::slabRegionBytes) / pool.blockSize() + 1;
  blocks.reserve(most);
  bool refused = false;
  {
    NoMoreMappings const limited;
    try {
      while (blocks.size() != most) blocks.push_back(pool.allocate());
    } catch (std::bad_alloc const&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(SlabPool::takenBytes() - before, blocks.size() * pool.blockSize());
  for (void* const block : blocks) pool.deallocate(block);
  EXPECT_EQ(SlabPool::takenBytes(), before);
  // And the pool goes on once the system gives again.
  void* const block = pool.allocate();
  EXPECT_EQ(SlabPool::takenBytes() - before, pool.blockSize());
  pool.deallocate(block);
}

}  // namespace
}  // namespace Dot1x::Test
