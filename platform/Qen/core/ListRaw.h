#pragma once

#include <Qen/core/Ptr.h>

#include <array>
#include <memory>

namespace Qen {

/// A singly linked list through `T::listLink_` that knows no more than its head, for items that are
/// seldom walked. It holds no references.
template <class T>
class ChainRaw {
 public:
  T* head() const { return head_; }
  static T* next(T const& item) { return item.listLink_; }

  void pushFront(T& item) { insertAt(head_, item); }
  /// Inserts the item at `link`, which is the head or an item's link.
  static void insertAt(T*& link, T& item) { item.listLink_ = std::exchange(link, &item); }

  /// Unlinks the item and says whether the chain held it; `previous` is then the item before it,
  /// or null.
  bool remove(T const& item, T*& previous) {
    previous = nullptr;
    T** link = &head_;
    for (; *link != &item; link = &previous->listLink_) {
      if (!*link) return false;
      previous = *link;
    }
    *link = std::exchange((*link)->listLink_, nullptr);
    return true;
  }
  /// Does nothing if the item is not in the chain.
  void remove(T const& item) {
    T* previous;
    remove(item, previous);
  }

 private:
  T* head_ = nullptr;
};

/// A singly linked list through `T::listLink_` that knows its tail, size and version. It holds no
/// references.
template <class T>
class ListRaw {
 public:
  T* head() const { return chain_.head(); }
  static T* next(T const& item) { return item.listLink_; }
  U32 size() const { return size_; }
  /// Advances with every insertion and removal.
  U32 version() const { return version_; }

  void pushFront(T& item) { insert(nullptr, item); }
  void pushBack(T& item) { insert(tail_, item); }

  /// Does nothing if the item is not in the list.
  void remove(T const& item) {
    T* previous;
    if (!chain_.remove(item, previous)) return;
    if (tail_ == &item) tail_ = previous;
    --size_;
    ++version_;
  }

 private:
  // After `after`, or first without it.
  void insert(T* after, T& item) {
    if (after) {
      ChainRaw<T>::insertAt(after->listLink_, item);
    } else {
      chain_.pushFront(item);
    }
    if (!item.listLink_) tail_ = &item;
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
