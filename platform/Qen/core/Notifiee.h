#pragma once

#include <Qen/core/String8.h>

namespace Qen {

/// A reactor: an object that watches one other object, its notifier.
class QEN_EXPORT PtrInterface::NotifieeConst : public PtrInterface {
 public:
  using Qen_BitSet = U32;

  ~NotifieeConst() override {
    if (notifier_ && !weak_) notifier_->referencesDec();
  }

  PtrInterface const* qenNotifier() const { return notifier_; }
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier) { hold(notifier.get()); }

  /// A weak reactor does not keep its notifier alive.
  bool isWeakReference() const { return weak_; }
  void isWeakReferenceIs(bool weak);

  /// Only a registered reactor hears its notifier.
  bool isRegisteredNotifiee() const { return registered_; }
  virtual void isRegisteredNotifieeIs(bool registered) const { registered_ = registered; }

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

  /// Forgets a weakly held notifier that is being destroyed.
  void qenNotifierDel() { notifier_ = nullptr; }

 protected:
  NotifieeConst() : PtrInterface(true) {}

  void hold(PtrInterface const* notifier);

 private:
  bool weak_ = false;
  mutable bool registered_ = false;
  PtrInterface const* notifier_ = nullptr;
};

class QEN_EXPORT PtrInterface::Notifiee : public PtrInterface::NotifieeConst {};

}  // namespace Qen
