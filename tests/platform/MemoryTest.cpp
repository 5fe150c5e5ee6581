// The sources of memory that the platform chooses among, by size.

#include <Qen/core/Memory.h>

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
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
  for (Case const size :
       {Case{8, false}, Case{Memory::slabbedArrayBytes / 2, false},
        Case{Memory::slabbedArrayBytes, false}, Case{Memory::mappedArrayBytes / 2, false},
        Case{Memory::mappedArrayBytes, true}, Case{8 * Memory::arrayPieceBytes, true}}) {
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
