// The sources of memory that the platform chooses among, by size.

#include <Qen/core/Memory.h>
#include <Qen/core/Slabs.h>

#include <gmock/gmock.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace Dot1x::Test {
namespace {

namespace Memory = Qen::Memory;

// Small arrays come from the heap or slabs; large ones are mappings of their own, and the largest
// go back a piece at a time as a resize passes them, the rest at the end.
TEST(Memory, AnArrayComesFromTheSourceOfItsSize) {
  struct Case {
    std::size_t bytes;
    bool mapped;
  };
  std::size_t const kib = 1024;
  // Each edge of the table, and sizes between its powers of two.
  for (Case const size :
       {Case{0, false}, Case{8, false}, Case{Memory::slabbedArrayBytes / 2, false},
        Case{Memory::slabbedArrayBytes - 1, false}, Case{Memory::slabbedArrayBytes, false},
        Case{Memory::slabbedArrayBytes + 1, false}, Case{3 * kib, false}, Case{4 * kib + 8, false},
        Case{16 * kib - 1, false}, Case{Memory::mappedArrayBytes / 2, false},
        Case{16 * kib + 1, true}, Case{24 * kib, true}, Case{32 * kib - 1, true},
        Case{Memory::mappedArrayBytes, true}, Case{Memory::mappedArrayBytes + 1, true},
        Case{Memory::arrayPieceBytes + 1, true}, Case{8 * Memory::arrayPieceBytes, true},
        Case{8 * Memory::arrayPieceBytes + 24, true}}) {
    std::size_t const start = Memory::mappedBytes();
    std::vector<unsigned char*> arrays;
    // Several of each size, apart and whole.
    for (unsigned char mark = 1; mark <= 3; ++mark) {
      arrays.push_back(static_cast<unsigned char*>(Memory::arrayTaken(size.bytes)));
      ASSERT_NE(arrays.back(), nullptr);
      std::memset(arrays.back(), mark, size.bytes);
    }
    EXPECT_EQ(Memory::mappedBytes() - start, size.mapped ? 3 * size.bytes : 0) << size.bytes;
    for (unsigned char mark = 1; mark <= 3; ++mark) {
      unsigned char const* const array = arrays[mark - 1];
      EXPECT_EQ(std::count(array, array + size.bytes, mark), std::ptrdiff_t(size.bytes));
    }
    // Past three and a half pieces: three go.
    std::size_t const passed = 7 * Memory::arrayPieceBytes / 2;
    bool const inPieces = size.bytes > passed;
    for (unsigned char* const array : arrays) {
      if (inPieces) {
        std::size_t const before = Memory::mappedBytes();
        Memory::arrayPassed(array, size.bytes, 0, passed);
        EXPECT_EQ(before - Memory::mappedBytes(), 3 * Memory::arrayPieceBytes);
        // What lies past them is still the array's.
        std::memset(array + 3 * Memory::arrayPieceBytes, 2,
                    size.bytes - 3 * Memory::arrayPieceBytes);
      }
      Memory::arrayGiven(array, size.bytes, inPieces ? passed : 0);
    }
    EXPECT_EQ(Memory::mappedBytes(), start) << size.bytes;
  }
}

// Sizes that no memory holds are refused, and offsets past an array's end count as its end.
TEST(Memory, ArraysOfNoSizeOrEveryAddressAreRefused) {
  for (std::size_t const bytes :
       {SIZE_MAX, SIZE_MAX - 4095, SIZE_MAX / 2 + 1, std::size_t{1} << 62}) {
    EXPECT_EQ(Memory::arrayTaken(bytes), nullptr) << bytes;
  }
  std::size_t const start = Memory::mappedBytes();
  std::size_t const bytes = 3 * Memory::arrayPieceBytes;
  void* const array = Memory::arrayTaken(bytes);
  ASSERT_NE(array, nullptr);
  Memory::arrayPassed(array, bytes, 0, 10 * bytes);
  EXPECT_EQ(Memory::mappedBytes(), start);
  Memory::arrayGiven(array, bytes, 10 * bytes);
  EXPECT_EQ(Memory::mappedBytes(), start);
  // A slab is of one size only.
  EXPECT_EQ(Memory::slabTaken(2 * Memory::slabBytes), nullptr);
  EXPECT_EQ(Memory::slabTaken(Memory::slabBytes / 2), nullptr);
}

// Threads that take small tables' arrays at once take them from slabs of their own, so that they
// do not wait for each other at one guard; and each may give back what another took.
TEST(Memory, ThreadsTakeSlabbedArraysApart) {
  constexpr std::size_t threads = 4;
  std::vector<std::size_t> sizes;
  for (std::size_t bytes = Memory::slabbedArrayBytes; bytes < Memory::mappedArrayBytes; bytes *= 2)
    sizes.push_back(bytes);
  // An array of each size from each thread, all taken while every thread lives.
  std::vector<std::vector<void*>> arrays(threads, std::vector<void*>(sizes.size()));
  std::barrier taken(threads + 1);
  std::barrier compared(threads + 1);
  std::vector<std::thread> running;
  for (std::size_t thread = 0; thread != threads; ++thread) {
    running.emplace_back([&, thread] {
      for (std::size_t size = 0; size != sizes.size(); ++size) {
        arrays[thread][size] = Memory::arrayTaken(sizes[size]);
        std::memset(arrays[thread][size], int(thread), sizes[size]);
      }
      taken.arrive_and_wait();
      compared.arrive_and_wait();
      // The next thread's, as another's table is emptied here.
      for (std::size_t size = 0; size != sizes.size(); ++size)
        Memory::arrayGiven(arrays[(thread + 1) % threads][size], sizes[size]);
    });
  }
  taken.arrive_and_wait();
  // Under ThreadSanitizer these pools have one shard, and the threads share slabs.
  for (std::size_t size = 0; size != sizes.size() && !Memory::threadSanitizer; ++size) {
    std::vector<std::uintptr_t> slabs;
    for (std::vector<void*> const& mine : arrays) {
      slabs.push_back(reinterpret_cast<std::uintptr_t>(mine[size]) & ~(Memory::slabBytes - 1));
    }
    std::sort(slabs.begin(), slabs.end());
    EXPECT_EQ(std::adjacent_find(slabs.begin(), slabs.end()), slabs.end())
        << sizes[size] << " bytes";
  }
  compared.arrive_and_wait();
  for (std::thread& thread : running) thread.join();
}

// Slabs come from regions mapped a few megabytes at a time, which go back to the system once their
// slabs have: one empty region is kept, and no single free unmaps more than two.
TEST(Memory, SlabsComeFromFewMappings) {
  if (Memory::addressSanitizer) GTEST_SKIP() << "slabs come from the heap";
  std::size_t const perRegion = Memory::slabsPerRegion;
  std::size_t const regions = 8;
  std::size_t const calls = Memory::mappingCalls();
  std::vector<void*> slabs;
  for (std::size_t slab = 0; slab != regions * perRegion; ++slab) {
    slabs.push_back(Memory::slabTaken(Memory::slabBytes));
    ASSERT_NE(slabs.back(), nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(slabs.back()) % Memory::slabBytes, 0U);
    std::memset(slabs.back(), int(slab), Memory::slabBytes);
  }
  // Taken as other tests left the regions: at most one more than the slabs fill, each mostly in
  // one call, and the first in at most five as it is aligned.
  EXPECT_LE(Memory::mappingCalls() - calls, regions + 5);
  for (std::size_t slab = 0; slab != slabs.size(); ++slab) {
    auto const* const bytes = static_cast<unsigned char const*>(slabs[slab]);
    ASSERT_EQ(std::count(bytes, bytes + Memory::slabBytes, static_cast<unsigned char>(slab)),
              std::ptrdiff_t(Memory::slabBytes));
  }
  // All but one slab of each region go back, one at a time, and unmap nothing.
  std::size_t const full = Memory::regionBytes();
  std::vector<void*> lasts;
  for (std::size_t slab = 0; slab != slabs.size(); ++slab) {
    if (slab % perRegion == 0) {
      lasts.push_back(slabs[slab]);
    } else {
      Memory::slabGiven(slabs[slab], Memory::slabBytes);
    }
  }
  // Then the last of each, all in one free: two regions go, and later frees take the rest.
  std::size_t const before = Memory::mappingCalls();
  Memory::slabsGiven(lasts, Memory::slabBytes);
  EXPECT_LE(Memory::mappingCalls() - before, 2U);
  EXPECT_GE(Memory::regionBytes(), full - 2 * Memory::slabRegionBytes);
  for (int free = 0; free != int(regions); ++free) {
    Memory::slabGiven(Memory::slabTaken(Memory::slabBytes), Memory::slabBytes);
  }
  EXPECT_LE(Memory::regionBytes(), full - (regions - 1) * Memory::slabRegionBytes);
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// What goes wrong, in a process whose mappings have reached the system's limit while it held
// 64 MiB of blocks, once it gives them back.
std::string nearTheMapLimit() {
  constexpr std::size_t bytes = std::size_t{64} << 20;
  Qen::SlabPool pool(256);
  std::vector<void*> blocks(bytes / pool.blockSize());
  std::size_t const regions = Memory::regionBytes();
  std::size_t const resident = residentBytes();
  for (void*& block : blocks) std::memset(block = pool.allocate(), 1, pool.blockSize());
  // Pages apart, each readable or not in turn, so that no two merge.
  for (int page = 0;; ++page) {
    if (mmap(nullptr, 4096, page % 2 ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
        MAP_FAILED) {
      break;
    }
  }
  // Every other region first, so that most leave a hole in a mapping that the system merged.
  std::size_t const perRegion = Memory::slabRegionBytes / pool.blockSize();
  for (std::size_t const odd : {0, 1}) {
    for (std::size_t at = 0; at != blocks.size(); ++at) {
      if (at / perRegion % 2 == odd) pool.deallocate(blocks[at]);
    }
  }
  std::string wrong;
  // Those that the system would not unmap still count as held.
  if (Memory::regionBytes() < regions) wrong += "regions counted as gone twice; ";
  if (residentBytes() > resident + (std::size_t{8} << 20)) {
    wrong += std::to_string((residentBytes() - resident) >> 20) + " MiB more resident; ";
  }
  // Those kept serve again, with no call to the system: all but a block of each of their slabs.
  // One that did unmap may find no room to be mapped again while the process is at its limit.
  std::size_t const kept = (Memory::regionBytes() - regions) / Memory::slabRegionBytes;
  std::size_t const again = std::min(
      blocks.size(), kept * Memory::slabsPerRegion * (Memory::slabBytes / pool.blockSize() - 1));
  std::size_t const calls = Memory::mappingCalls();
  try {
    for (std::size_t at = 0; at != again; ++at) blocks[at] = pool.allocate();
  } catch (std::bad_alloc const&) {
    wrong += "kept regions refused; ";
  }
  if (Memory::mappingCalls() != calls) wrong += "kept regions left unused; ";
  return wrong;
}

// Near the process's limit of mappings the system refuses to unmap a region that would split
// another mapping: the region's pages go back all the same, it stays counted as held, and its
// slabs serve again.
TEST(Memory, NearTheMapLimitKeptRegionsGoBackAndServeAgain) {
  if (Memory::addressSanitizer || Memory::threadSanitizer) {
    GTEST_SKIP() << "a sanitizer maps memory of its own";
  }
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  pid_t const child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(30);
    std::string const wrong = nearTheMapLimit();
    _exit(write(pipe[1], wrong.data(), wrong.size()) == ssize_t(wrong.size()) ? 0 : 1);
  }
  close(pipe[1]);
  std::string wrong;
  char chunk[256];
  for (ssize_t read; (read = ::read(pipe[0], chunk, sizeof chunk)) > 0;) wrong.append(chunk, read);
  close(pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(wrong, "");
}

// A guard that another thread holds as the process forks is free in the child, and held again by
// nobody in the parent once that thread lets go.
TEST(Memory, AChildOfForkFindsEveryGuardFree) {
  auto& guard = *new Memory::Guard;
  std::atomic<bool> held{false};
  std::atomic<bool> forked{false};
  std::thread holder([&] {
    {
      std::scoped_lock const locked(guard);
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Alive through the fork, as a thread that the child does not have.
    while (!forked) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  pid_t const child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(5);
    guard.lock();
    guard.unlock();
    _exit(0);
  }
  forked = true;
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  holder.join();
  std::scoped_lock const again(guard);
}

}  // namespace
}  // namespace Dot1x::Test
