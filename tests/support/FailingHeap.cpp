/*
 * Arms a per-thread countdown that the replaced `operator new` checks, so a FailingAllocation must
 * be destroyed on the thread that made it.
 */
#include <support/FailingHeap.h>

#include <cstdlib>
#include <new>

namespace {

// How many allocations are left until the one that fails; 0 when none is to.
constinit thread_local std::size_t untilFailure = 0;
constinit thread_local bool hasFailed = false;
constinit thread_local bool failingOn = false;

}  // namespace

#ifndef DOT1X_HEAP_OF_THE_SANITIZER
void* operator new(std::size_t size) {
  // From 3, two calls pass and the third reaches 0 and throws; an idle 0 is not decremented, so it
  // cannot wrap.
  if (untilFailure != 0 && --untilFailure == 0) {
    hasFailed = true;
    // Rearms the spent count, so that the next call fails too.
    if (failingOn) untilFailure = 1;
    throw std::bad_alloc();
  }
  // `malloc(0)` may return null, which would pass for exhaustion here.
  if (void* const memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#endif

namespace Dot1x::Test {

FailingAllocation::FailingAllocation(std::size_t nth, Then then) {
  untilFailure = nth;
  hasFailed = false;
  failingOn = then == Then::fail;
}

FailingAllocation::~FailingAllocation() {
  // Stops a countdown still running because fewer than `nth` allocations were made.
  untilFailure = 0;
  failingOn = false;
}

bool FailingAllocation::failed() const { return hasFailed; }

bool FailingAllocation::available() {
#ifdef DOT1X_HEAP_OF_THE_SANITIZER
  return false;
#else
  return true;
#endif
}

}  // namespace Dot1x::Test
