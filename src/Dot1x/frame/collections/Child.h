#pragma once

#include <Dot1x/frame/collections/Keyed.h>

namespace Dot1x::Frame {

/// One member without a key, created on demand. It counts and notifies as `Members` does.
template <class Member_, AttributeId id, class Reactor, void (Reactor::*callback)()>
class Child : public SweepCount {
 public:
  using Member = Member_;

  Member* peek() const { return member_.get(); }
  Qen::Ptr<Member> get(EntityBase const& owner) const {
    owner.qenCountAccess();
    return member_;
  }

  /// `made` hears of a child that this makes, before the owner's reactors do, as `MadeHook` says.
  Qen::ValidPtr<Member> findOrCreate(EntityBase& owner, MadeHook made = {}) {
    if (member_) {
      owner.qenCountModification();
      return member_;
    }
    EntityBase::ReadyToTell const ready = owner.qenReadyToTell();
    Qen::Ptr<Member> member = member_ = create();
    owner.qenCountModification();
    member->qenParentIs(&owner);
    if (!made(*member)) notify(owner);
    return member;
  }

  Qen::Ptr<Member> erase(EntityBase& owner) {
    EntityBase::ReadyToTell const ready = owner.qenReadyToTell(member_ != nullptr);
    Qen::Ptr<Member> member = std::exchange(member_, nullptr);
    if (member) {
      owner.qenCountModification();
      member->qenParentIs(nullptr);
      notify(owner);
    }
    return member;
  }

  /// A child for this place. The owner holds only the one that `findOrCreate` makes: any other
  /// has no parent, unless a directory takes it in.
  static Qen::Ptr<Member> create() {
    Qen::Ptr<Member> member = Qen::make<Member>();
    member->parentAttrIdIs(id);
    return member;
  }

 private:
  static void notify(EntityBase& owner) {
    owner.qenNotify(id, static_cast<EntityBase::Callback>(callback));
  }

  Qen::Ptr<Member> member_;
};

}  // namespace Dot1x::Frame
