#include <Qen/replication/Flow.h>

namespace Qen::NboAttrLog {

bool PartialText::start(String8 key) {
  clear();
  std::size_t const charge = key.empty() ? 0 : TextBudget::heapOf(key.heapSize());
  if (!budget_.admits(charge, false)) return false;
  key_ = std::move(key);
  chargedIs(charge);
  return true;
}

bool PartialText::append(std::string_view piece) {
  std::size_t const size = bytes_.size() + piece.size();
  if (size > bytes_.capacity()) {
    // Beyond what this text holds already, the budget's room is all that it may take.
    std::size_t const held = bytes_.capacity() == 0 ? 0 : TextBudget::heapOf(bytes_.capacity());
    std::size_t const others = charged_ - held;
    std::size_t const room = budget_.room() + held;
    if (TextBudget::heapOf(size) > room) return false;
    // The most bytes that the room holds, with the allocator's bookkeeping.
    std::size_t const most = (room & ~std::size_t{15}) - 8;
    // Growing by a quarter keeps the copying linear, and a text of many short pieces within 1.25
    // times its size.
    bytes_.reserve(std::min(std::max(size, bytes_.capacity() + bytes_.capacity() / 4), most));
    chargedIs(others + TextBudget::heapOf(bytes_.capacity()));
  }
  bytes_.insert(bytes_.end(), piece.begin(), piece.end());
  return true;
}

void PartialText::clear() {
  chargedIs(0);
  key_ = {};
  std::vector<char>().swap(bytes_);
}

}  // namespace Qen::NboAttrLog
