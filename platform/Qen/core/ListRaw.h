#pragma once

#include <Qen/core/Ptr.h>

#include <array>
#include <memory>

namespace Qen {

/// What an item of a `ChainRaw` or a `ListRaw` holds, as `T::listLinks_`: null in both while it is
/// in no list.
template <class T>
struct ListLinks {
  T* next = nullptr;
  T* previous = nullptr;
};

/// A doubly linked list through `T::listLinks_` that knows no more than its head, for items that
/// are seldom walked. It holds no references. Each operation takes constant time.
template <class T>
class ChainRaw {
 public:
  T* head() const { return head_; }
  static T* next(T const& item) { return item.listLinks_.next; }

  void pushFront(T& item) { insertAfter(nullptr, item); }
  /// Inserts the item after `previous`, an item of this chain, or first without one.
  void insertAfter(T* previous, T& item) {
    T* const next = std::exchange(previous ? previous->listLinks_.next : head_, &item);
    item.listLinks_ = {next, previous};
    if (next) next->listLinks_.previous = &item;
  }

  /// Requires the item to be in this chain or in none. Unlinks it and says whether the chain held
  /// it.
  bool remove(T& item) {
    if (!item.listLinks_.previous && head_ != &item) return false;
    auto const [next, previous] = std::exchange(item.listLinks_, {});
    (previous ? previous->listLinks_.next : head_) = next;
    if (next) next->listLinks_.previous = previous;
    return true;
  }

 private:
  T* head_ = nullptr;
};

/// A doubly linked list through `T::listLinks_` that knows its tail, size and version. It holds no
/// references. Each operation takes constant time.
template <class T>
class ListRaw {
 public:
  T* head() const { return chain_.head(); }
  static T* next(T const& item) { return ChainRaw<T>::next(item); }
  U32 size() const { return size_; }
  /// Advances with every insertion and removal.
  U32 version() const { return version_; }

  void pushFront(T& item) { insertAfter(nullptr, item); }
  void pushBack(T& item) { insertAfter(tail_, item); }

  /// Requires the item to be in this list or in none; does nothing in the latter case.
  void remove(T& item) {
    T* const previous = item.listLinks_.previous;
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

  ChainRaw<T> chain_;
  T* tail_ = nullptr;
  U32 size_ = 0;
  U32 version_ = 0;
};

/// The items that a list held when it was made, in order. It holds no references. Up to 16 items
/// are kept inside, more on the heap.
template <class T>
class ListSnapshot {
 public:
  explicit ListSnapshot(ListRaw<T> const& list) {
    if (list.size() > small_.size()) large_ = std::make_unique<T*[]>(list.size());
    end_ = begin();
    for (T* item = list.head(); item; item = list.next(*item)) *end_++ = item;
  }
  ListSnapshot(ListSnapshot const&) = delete;
  ListSnapshot& operator=(ListSnapshot const&) = delete;

  T** begin() { return large_ ? large_.get() : small_.data(); }
  T** end() { return end_; }

 private:
  std::array<T*, 16> small_;
  std::unique_ptr<T*[]> large_;
  T** end_;
};

}  // namespace Qen
