#pragma once

#include <Dot1x/frame/entity/Reactor.h>
#include <Qen/core/Slabs.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

namespace Dot1x::Frame {

template <class Base>
class WithCompanion;

/// The reactor through which a generic handle or a replication adapter hears its entity. It passes
/// every change on by identifier. The object that it serves owns it, and the two are switched on
/// and off together; while off, the companion is not registered.
///
/// The companion lives inside its owner's allocation, so that the two cost one. The owner holds it
/// until its own destructor has run, and a delivery may hold it longer; the allocation goes with
/// the companion, after both.
class DOT1X_EXPORT Companion final : public ReactorBase {
 public:
  Qen::PtrInterface::NotifieeConst* qenRawReactor() const override { return served_; }
  /// The served object is going; a delivery may still hold the companion.
  void dismiss();

  /// The next change of scalar `id` is the served object's own, and reaches it no further than
  /// here; 0 for none.
  void echoIs(AttributeId id) { echo_ = id; }

  /// While it lives, the next change of scalar `id` is the served object's own.
  class [[nodiscard]] EchoScope {
   public:
    EchoScope(Companion& companion, AttributeId id) : companion_(companion) {
      companion.echoIs(id);
    }
    EchoScope(EchoScope const&) = delete;
    EchoScope& operator=(EchoScope const&) = delete;
    ~EchoScope() { companion_.echoIs(0); }

   private:
    Companion& companion_;
  };

  /// Whether the change is the served object's own; it is then spent.
  bool spendsEcho(AttributeId id) {
    if (id != echo_) return false;
    echoIs(0);
    return true;
  }
  void relay(AttributeId id, void const* key) {
    if (!spendsEcho(id) && served_) served_->doNotification(id, key);
  }

  /// Whether the served object hears a change first through `doNotificationAtOnce`, unguarded, as
  /// the companion's sole reactor; it hands on to `relayGuarded` what it does not do at once.
  bool relaysAtOnce() const { return atOnce_; }
  void relaysAtOnceIs(bool atOnce) { atOnce_ = atOnce; }
  void relayAtOnce(AttributeId id, void const* key) { served_->doNotificationAtOnce(id, key); }
  /// Relays the change as a delivery to a sole reactor does: the companion outlives whatever the
  /// change sets off, and what is thrown reaches `onNotificationException`.
  void relayGuarded(AttributeId id, void const* key);
  void onNotificationException(AttributeId id) override;
  void onZeroReferences() override;
  void zeroReferencesIs(bool last) override;
  void hasNotificationActiveIs(bool on) override;
  void qenDoZombieReactors(bool zombie) override;

  /// Frees the owner's allocation, if the owner has gone, once the companion is destroyed.
  static void operator delete(Companion* companion, std::destroying_delete_t);

 private:
  template <class>
  friend class WithCompanion;

  /// Registered and weak.
  Companion(Qen::PtrInterface::NotifieeConst& served, Qen::QenType const* type);

  Qen::QenType const* watchedType() const override { return type_; }

  // First, beside the base's flags, sharing two bytes. How far the owner's allocation begins
  // before the companion, once the owner is being destroyed; 0 until then, as the owner's base
  // comes first.
  std::uint16_t ownerOffset_ : 15 = 0;
  std::uint16_t atOnce_ : 1 = false;
  // The size of the owner's allocation, told with the offset.
  std::uint16_t ownerSize_ = 0;
  AttributeId echo_ = 0;
  Qen::PtrInterface::NotifieeConst* served_;
  Qen::QenType const* type_;
};

/// Gives `Base`, a kind of reactor, a companion and keeps the two in step.
template <class Base>
class WithCompanion : public Base {
 public:
  // The owner's reference to its companion is counted by hand, as the companion's place says where
  // it is.
  ~WithCompanion() override {
    companion().dismiss();
    companion().referencesDec();
  }

  // A class of its own, so that the matching deallocation is found beside it. A first copy makes
  // an adapter for every member on each side, so the owner comes from slabs, as entries do.
  static void* operator new(std::size_t size) { return Qen::SlabAllocated::operator new(size); }
  /// Only for a constructor that throws, which leaves the companion without the allocation.
  static void operator delete(void* block, std::size_t size) {
    Qen::SlabAllocated::operator delete(block, size);
  }
  /// Destroys the owner and leaves its allocation, of `size` bytes, to the companion, which may
  /// outlive it.
  static void operator delete(WithCompanion* owner, std::destroying_delete_t, std::size_t size) {
    static_assert(Qen::SlabPool::largestShared < 0x10000);
    Qen::Ptr<Companion> const companion(&owner->companion());
    auto const* const block = static_cast<std::byte const*>(dynamic_cast<void*>(owner));
    companion->ownerOffset_ = static_cast<std::uint16_t>(owner->companionPlace_ - block);
    companion->ownerSize_ = static_cast<std::uint16_t>(std::min(size, std::size_t{0xffff}));
    owner->~WithCompanion();
  }

  /// Moves the companion, and watches what the companion does.
  void notifierIs(Qen::Ptr<Qen::PtrInterface const> const& notifier) final {
    companion().notifierIs(notifier);
    Base::notifierIs(companion().qenNotifier());
  }

  /// Of a new owner: watches `entity`, of the companion's type, as `notifierIs` would, with
  /// nothing to leave.
  void firstNotifierIs(EntityBase& entity) {
    companion().firstNotifierIs(entity, this->isStreamAdapter());
    Base::firstNotifierIs(entity);
  }

  void hasNotificationActiveIs(bool on) final {
    if (on == this->hasNotificationActive()) return;
    Base::hasNotificationActiveIs(on);
    companion().hasNotificationActiveIs(on);
  }

  /// Marking switches both off. Unmarking switches only the companion on again.
  void qenDoZombieReactors(bool zombie) final {
    if (zombie == this->qenMarkedForDeletion()) return;
    companion().qenDoZombieReactors(zombie);
    this->qenMarkedForDeletionIs(zombie);
  }

 protected:
  Companion& companion() const {
    return *std::launder(reinterpret_cast<Companion*>(const_cast<std::byte*>(companionPlace_)));
  }

  template <class... Args>
  explicit WithCompanion(Qen::QenType const* type, Args&&... args)
      : Base(std::forward<Args>(args)...) {
    // The companion's place is told by a 15-bit offset, which lies within this base, as an owner
    // begins with it.
    static_assert(sizeof(WithCompanion) < 0x8000);
    (new (companionPlace_) Companion(*this, type))->referencesInc();
  }

 private:
  alignas(Companion) std::byte companionPlace_[sizeof(Companion)];
};

}  // namespace Dot1x::Frame
