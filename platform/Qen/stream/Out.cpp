#include <Qen/stream/Out.h>

#include <algorithm>
#include <limits>

namespace Qen::NboAttrLog {
namespace {

std::unique_ptr<std::byte[]> allocate(std::size_t size) {
  return std::make_unique_for_overwrite<std::byte[]>(size);
}

}  // namespace

Out::Out(std::size_t bufferSize, String8 peerName)
    : capacity_(std::max(bufferSize, minBufferSize)),
      nominalSize_(capacity_),
      peerName_(std::move(peerName)) {
  buffer_ = allocate(capacity_);
}

std::span<std::byte const> Out::pending() {
  outgrown_.reset();
  return {buffer_.get() + begin_, pendingSize()};
}

void Out::taken(std::size_t count) {
  if (count > pendingSize()) throwRangeException("more output taken than was pending");
  begin_ += count;
  outgrown_.reset();

  // Moving no more than a quarter of what has been taken since the last move keeps the cost per
  // byte taken under a quarter of a byte's copy. Until then the room is what lies past the end.
  constexpr std::size_t takenPerMoved = 4;
  std::size_t const left = pendingSize();
  if (left * takenPerMoved > begin_) return;
  if (capacity_ > nominalSize_ && left <= nominalSize_) {
    auto smaller = allocate(nominalSize_);
    std::memcpy(smaller.get(), buffer_.get() + begin_, left);
    buffer_ = std::move(smaller);
    capacity_ = nominalSize_;
  } else {
    std::memmove(buffer_.get(), buffer_.get() + begin_, left);
  }
  begin_ = 0;
  end_ = left;
}

void Out::reallocate(std::size_t extra) {
  // No record is longer than the buffer, so this keeps every length within its 32 bits.
  if (end_ + extra > std::numeric_limits<U32>::max()) throwRangeException("value too long to send");
  std::size_t const capacity = end_ + extra + minBufferSize;
  auto larger = allocate(capacity);
  std::memcpy(larger.get() + begin_, buffer_.get() + begin_, pendingSize());
  std::swap(buffer_, larger);
  capacity_ = capacity;
  if (!outgrown_) outgrown_ = std::move(larger);
}

}  // namespace Qen::NboAttrLog
