#pragma once

// The test program replaces `operator new`, so that a test can make one allocation fail.

#include <cstddef>

namespace Dot1x::Test {

/// While it lives, the `nth` allocation from now on this thread raises `std::bad_alloc`; the
/// others before it go on as usual, and those after it as `then` says. Not nested.
class FailingAllocation {
 public:
  enum class Then { succeed, fail };
  explicit FailingAllocation(std::size_t nth, Then then = Then::succeed);
  FailingAllocation(FailingAllocation const&) = delete;
  FailingAllocation& operator=(FailingAllocation const&) = delete;
  ~FailingAllocation();

  /// Whether the allocation has been made, and failed.
  bool failed() const;

  /// Whether allocations can be made to fail at all: not under ThreadSanitizer, whose runtime
  /// brings an `operator new` of its own.
  static bool available();
};

}  // namespace Dot1x::Test
