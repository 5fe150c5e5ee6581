#pragma once

#include <Dot1x/frame/schema/Schema.h>
#include <Qen/core/ListRaw.h>
#include <Qen/entity/Entity.h>

namespace Dot1x::Frame {

class EntityBase;

/// What every entity type's `NotifieeConst` shares. A reactor is made with `Qen::make`, and hears
/// its notifier once it is also registered, in either order. It keeps the notifier alive unless it
/// is weak; the notifier does not keep the reactor alive.
class DOT1X_EXPORT ReactorBase : public Qen::Entity::NotifieeConst {
 public:
  ~ReactorBase() override;

  /// An object of another type than the reactor's counts as null.
  void notifierIs(Qen::Ptr<Qen::PtrInterface const> const& notifier) override;
  void isRegisteredNotifieeIs(bool registered) const override;
  /// The notifier's name; empty without one.
  Qen::String8 name() const override;
  /// While a delivery runs on this thread, a reactor whose last reference goes is kept: every
  /// delivery skips it, and it is destroyed once the outermost delivery has passed it or has ended.
  void zeroReferencesIs(bool) override;

 protected:
  explicit ReactorBase(bool isCompanion = false) : isCompanion_(isCompanion) {}

  EntityBase* watched() const;
  virtual Qen::QenType const* watchedType() const = 0;

 private:
  friend EntityBase;
  friend class KeptReactors;
  friend Qen::ListRaw<ReactorBase>;
  friend Qen::ChainRaw<ReactorBase>;

  static constexpr U32 notKept = ~U32(0);

  void link();
  void unlink();

  Qen::ListLinks<ReactorBase> listLinks_;
  // Its place among the reactors that deliveries keep, or `notKept`: before its release, if keeping
  // it failed, and once it has left them to be destroyed.
  U32 keptSlot_ = notKept;
  // The flags come last, so that a derived class may place a small field beside them.
  bool isCompanion_;
  // Its last reference has gone during a delivery, which keeps it until it is passed.
  bool released_ = false;
};

}  // namespace Dot1x::Frame
