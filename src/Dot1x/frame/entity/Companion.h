#pragma once

#include <Dot1x/frame/entity/Reactor.h>

namespace Dot1x::Frame {

/// The reactor through which a generic handle or a replication adapter hears its entity. It passes
/// every change on by identifier. The object that it serves owns it, and the two are switched on
/// and off together; while off, the companion is not registered.
class DOT1X_EXPORT Companion final : public ReactorBase {
 public:
  /// Registered and weak.
  Companion(Qen::PtrInterface::NotifieeConst& served, Qen::QenType const* type);

  Qen::PtrInterface::NotifieeConst* qenRawReactor() const override { return served_; }
  /// The served object is going; a delivery may still hold the companion.
  void dismiss();

  /// The next change of scalar `id` is the served object's own, and reaches it no further than
  /// here; 0 for none.
  void echoIs(AttributeId id) { echo_ = id; }

  void relay(AttributeId id, void const* key) {
    if (id == echo_) return echoIs(0);
    if (served_) served_->doNotification(id, key);
  }
  void onNotificationException(AttributeId id) override;
  void onZeroReferences() override;
  void hasNotificationActiveIs(bool on) override;
  void qenDoZombieReactors(bool zombie) override;

 private:
  Qen::QenType const* watchedType() const override { return type_; }

  Qen::PtrInterface::NotifieeConst* served_;
  Qen::QenType const* type_;
  AttributeId echo_ = 0;
};

/// Gives `Base`, a kind of reactor, a companion and keeps the two in step.
template <class Base>
class WithCompanion : public Base {
 public:
  ~WithCompanion() override { companion_->dismiss(); }

  void notifierIs(Qen::Ptr<Qen::PtrInterface const> const& notifier) final {
    companion_->notifierIs(notifier);
    this->hold(companion_->qenNotifier());
  }

  void hasNotificationActiveIs(bool on) final {
    if (on == this->hasNotificationActive()) return;
    Base::hasNotificationActiveIs(on);
    companion_->hasNotificationActiveIs(on);
  }

  /// Marking switches both off. Unmarking switches only the companion on again.
  void qenDoZombieReactors(bool zombie) final {
    if (zombie == this->qenMarkedForDeletion()) return;
    companion_->qenDoZombieReactors(zombie);
    this->qenMarkedForDeletionIs(zombie);
  }

 protected:
  Companion& companion() const { return *companion_; }

  template <class... Args>
  explicit WithCompanion(Qen::QenType const* type, Args&&... args)
      : Base(std::forward<Args>(args)...), companion_(Qen::make<Companion>(*this, type)) {}

 private:
  Qen::Ptr<Companion> companion_;
};

}  // namespace Dot1x::Frame
