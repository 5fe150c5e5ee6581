#pragma once

#include <Qen/core/Ptr.h>

#include <array>
#include <memory>

namespace Qen {

/// What an item of a `ChainRaw` or a `ListRaw` holds: null in both while it is in no list.
template <class T>
struct ListLinks {
  T* next = nullptr;
  T* previous = nullptr;
};

/// Where a list finds an item's links: `T::listLinks_` unless it is told otherwise. An item may be
/// in several lists at once, one through each of its links.
template <class T>
struct ListLinksOf {
  static ListLinks<T>& of(T& item) { return item.listLinks_; }
  static ListLinks<T> const& of(T const& item) { return item.listLinks_; }
};

/// A doubly linked list through the items' `Links` that knows no more than its head, for items that
/// are seldom walked. It holds no references. Each operation takes constant time.
template <class T, class Links = ListLinksOf<T>>
class ChainRaw {
 public:
  T* head() const { return head_; }
  static T* next(T const& item) { return Links::of(item).next; }

  void pushFront(T& item) { insertAfter(nullptr, item); }
  /// Inserts the item after `previous`, an item of this chain, or first without one.
  void insertAfter(T* previous, T& item) {
    T* const next = std::exchange(previous ? Links::of(*previous).next : head_, &item);
    Links::of(item) = {next, previous};
    if (next) Links::of(*next).previous = &item;
  }

  /// Requires the item to be in this chain or in none. Unlinks it and says whether the chain held
  /// it.
  bool remove(T& item) {
    if (!Links::of(item).previous && head_ != &item) return false;
    auto const [next, previous] = std::exchange(Links::of(item), {});
    (previous ? Links::of(*previous).next : head_) = next;
    if (next) Links::of(*next).previous = previous;
    return true;
  }

 private:
  T* head_ = nullptr;
};

/// A doubly linked list through the items' `Links` that knows its tail, size and version. It holds
/// no references. Each operation takes constant time.
template <class T, class Links = ListLinksOf<T>>
class ListRaw {
 public:
  T* head() const { return chain_.head(); }
  static T* next(T const& item) { return ChainRaw<T, Links>::next(item); }
  U32 size() const { return size_; }
  /// Advances with every insertion and removal.
  U32 version() const { return version_; }

  void pushFront(T& item) { insertAfter(nullptr, item); }
  void pushBack(T& item) { insertAfter(tail_, item); }

  /// Requires the item to be in this list or in none; does nothing in the latter case.
  void remove(T& item) {
    T* const previous = Links::of(item).previous;
    if (!chain_.remove(item)) return;
    if (tail_ == &item) tail_ = previous;
    --size_;
    ++version_;
  }

 private:
  void insertAfter(T* previous, T& item) {
    chain_.insertAfter(previous, item);
    if (previous == tail_) tail_ = &item;
    ++size_;
    ++version_;
  }

  ChainRaw<T, Links> chain_;
  T* tail_ = nullptr;
  U32 size_ = 0;
  U32 version_ = 0;
};

/// The items that a list held when it was made, in order. It holds no references. Up to `inPlace`
/// items are kept inside, more in room on the heap.
template <class T>
class ListSnapshot {
 public:
  static constexpr U32 inPlace = 16;

  /// Frees room through the allocator that took it; of size 0, room lent by another owner.
  struct RoomFree {
    std::size_t size = 0;
    void operator()(T** items) const {
      if (size != 0) std::allocator<T*>().deallocate(items, size);
    }
  };
  using Room = std::unique_ptr<T*[], RoomFree>;

  /// Room for `size` items. It is taken as any object is, so the same allocation function is
  /// reached, and a caller's own replacement of it counts it.
  static Room roomFor(std::size_t size) {
    return Room(std::allocator<T*>().allocate(size), RoomFree{size});
  }

  /// `room` has space for the list's items, or is null if they fit inside.
  ListSnapshot(ListRaw<T> const& list, Room room) : large_(std::move(room)) {
    end_ = begin();
    for (T* item = list.head(); item; item = list.next(*item)) *end_++ = item;
  }
  ListSnapshot(ListSnapshot const&) = delete;
  ListSnapshot& operator=(ListSnapshot const&) = delete;

  T** begin() { return large_ ? large_.get() : small_.data(); }
  T** end() { return end_; }

 private:
  std::array<T*, inPlace> small_;
  Room large_;
  T** end_;
};

}  // namespace Qen
