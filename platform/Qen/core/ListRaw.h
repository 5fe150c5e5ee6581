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

/// Walks the items that a list held when the walk began, and keeps each alive until it is passed.
/// An item after the first that nothing else holds any more is skipped.
template <class T>
class SnapshotIterator {
 public:
  explicit SnapshotIterator(ListRaw<T> const& list) {
    if (list.size() > small_.size()) large_ = std::make_unique<T*[]>(list.size());
    current_ = end_ = large_ ? large_.get() : small_.data();
    for (T* item = list.head(); item; item = list.next(*item)) {
      item->referencesInc();
      *end_++ = item;
    }
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;
  ~SnapshotIterator() {
    while (*this) (*current_++)->referencesDec();
  }

  explicit operator bool() const { return current_ != end_; }
  T& operator*() const { return **current_; }

  void operator++() {
    do {
      (*current_++)->referencesDec();
    } while (*this && (*current_)->references() == 1);
  }

 private:
  std::array<T*, 16> small_;
  std::unique_ptr<T*[]> large_;
  T** current_;
  T** end_;
};

}  // namespace Qen
