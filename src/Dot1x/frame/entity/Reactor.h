#pragma once

#include <Dot1x/frame/schema/Schema.h>
#include <Qen/core/ListRaw.h>
#include <Qen/entity/Entity.h>

#include <cstdint>

namespace Dot1x::Frame {

class EntityBase;

/// What every entity type's `NotifieeConst` shares. A reactor is made with `Qen::make`, and hears
/// its notifier once it is also registered, in either order. It keeps the notifier alive unless it
/// is weak; the notifier does not keep the reactor alive.
///
/// Once its last reference has gone, no delivery calls it, not even one that its own destruction
/// starts, nor tells it that its callback threw. While a delivery runs on this thread, such a
/// reactor is kept: every delivery skips it, and it is destroyed once the outermost delivery has
/// passed it or has ended. A reference taken to it meanwhile, on this thread, takes it back from
/// the deliveries at once, and it hears again. One that leaves its entity is never touched again
/// by the deliveries of that entity under way, so a callback may hand it to another thread then,
/// holding a reference to it, whether it took that reference before it left or after, and whether
/// it then returns or throws.
class DOT1X_EXPORT ReactorBase : public Qen::Entity::NotifieeConst {
 public:
  ~ReactorBase() override;

  /// The notifier's name; empty without one.
  Qen::String8 name() const override;
  void zeroReferencesIs(bool) override;

 protected:
  explicit ReactorBase(bool isCompanion = false) {
    if (isCompanion) qenNotifierFlagsIs(companionBit);
  }

  /// The entity watched, or null, also while that entity is being destroyed.
  EntityBase* watched() const;
  /// The entity watched, or null, as callers see it: null while that entity is being destroyed,
  /// as nothing may hold it any more.
  EntityBase* watchedLive() const;
  virtual Qen::QenType const* watchedType() const = 0;

  /// Of a reactor that watches nothing yet: watches `entity`, which is of the type that it
  /// watches, as `notifierIs` would; `first` if it serves a replication adapter. It leaves
  /// nothing, so no walk has to let go of it.
  void firstNotifierIs(EntityBase& entity, bool first);

 private:
  friend EntityBase;
  friend Qen::ListLinksOf<ReactorBase>;
  friend struct KeptReactors;

  /// What has become of its last reference.
  enum class Fate : U8 {
    // None has gone; or it has, and one taken during a delivery has brought it back.
    held,
    // It went during a delivery, which holds one reference instead.
    kept,
    // It went, and the reactor is being destroyed.
    gone,
  };

  // Kept beside the notifier, so that the word equals the entity exactly when a delivery may call
  // the reactor untested, and a delivery reads one word of it.
  static constexpr std::uintptr_t fateBits = 3;
  static constexpr std::uintptr_t companionBit = 4;
  static_assert((fateBits | companionBit) <= notifierFlagMask);

  Fate fate() const { return static_cast<Fate>(qenNotifierFlags() & fateBits); }
  void fateIs(Fate fate) {
    qenNotifierFlagsIs((qenNotifierFlags() & ~fateBits) | static_cast<std::uintptr_t>(fate));
  }
  bool isCompanion() const { return (qenNotifierFlags() & companionBit) != 0; }

  /// Whether a delivery must skip it: it is being destroyed, or only a delivery holds it.
  [[gnu::always_inline]] bool silent() const {
    if (fate() == Fate::held) [[likely]]
      return false;
    return fate() == Fate::gone || references() <= 1;
  }
  /// Whether a delivery of `entity` may call it without a further test: it watches the entity, is
  /// held, and is no companion.
  bool toldBy(Qen::PtrInterface const* entity) const { return qenWatchesPlainly(entity); }

  /// An object of another type than the reactor's counts as null.
  Qen::PtrInterface const* notifierWanted(Qen::PtrInterface const* notifier) const final;
  void leaveNotifier() final;
  /// One that leaves its entity while a walk of it runs on this thread is taken off that walk:
  /// it may be handed to another thread at once.
  void joinNotifier() final;

  void link();
  /// A replication adapter's reactors stand `first`, before every other.
  void linkTo(EntityBase& entity, bool first);
  void unlink();

  Qen::ListLinks<ReactorBase> listLinks_;
  // Among the reactors that deliveries keep on this thread.
  Qen::ListLinks<ReactorBase> keptLinks_;
};

}  // namespace Dot1x::Frame
