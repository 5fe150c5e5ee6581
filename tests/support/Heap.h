#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOT1X_TEST_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define DOT1X_TEST_ASAN 1
#endif

#ifdef DOT1X_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace Dot1x::Test {

/// The bytes that the process has allocated and not freed.
inline std::size_t heapInUse() {
#ifdef DOT1X_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 const heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
#endif
}

}  // namespace Dot1x::Test
