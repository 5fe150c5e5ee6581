#pragma once

#include <Qen/core/String8.h>

#include <cstdint>

namespace Qen {

/// A reactor: an object that watches one other object, its notifier.
///
/// The notifier is kept in one word, with a few bits beside it that a kind of reactor may use as it
/// likes. Only `notifierIs` changes the notifier, and `isRegisteredNotifieeIs` the registration,
/// each between `leaveNotifier` and `joinNotifier`: so a kind of reactor that keeps itself in a
/// list of its notifier's is always in the list that they say.
class QEN_EXPORT PtrInterface::NotifieeConst : public PtrInterface {
 public:
  using Qen_BitSet = U32;

  ~NotifieeConst() override {
    if (PtrInterface const* const notifier = qenNotifier(); notifier && !weak_) {
      notifier->referencesDec();
    }
  }

  /// The object watched, or null.
  PtrInterface const* qenNotifier() const {
    return reinterpret_cast<PtrInterface const*>(notifier_ & ~notifierFlagMask);
  }
  /// The bits kept beside the notifier; 0 unless a kind of reactor sets them.
  std::uintptr_t qenNotifierFlags() const { return notifier_ & notifierFlagMask; }
  /// Whether it watches `notifier` with no flag set. One comparison.
  bool qenWatchesPlainly(PtrInterface const* notifier) const {
    return notifier_ == reinterpret_cast<std::uintptr_t>(notifier);
  }
  /// Watches what `notifierWanted` makes of `notifier` in place of the old one.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);

  /// A weak reactor does not keep its notifier alive.
  bool isWeakReference() const { return weak_; }
  void isWeakReferenceIs(bool weak);

  /// Only a registered reactor hears its notifier.
  bool isRegisteredNotifiee() const { return registered_; }
  virtual void isRegisteredNotifieeIs(bool registered) const;

  virtual String8 name() const { return {}; }

  /// The object on whose behalf this reactor listens, if any.
  virtual NotifieeConst* qenRawReactor() const { return nullptr; }
  Ptr<NotifieeConst> qenReactor() const { return qenRawReactor(); }
  virtual bool isStreamAdapter() const { return false; }

  /// A change by identifier, for an object that listens through a companion. `key` points to the
  /// key if the attribute is a collection.
  virtual void doNotification(AttributeId, void const* /*key*/) {}
  /// The same, from a delivery that does not guard this reactor, for an object that asks its
  /// companion for that: nothing that it does here may throw, or reach code of others, before it
  /// hands the change on to be delivered guarded.
  virtual void doNotificationAtOnce(AttributeId id, void const* key);

  /// Called while the exception that one of this reactor's callbacks threw is being handled, so
  /// `throw;` or `std::current_exception()` gives it. What is thrown from here reaches the writer.
  virtual void onNotificationException(AttributeId) {}

  /// The notifier has lost its last reference. Only weak reactors can hear this.
  virtual void onZeroReferences() {}

  virtual void qenDoZombieReactors(bool zombie) { qenMarkedForDeletionIs(zombie); }

 protected:
  /// The bits that `qenNotifierFlags` may hold.
  static constexpr std::uintptr_t notifierFlagMask = alignof(PtrInterface) - 1;

  NotifieeConst() : PtrInterface(true) {}

  /// Changes the bits kept beside the notifier, and nothing else.
  void qenNotifierFlagsIs(std::uintptr_t flags) {
    notifier_ = (notifier_ & ~notifierFlagMask) | (flags & notifierFlagMask);
  }

  /// What `notifierIs` watches of `notifier`: null for an object that it cannot watch.
  virtual PtrInterface const* notifierWanted(PtrInterface const* notifier) const {
    return notifier;
  }
  /// Run before the notifier or the registration changes, and after.
  virtual void leaveNotifier() {}
  virtual void joinNotifier() {}
  /// Gives back the reference that it held of `notifier`, which it no longer holds: as it watches
  /// another or becomes weak. A kind of reactor whose work on the notifier is under way may keep
  /// the notifier until that work is done.
  virtual void letGo(PtrInterface const& notifier) { notifier.referencesDec(); }

  // For a reactor that watches nothing yet, and so has nothing to leave: a kind of reactor that
  // keeps nothing of a notifier's until it joins one may set itself up with these, and then join
  // its own way, in place of `notifierIs` and `isRegisteredNotifieeIs`.

  /// Sets how it will hold its notifier, and whether it is registered.
  void unwatchedIs(bool weak, bool registered) {
    weak_ = weak;
    registered_ = registered;
  }
  /// Watches `notifier`, which `notifierWanted` would give, holding it unless it is weak.
  void firstNotifierIs(PtrInterface const& notifier) {
    notifier_ = reinterpret_cast<std::uintptr_t>(&notifier) | qenNotifierFlags();
    if (!weak_) notifier.referencesInc();
  }

 private:
  void hold(PtrInterface const* notifier);

  bool weak_ = false;
  mutable bool registered_ = false;
  // The notifier, with the flags in the bits that its alignment leaves clear.
  std::uintptr_t notifier_ = 0;
};

class QEN_EXPORT PtrInterface::Notifiee : public PtrInterface::NotifieeConst {};

}  // namespace Qen
