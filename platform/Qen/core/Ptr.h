#pragma once

#include <Qen/Export.h>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace Qen {

class QenType;

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using U32 = std::uint32_t;

/// Names an attribute within its type. A removal travels under the negated identifier.
using AttributeId = std::int32_t;

/// How every reference count in the process is changed.
class QEN_EXPORT VFPtrInterface {
 public:
  /// Makes counting atomic. Needed only where two threads may hold one object at once; nothing
  /// counts an `Immortal`. Set it before a second thread starts, and leave it set.
  static bool enableThreadSafePointers;

  static U32 countAdd(U32& word, U32 amount) {
    if (enableThreadSafePointers) [[unlikely]] {
      return std::atomic_ref(word).fetch_add(amount, std::memory_order_acq_rel) + amount;
    }
    return word += amount;
  }
};

/// A counted object: made with `make`, held by `Ptr`, destroyed when the last `Ptr` goes.
class QEN_EXPORT PtrInterface : public VFPtrInterface {
 public:
  class NotifieeConst;
  class Notifiee;

  PtrInterface(PtrInterface const&) = delete;
  PtrInterface& operator=(PtrInterface const&) = delete;
  virtual ~PtrInterface() = default;

  static QenType* _fwkType();
  virtual QenType* fwkType() const { return _fwkType(); }

  U32 references() const { return word() & referenceMask; }
  [[gnu::always_inline]] void referencesInc() const {
    if (countAdd(word_, 1) & toldWhenTakenBit) [[unlikely]]
      handleTaken();
  }
  [[gnu::always_inline]] void referencesDec() const {
    if ((countAdd(word_, ~0U) & (referenceMask | pinnedBit)) == 0) handleZeroRef();
  }
  /// Keeps the object until the process ends, whatever happens to its references.
  void referencesLeak() const { bitIs(pinnedBit, true); }

  bool hasNotificationActive() const { return word() & notificationActiveBit; }
  virtual void hasNotificationActiveIs(bool on) { bitIs(notificationActiveBit, on); }

  /// For an object that lives on without a reference of anyone's: the next reference taken to it
  /// runs `zeroReferencesIs(false)`.
  void toldWhenTakenIs(bool told) const { bitIs(toldWhenTakenBit, told); }

  bool qenMarkedForDeletion() const { return word() & markedForDeletionBit; }
  void qenMarkedForDeletionIs(bool marked) const { bitIs(markedForDeletionBit, marked); }

  /// Runs with true when the last reference has gone. A reference taken in here and kept saves the
  /// object. Runs with false when a reference is taken to an object that asked to hear of it
  /// (`toldWhenTakenIs`), once: on the thread that takes it, before the reference is used.
  virtual void zeroReferencesIs(bool) {}

 protected:
  explicit PtrInterface(bool notificationActive = false)
      : word_(notificationActive ? notificationActiveBit : 0) {}

 private:
  static constexpr U32 referenceMask = (1U << 28) - 1;
  static constexpr U32 toldWhenTakenBit = 1U << 28;
  static constexpr U32 notificationActiveBit = 1U << 29;
  // Counts as a reference. Set on a leaked object, and on a dying one so that it dies once.
  static constexpr U32 pinnedBit = 1U << 30;
  static constexpr U32 markedForDeletionBit = 1U << 31;

  U32 word() const { return std::atomic_ref(word_).load(std::memory_order_relaxed); }
  void bitIs(U32 bit, bool on) const {
    if (bool(word() & bit) != on) countAdd(word_, on ? bit : 0U - bit);
  }
  void handleZeroRef() const noexcept;
  [[gnu::cold]] void handleTaken() const noexcept;

  mutable U32 word_;
};

/// The base of types that are laid over memory that they do not own, and so are not counted.
class QEN_EXPORT NrcPtrInterface {
 public:
  static QenType* _fwkType();
};

/// The base of objects that live until the process ends and that any thread may reach: type objects
/// and the descriptions of their attributes. A `Ptr` typed as one holds it without counting, so
/// that no thread ever writes to it, and nothing frees it.
class Immortal {};

template <class T>
concept Uncounted = std::is_base_of_v<Immortal, T>;

template <class U, class T>
concept UsableAs = std::is_convertible_v<U*, T*>;

/// A `Ptr<T>` of an immortal `U` would count it, through a base that is counted.
template <class U, class T>
concept CountedAs = UsableAs<U, T> && Uncounted<U> && !Uncounted<T>;

/// A `Ptr<T>` may take over what a `Ptr<U>` holds.
template <class U, class T>
concept HeldAs = UsableAs<U, T> && !CountedAs<U, T>;

/// A counted reference, or null.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* object) : object_(object) {
    if constexpr (!Uncounted<T>) {
      if (object_) object_->referencesInc();
    }
  }
  template <CountedAs<T> U>
  Ptr(U* object) = delete;
  Ptr(Ptr const& other) : Ptr(other.object_) {}
  Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <HeldAs<T> U>
  Ptr(Ptr<U> const& other) : Ptr(other.object_) {}
  template <HeldAs<T> U>
  Ptr(Ptr<U>&& other) : object_(std::exchange(other.object_, nullptr)) {}
  [[gnu::always_inline]] ~Ptr() {
    if constexpr (!Uncounted<T>) {
      if (object_) object_->referencesDec();
    }
  }

  /// Takes over a reference that has been counted already.
  static Ptr adopt(T* object) {
    Ptr pointer;
    pointer.object_ = object;
    return pointer;
  }
  /// Takes over the reference that `other` holds, to an object known to be a `T`.
  template <class U>
  static Ptr adopt(Ptr<U>&& other) {
    return adopt(static_cast<T*>(std::exchange(other.object_, nullptr)));
  }

  Ptr& operator=(Ptr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  T* get() const { return object_; }
  /// Requires an object. Saying so lets the optimiser drop the paths on which there is none: a
  /// member call on a pointer that may be null would otherwise leave one, which writes a reference
  /// count at a small constant address and draws GCC's warnings.
  T* operator->() const { return required(); }
  T& operator*() const { return *required(); }
  explicit operator bool() const { return object_ != nullptr; }

  template <class U>
  bool operator==(Ptr<U> const& other) const {
    return object_ == other.get();
  }
  bool operator==(T const* other) const { return object_ == other; }

 private:
  template <class>
  friend class Ptr;

  T* required() const {
    if (!object_) __builtin_unreachable();
    return object_;
  }

  T* object_ = nullptr;
};

/// A `Ptr` that is known not to be null.
template <class T>
using ValidPtr = Ptr<T>;

/// Raises `RangeException` "null ValidPtr".
[[noreturn]] QEN_EXPORT void throwNullValidPtr();

template <class T>
ValidPtr<T> validPtr(Ptr<T> pointer) {
  if (!pointer) throwNullValidPtr();
  return pointer;
}

template <class T, class... Args>
Ptr<T> make(Args&&... args) {
  return Ptr<T>(new T(std::forward<Args>(args)...));
}

/// The same object as a `T`, or null if it is none.
template <class T, class U>
Ptr<T> ptrCast(Ptr<U> const& pointer) {
  return dynamic_cast<T*>(pointer.get());
}

}  // namespace Qen
