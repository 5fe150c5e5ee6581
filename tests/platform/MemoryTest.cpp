// The sources of memory that the platform chooses among, by size.

#include <Qen/core/Memory.h>

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace Dot1x::Test {
namespace {

namespace Memory = Qen::Memory;

// Small arrays come from the heap; large ones are mappings of their own, and the largest go back
// a piece at a time as a resize passes them, the rest at the end.
TEST(Memory, AnArrayComesFromTheSourceOfItsSize) {
  struct Case {
    std::size_t bytes;
    bool mapped;
  };
  for (Case const size :
       {Case{8, false}, Case{4096, false}, Case{Memory::mappedArrayBytes / 2, false},
        Case{Memory::mappedArrayBytes, true}, Case{8 * Memory::arrayPieceBytes, true}}) {
    std::size_t const start = Memory::mappedBytes();
    auto* const array = static_cast<unsigned char*>(Memory::arrayTaken(size.bytes));
    ASSERT_NE(array, nullptr);
    std::memset(array, 1, size.bytes);
    EXPECT_EQ(Memory::mappedBytes() - start, size.mapped ? size.bytes : 0) << size.bytes;
    // Past three and a half pieces: three go.
    std::size_t const passed = 7 * Memory::arrayPieceBytes / 2;
    if (size.bytes > passed) {
      Memory::arrayPassed(array, size.bytes, 0, passed);
      EXPECT_EQ(Memory::mappedBytes() - start, size.bytes - 3 * Memory::arrayPieceBytes);
      // What lies past them is still the array's.
      std::memset(array + 3 * Memory::arrayPieceBytes, 2, size.bytes - 3 * Memory::arrayPieceBytes);
    }
    Memory::arrayGiven(array, size.bytes, size.bytes > passed ? passed : 0);
    EXPECT_EQ(Memory::mappedBytes(), start) << size.bytes;
  }
}

// A guard that another thread holds as the process forks is free in the child, and held again by
// nobody in the parent once that thread lets go.
TEST(Memory, AChildOfForkFindsEveryGuardFree) {
  auto& guard = *new Memory::Guard;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    std::scoped_lock const locked(guard);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  holder.join();
  std::scoped_lock const again(guard);
}

}  // namespace
}  // namespace Dot1x::Test
