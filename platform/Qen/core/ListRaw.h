#pragma once

#include <Qen/core/Ptr.h>

#include <array>
#include <memory>

namespace Qen {

/// A singly linked list through `T::listLink_`. It holds no references.
template <class T>
class ListRaw {
 public:
  T* head() const { return head_; }
  static T* next(T const& item) { return item.listLink_; }
  U32 size() const { return size_; }
  /// Advances with every insertion and removal.
  U32 version() const { return version_; }

  void pushFront(T& item) { insert(head_, item); }
  void pushBack(T& item) { insert(tail_ ? tail_->listLink_ : head_, item); }

  /// Does nothing if the item is not in the list.
  void remove(T const& item) {
    T* previous = nullptr;
    T** link = &head_;
    for (; *link != &item; link = &previous->listLink_) {
      if (!*link) return;
      previous = *link;
    }
    *link = std::exchange((*link)->listLink_, nullptr);
    if (tail_ == &item) tail_ = previous;
    --size_;
    ++version_;
  }

 private:
  void insert(T*& link, T& item) {
    item.listLink_ = std::exchange(link, &item);
    if (!item.listLink_) tail_ = &item;
    ++size_;
    ++version_;
  }

  T* head_ = nullptr;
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
