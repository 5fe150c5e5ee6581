#pragma once

#include <Dot1x/frame/entity/AnyKey.h>
#include <Dot1x/frame/entity/Companion.h>
#include <Dot1x/frame/values/Value.h>

namespace Dot1x::Frame {

struct EntityTable;

/// What every entity type does, whatever its attributes: it keeps reactors, delivers changes to
/// them, finds its adapters, and removes its members when it goes.
///
/// A delivery calls the reactors that were registered when it began: replication's first, the
/// latest attached first, then the others in the order of their registration. What a callback
/// throws goes to that reactor's `onNotificationException`, and the delivery goes on.
class DOT1X_EXPORT EntityBase : public Qen::Entity {
 public:
  using Callback = void (ReactorBase::*)();
  template <class Key>
  using KeyedCallback = void (ReactorBase::*)(KeyArgument<Key>);

  /// The description of the type's attributes.
  virtual EntityTable const& qenTable() const = 0;

  Qen::ListRaw<ReactorBase> const& notifiees() const { return reactors_; }

  /// Whether its destructor runs, or the members of a root are going before it: nothing may take a
  /// reference to it any more.
  bool qenTearingDown() const { return qenMarkedForDeletion(); }

  /// Made before a change that the reactors will hear of, and kept until they have heard: a
  /// delivery to many of them needs room, which is had here, or `std::bad_alloc` is raised before
  /// anything has changed. The room is this change's own, whatever callers' code runs before its
  /// delivery, and is handed to that delivery; room that the change did not use goes with it.
  class [[nodiscard]] ReadyToTell {
   public:
    /// Null: there is nothing to tell.
    explicit ReadyToTell(EntityBase const* entity) {
      if (entity && entity->reactors_.size() > Qen::ListSnapshot<ReactorBase>::inPlace) [[unlikely]]
        reserve(*entity);
    }
    ReadyToTell(ReadyToTell const&) = delete;
    ReadyToTell& operator=(ReadyToTell const&) = delete;
    ~ReadyToTell() {
      if (entity_) [[unlikely]]
        release();
    }

   private:
    friend EntityBase;

    void reserve(EntityBase const& entity);
    void release() noexcept;

    // The entity whose delivery the room is for; null if none was had.
    EntityBase const* entity_ = nullptr;
    // Set with the entity. The room, until its delivery takes it, and how many it holds.
    ReactorBase** room_;
    U32 roomSize_;
    // How many deliveries ran on the thread when it was had: a delivery that a callback starts
    // meanwhile is another change's.
    int depth_;
    // The thread's change made before this one that had room.
    ReadyToTell* outer_;
  };

  /// `wanted` false: the change that follows tells nothing.
  ReadyToTell qenReadyToTell(bool wanted = true) const {
    return ReadyToTell(wanted ? this : nullptr);
  }

  void qenNotify(AttributeId id, Callback callback) {
    if (reactors_.size() != 0) deliver(id, callback);
  }
  template <class Key>
  void qenNotify(AttributeId id, KeyedCallback<Key> callback, Key const& key) {
    if (reactors_.size() != 0) deliver<Key>(id, callback, key);
  }

  /// What marks a delivery on its thread while it runs; only deliveries make one.
  class Running;

  void zeroReferencesIs(bool) final;
  Qen::String8 attributeString(AttributeId id) const final;

  bool qenHasKey() const final;
  Qen::String8 qenKeyText() const final;
  bool qenSameArguments(Qen::Entity const& other) const final;
  Qen::Entity* qenFollow(std::span<Qen::String8 const>& path) const final;

  bool qenHasAttrLogInterface() const final { return true; }
  Qen::Ptr<Qen::StreamAdapter> qenNboAttrLogSa(
      Qen::Ptr<Qen::NboAttrLog::Out const> const& out) const final;
  Qen::Ptr<Qen::StreamAdapter> qenNboAttrLogSaForMsgChannel(
      Qen::Ptr<Qen::StreamAdapter> const& other) const final;
  Qen::ValidPtr<Qen::StreamAdapter> qenNboAttrLogSaIs(
      Qen::PtrInterface::NotifieeConst::Qen_BitSet flags, U32 number,
      Qen::Ptr<Qen::NboAttrLog::Out> const& out, Qen::PtrInterface* channel) final;

  /// The adapter on `out`, or null.
  Qen::StreamAdapter* qenAdapterOn(Qen::NboAttrLog::Out const& out) const;
  std::vector<Qen::Ptr<Qen::StreamAdapter>> qenAdapters() const final;

 protected:
  using Entity::Entity;

  /// A setter: it refuses what a copy would refuse, and an equal value changes nothing.
  template <class Value>
  void qenSet(Value& field, Value const& value, AttributeId id, Callback callback) {
    checkReadable(value);
    if (field == value) return;
    ReadyToTell const ready = qenReadyToTell();
    field = value;
    qenCountModification();
    qenNotify(id, callback);
  }

  /// An increment: it wraps, counts as an access, and returns what it stored.
  template <class Number>
  Number qenIncrement(Number& field, Number amount, AttributeId id, Callback callback) {
    qenCountAccess();
    ReadyToTell const ready = qenReadyToTell(amount != 0);
    Number const sum = field = static_cast<Number>(field + amount);
    if (amount != 0) qenNotify(id, callback);
    return sum;
  }

  template <class Value>
  Value const& qenRead(Value const& field) const {
    qenCountAccess();
    return field;
  }

  /// The body of the most derived destructor: removes the members while the reactors still hear it,
  /// then lets go of the reactors.
  void qenTearDown() noexcept;

 private:
  friend ReactorBase;
  friend Companion;
  // The collections, which alone give a member its parent and take it back.
  template <class, class, class>
  friend class Members;
  template <class, class>
  friend class MemberNode;
  template <class, AttributeId, class Reactor, void (Reactor::*)()>
  friend class Child;
  template <class Member>
  friend void linkMember(EntityBase& owner, Member& member, AttributeId id);

  /// The room for a snapshot of `size` reactors: the change's own, if it has it.
  Qen::ListSnapshot<ReactorBase>::Room roomFor(U32 size) const;
  /// Ends this thread's walks over snapshots of its reactors, as it is going.
  void endWalks() const noexcept;
  void deliver(AttributeId id, Callback callback);
  // The key is a copy, which outlives an entry that a reactor deletes.
  template <class Key>
  DOT1X_EXPORT void deliver(AttributeId id, KeyedCallback<Key> callback, Key key);
  template <class Call>
  void deliverWith(AttributeId id, void const* key, Call call);
  template <class Call>
  void tellEach(AttributeId id, void const* key, Call call);
  template <class Call>
  static void callGuarded(ReactorBase& reactor, AttributeId id, Call call);
  template <class Call>
  static void tell(ReactorBase& reactor, AttributeId id, void const* key, Call call);
  template <class Call>
  static void tellGuarded(ReactorBase& reactor, AttributeId id, void const* key, Call call);

  template <class Test>
  Qen::StreamAdapter* findAdapter(Test test) const;
  void handleParentDel() final;

  Qen::ListRaw<ReactorBase> reactors_;
  // Those that have this entity as their notifier and hear nothing. A weak one among them must
  // still be told when the entity goes.
  Qen::ChainRaw<ReactorBase> unregistered_;
};

/// Hears of a member that a collection has just made, before the owner's reactors do. It holds
/// no copy of what it calls, which must outlive it.
class MadeHook {
 public:
  MadeHook() = default;
  template <class Hear>
  explicit MadeHook(Hear const& hear)
      : hear_([](void const* context, EntityBase& member) {
          (*static_cast<Hear const*>(context))(member);
        }),
        context_(&hear) {}

  void operator()(EntityBase& member) const {
    if (hear_) hear_(context_, member);
  }

 private:
  void (*hear_)(void const* context, EntityBase& member) = nullptr;
  void const* context_ = nullptr;
};

}  // namespace Dot1x::Frame
