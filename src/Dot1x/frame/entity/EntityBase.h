#pragma once

#include <Dot1x/frame/entity/AnyKey.h>
#include <Dot1x/frame/entity/Companion.h>
#include <Dot1x/frame/values/Value.h>

namespace Dot1x::Frame {

struct EntityTable;
struct KeptReactors;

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

  /// The settable scalars that may have changed since the entity was made: bit b stands for the
  /// attribute `Qen::firstEntityAttributeId + b`, as in the first word of an `AttributeSet`. One
  /// whose bit is clear holds the value that the entity was made with. Every setter and increment
  /// sets its bit, and nothing clears it.
  U32 qenChanged() const { return changed_; }

  /// Whether its destructor runs, or the members of a root are going before it: nothing may take a
  /// reference to it any more.
  bool qenTearingDown() const { return qenMarkedForDeletion(); }

  /// Made before a change that the reactors will hear of, and kept until they have heard: a
  /// delivery to many of them needs room, which is had here, or `std::bad_alloc` is raised before
  /// anything has changed. The room is this change's own, whatever callers' code runs before its
  /// delivery, and is handed to that delivery; room that the change did not use goes with it. A
  /// change that needs none, made while another's room waits, hides that room from its delivery.
  class [[nodiscard]] ReadyToTell {
   public:
    /// What runs between this and the delivery.
    enum class Between : U8 {
      // Callers' code may, such as the destructors of an old member's reactors: it may add
      // reactors, which the delivery would find room for.
      callersCode,
      // Only the change, as in a setter: the delivery tells the reactors counted here, so one that
      // needs no room asks for none, and another's cannot be taken.
      nothing,
    };

    /// Null: there is nothing to tell.
    explicit ReadyToTell(EntityBase const* entity, Between between = Between::callersCode);
    ReadyToTell(ReadyToTell const&) = delete;
    ReadyToTell& operator=(ReadyToTell const&) = delete;
    ~ReadyToTell() {
      if (room_) [[unlikely]]
        release(room_);
    }

    /// The room, with what it is for; the thread links the rooms of the changes under way.
    struct Room;

   private:
    static Room* reserve(EntityBase const& entity);
    /// The rooms of the changes under way, tagged: they are shown again as this change goes.
    [[gnu::cold]] static Room* hide() noexcept;
    static void release(Room* room) noexcept;

    // Null if none was had or hidden. Only the change holds it, so that it stays in a register.
    Room* room_ = nullptr;
  };

  /// `wanted` false: the change that follows tells nothing.
  ReadyToTell qenReadyToTell(
      bool wanted = true, ReadyToTell::Between between = ReadyToTell::Between::callersCode) const {
    return ReadyToTell(wanted ? this : nullptr, between);
  }

  /// A sole held reactor of the callers' own is called from here, as a walk of one would call it;
  /// any other delivery is the library's.
  ///
  /// This is inlined into every setter in the callers' code: about 60 bytes on its way and 40 in
  /// its cold part for each, the exception handler included. It makes part of the binary interface
  /// the layout of the reactor list (its head and size) and of a reactor's notifier word with its
  /// flags, the thread-local `thisThread` with its layout, `Running::drainKept` and the slot of
  /// `onNotificationException`.
  void qenNotify(AttributeId id, Callback callback) {
    U32 const size = reactors_.size();
    if (size == 0) return;
    if (size == 1) {
      ReactorBase& reactor = *reactors_.head();
      if (reactor.toldBy(this)) [[likely]]
        return tellSole(reactor, id, callback);
    }
    deliver(id, callback);
  }
  template <class Key>
  void qenNotify(AttributeId id, KeyedCallback<Key> callback, Key const& key) {
    if (reactors_.size() != 0) deliver<Key>(id, callback, key);
  }

  /// What marks a delivery on its thread while it runs; only deliveries make one.
  class Running;
  class SoleWalk;
  /// A walk over a snapshot of the reactors, for as long as its entity lives.
  struct Walk {
    EntityBase const* entity;
    Walk* outer;
    // The snapshot's slots. A reactor that leaves the entity is cleared from them, and the entity's
    // end clears them all, so that the walk does not read a reactor again once its callback has
    // returned unless it still watches the entity, which still lives.
    ReactorBase** begin;
    ReactorBase** end;
  };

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
    ReadyToTell const ready = qenReadyToTell(true, ReadyToTell::Between::nothing);
    field = value;
    changed_ |= changedBit(id);
    qenCountModification();
    qenNotify(id, callback);
  }

  /// An increment: it wraps, counts as an access, and returns what it stored.
  template <class Number>
  Number qenIncrement(Number& field, Number amount, AttributeId id, Callback callback) {
    qenCountAccess();
    ReadyToTell const ready = qenReadyToTell(amount != 0, ReadyToTell::Between::nothing);
    Number const sum = field = static_cast<Number>(field + amount);
    changed_ |= changedBit(id);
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
  // A reactor let go of, or moved off the entity (its slot cleared), is not told that it threw.
  template <class Call>
  static void callGuarded(ReactorBase& reactor, AttributeId id, Call call,
                          ReactorBase* const* slot = nullptr) {
    try {
      call(reactor);
    } catch (...) {
      if ((!slot || *slot) && !reactor.silent()) reactor.onNotificationException(id);
    }
  }
  void tellSole(ReactorBase& reactor, AttributeId id, Callback callback) const;
  template <class Call>
  static void tell(ReactorBase& reactor, AttributeId id, void const* key, Call call,
                   ReactorBase* const* slot = nullptr);
  template <class Call>
  static void tellGuarded(ReactorBase& reactor, AttributeId id, void const* key, Call call);

  template <class Test>
  Qen::StreamAdapter* findAdapter(Test test) const;
  void handleParentDel(Entity& parent) final;

  // Each type's table holds its settable scalars to the first 32 identifiers.
  static constexpr U32 changedBit(AttributeId id) {
    return U32{1} << static_cast<U32>(id - Qen::firstEntityAttributeId);
  }

  // In the padding after the base's fields.
  U32 changed_ = 0;
  Qen::ListRaw<ReactorBase> reactors_;
  // Those that have this entity as their notifier and hear nothing. A weak one among them must
  // still be told when the entity goes.
  Qen::ChainRaw<ReactorBase> unregistered_;
};

/// What this thread is delivering. Plain data, so that a setter inlined in the caller's code
/// reaches it without a call.
struct Deliveries {
  int depth = 0;
  // The outermost delivery that has ended is letting go of what was kept.
  bool draining = false;
  // The innermost walk.
  EntityBase::Walk* walks = nullptr;
  // The room of the latest change that has one.
  EntityBase::ReadyToTell::Room* readied = nullptr;
  // In the order of their release.
  Qen::ListRaw<ReactorBase, KeptReactors> kept;
};

extern DOT1X_EXPORT constinit thread_local Deliveries thisThread [[gnu::tls_model("initial-exec")]];

inline EntityBase::ReadyToTell::ReadyToTell(EntityBase const* entity, Between between) {
  if (!entity) return;
  U32 const size = entity->reactors_.size();
  if (size > Qen::ListSnapshot<ReactorBase>::inPlace) [[unlikely]] {
    room_ = reserve(*entity);
  } else if (between == Between::callersCode && thisThread.readied) [[unlikely]] {
    // Also with no reactor yet: callers' code may add some before its delivery.
    room_ = hide();
  }
}

/// Marks this thread as delivering for as long as it lives.
class DOT1X_EXPORT EntityBase::Running {
 public:
  Running() { ++thisThread.depth; }
  Running(Running const&) = delete;
  Running& operator=(Running const&) = delete;
  // A destructor that runs here may deliver, and keep reactors of its own.
  ~Running() {
    if (--thisThread.depth == 0 && thisThread.kept.head()) [[unlikely]]
      drainKept();
  }

  /// The walk has passed `reactor`, which it may not touch again.
  static void passed(ReactorBase& reactor);

 private:
  /// Lets go of every kept reactor once no delivery runs, those kept meanwhile too.
  [[gnu::noinline]] static void drainKept();
};

/// A delivery to a sole reactor, as a walk of one: should the reactor leave the entity, or the
/// entity end, its slot is cleared, so that a throw of its callback reads nothing of a reactor that
/// may belong to another thread by then.
class EntityBase::SoleWalk {
 public:
  SoleWalk(EntityBase const* entity, ReactorBase& reactor)
      : slot_(&reactor), walk_{entity, thisThread.walks, &slot_, &slot_ + 1} {
    thisThread.walks = &walk_;
  }
  SoleWalk(SoleWalk const&) = delete;
  SoleWalk& operator=(SoleWalk const&) = delete;
  ~SoleWalk() { thisThread.walks = walk_.outer; }

  ReactorBase* const* slot() const { return &slot_; }

 private:
  ReactorBase* slot_;
  Walk walk_;
};

inline void EntityBase::tellSole(ReactorBase& reactor, AttributeId id, Callback callback) const {
  Running const delivering;
  SoleWalk const walk(this, reactor);
  callGuarded(
      reactor, id, [callback](ReactorBase& sole) { (sole.*callback)(); }, walk.slot());
}

/// Hears of a member that a collection has just made, before the owner's reactors do, and says
/// whether they have all heard of it already: the owner's delivery would have reached no reactor
/// but a companion, as the echo that the companion spends, and the hook has spent it. It holds no
/// copy of what it calls, which must outlive it.
class MadeHook {
 public:
  MadeHook() = default;
  template <class Hear>
  explicit MadeHook(Hear const& hear)
      : hear_([](void const* context, EntityBase& member) -> bool {
          return (*static_cast<Hear const*>(context))(member);
        }),
        context_(&hear) {}

  /// Whether the owner's delivery is spent.
  bool operator()(EntityBase& member) const { return hear_ && hear_(context_, member); }

 private:
  bool (*hear_)(void const* context, EntityBase& member) = nullptr;
  void const* context_ = nullptr;
};

}  // namespace Dot1x::Frame
