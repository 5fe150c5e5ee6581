#include <Dot1x/frame/entity/EntityBase.h>

#include <Qen/core/ScopeExit.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace Dot1x::Frame {

// A companion relays the change to what it serves, except the loss of the last reference.
template <class Call>
inline void EntityBase::tell(ReactorBase& reactor, AttributeId id, void const* key, Call call,
                             ReactorBase* const* slot) {
  if (!reactor.isCompanion() || id == Qen::FrameworkId::zeroReferences)
    return callGuarded(reactor, id, call, slot);
  callGuarded(
      reactor, id,
      [id, key](ReactorBase& companion) { static_cast<Companion&>(companion).relay(id, key); },
      slot);
}

// A delivery holds no reference to the reactors that it walks, nor to its entity. Instead:
//
// - While one runs on this thread, a reactor whose last reference goes is kept alive
//   (`ReactorBase::zeroReferencesIs`) and skipped for as long as nothing else holds it; the
//   outermost delivery lets go of it when it passes it, as a counted snapshot would, or when it
//   ends. An inner delivery only skips it, since an outer one may still have it ahead.
// - A reactor whose last reference goes outside any delivery is skipped by every delivery that its
//   destruction starts.
// - A reactor that no longer watches the entity is skipped. The entity's destruction leaves every
//   reactor without a notifier, so once it has gone, no reactor is called and nothing touches it.
// - A reactor that leaves the entity, by a callback of its own or another's, is taken off the
//   walks of it on this thread, as it may belong to another thread from then on: no walk reads
//   it again, not even once its own callback has returned or thrown. A delivery to a sole reactor
//   is a walk of one, with a slot of its own.
// - A reference taken to a kept reactor, which only this thread can reach, takes it back from the
//   deliveries there and then: it is held again, and nothing here lets go of it later, so that it
//   may leave its entity and be handed on in either order.
//
// Destroying a kept reactor may start deliveries of its own, which keep and pass others. So each
// leaves the kept ones before it is destroyed, and is skipped while it is being destroyed.

/// The reactors that deliveries keep, linked apart from their entity's list, which they stay in.
struct KeptReactors {
  static Qen::ListLinks<ReactorBase>& of(ReactorBase& reactor) { return reactor.keptLinks_; }
  static Qen::ListLinks<ReactorBase> const& of(ReactorBase const& reactor) {
    return reactor.keptLinks_;
  }

  /// Lets go of the reference that deliveries held for a kept reactor: it is destroyed, unless a
  /// reference that did not take it back is held.
  static void settle(Qen::ListRaw<ReactorBase, KeptReactors>& kept, ReactorBase& reactor) {
    kept.remove(reactor);
    reactor.toldWhenTakenIs(false);
    bool const last = reactor.references() <= 1;
    reactor.fateIs(last ? ReactorBase::Fate::gone : ReactorBase::Fate::held);
    reactor.referencesDec();
  }

  /// A reference has been taken to a kept reactor: it is held again, and hears again.
  static void takeBack(Qen::ListRaw<ReactorBase, KeptReactors>& kept, ReactorBase& reactor) {
    kept.remove(reactor);
    reactor.fateIs(ReactorBase::Fate::held);
    reactor.referencesDec();
  }
};

constinit thread_local Deliveries thisThread;

namespace {

using Snapshot = Qen::ListSnapshot<ReactorBase>;

void settle(ReactorBase& reactor) { KeptReactors::settle(thisThread.kept, reactor); }

}  // namespace

// Only walks here pass reactors, so this is inline where they are.
inline void EntityBase::Running::passed(ReactorBase& reactor) {
  if (reactor.fate() == ReactorBase::Fate::kept && thisThread.depth == 1) [[unlikely]]
    settle(reactor);
}

// A delivery that a destruction starts runs to its end here, and leaves what it keeps to this loop.
void EntityBase::Running::drainKept() {
  if (thisThread.draining) return;
  thisThread.draining = true;
  Qen::ScopeExit const drained([] { thisThread.draining = false; });
  while (ReactorBase* const reactor = thisThread.kept.head()) settle(*reactor);
}

namespace {

// The entity that a reactor is leaving, from `leaveNotifier` to `joinNotifier`.
constinit thread_local EntityBase const* leaving = nullptr;

}  // namespace

void ReactorBase::leaveNotifier() {
  unlink();
  leaving = watched();
}

void ReactorBase::joinNotifier() {
  link();
  EntityBase const* const left = std::exchange(leaving, nullptr);
  if (!left || left == watched()) return;
  ReactorBase* const none = nullptr;
  for (EntityBase::Walk* walk = thisThread.walks; walk; walk = walk->outer) {
    if (walk->entity == left) std::replace(walk->begin, walk->end, this, none);
  }
}

void ReactorBase::zeroReferencesIs(bool last) {
  if (!last) {
    if (fate() == Fate::kept) KeptReactors::takeBack(thisThread.kept, *this);
    return;
  }
  if (fate() == Fate::gone) return;
  if (thisThread.depth == 0) {
    fateIs(Fate::gone);
    return;
  }
  fateIs(Fate::kept);
  referencesInc();
  toldWhenTakenIs(true);
  thisThread.kept.pushBack(*this);
}

// Its slots follow it, in the same allocation.
struct EntityBase::ReadyToTell::Room {
  // The entity whose delivery it is for; null once that delivery has it.
  EntityBase const* entity;
  Room* outer;
  // How many deliveries ran on the thread when it was had: a delivery that a callback starts
  // meanwhile is another change's.
  int depth;
  U32 size;

  ReactorBase** slots() { return reinterpret_cast<ReactorBase**>(this + 1); }
  // Each slot is a pointer to an object, as wide as any.
  static std::size_t bytesFor(U32 size) { return sizeof(Room) + size * sizeof(void*); }
};

EntityBase::ReadyToTell::Room* EntityBase::ReadyToTell::reserve(EntityBase const& entity) {
  U32 const size = entity.reactors_.size();
  auto* const room = static_cast<Room*>(::operator new(Room::bytesFor(size)));
  thisThread.readied = new (room) Room{&entity, thisThread.readied, thisThread.depth, size};
  return room;
}

namespace {

// What a change that needs no room leaves for the deliveries under it: a room for no entity.
constinit EntityBase::ReadyToTell::Room noRoom{nullptr, nullptr, 0, 0};
// Tags the rooms that a change hid; a room is as aligned as a pointer.
constexpr std::uintptr_t hiddenTag = 1;

}  // namespace

EntityBase::ReadyToTell::Room* EntityBase::ReadyToTell::hide() noexcept {
  auto const hidden = reinterpret_cast<std::uintptr_t>(thisThread.readied) | hiddenTag;
  thisThread.readied = &noRoom;
  return reinterpret_cast<Room*>(hidden);
}

void EntityBase::ReadyToTell::release(Room* room) noexcept {
  auto const word = reinterpret_cast<std::uintptr_t>(room);
  if (word & hiddenTag) {
    thisThread.readied = reinterpret_cast<Room*>(word & ~hiddenTag);
    return;
  }
  thisThread.readied = room->outer;
  ::operator delete(room);
}

Snapshot::Room EntityBase::roomFor(U32 size) const {
  ReadyToTell::Room* const room = thisThread.readied;
  bool const own =
      room && room->entity == this && room->depth == thisThread.depth && room->size >= size;
  if (!own) return Snapshot::roomFor(size);
  // Lent: the change gives it back once its delivery is over.
  room->entity = nullptr;
  return Snapshot::Room(room->slots(), Snapshot::RoomFree{.size = 0});
}

// Out of line, to keep the snapshot's stack frame off the way to a single reactor.
template <class Call>
[[gnu::noinline]] void EntityBase::tellEach(AttributeId id, void const* key, Call call) {
  // Compared, never followed: the entity may go during the walk.
  Qen::PtrInterface const* const self = this;
  U32 const size = reactors_.size();
  Snapshot snapshot(reactors_, size > Snapshot::inPlace ? roomFor(size) : Snapshot::Room());
  {
    Running const delivering;
    // Once the entity has gone, another may be made where it was, and a reactor moved onto that
    // one would pass for one of this entity's. So the entity's end clears every slot.
    Walk walk{this, thisThread.walks, snapshot.begin(), snapshot.end()};
    thisThread.walks = &walk;
    Qen::ScopeExit const walked([&walk] { thisThread.walks = walk.outer; });
    ReactorBase** const end = walk.end;
    for (ReactorBase** at = walk.begin; at != end; ++at) {
      ReactorBase* const reactor = *at;
      // It left the entity, or the entity has gone.
      if (!reactor) [[unlikely]]
        continue;
      // Most reactors are the callers' own, and held: those are called at once.
      if (reactor->toldBy(self)) [[likely]] {
        callGuarded(*reactor, id, call, at);
      } else if (reactor->qenNotifier() == self && !reactor->silent()) {
        // A companion.
        tell(*reactor, id, key, call, at);
      }
      // Touched only while it still watches the entity, which still lives.
      if (*at && !reactor->toldBy(self)) [[unlikely]]
        Running::passed(*reactor);
    }
  }
}

// A reactor may destroy the entity, so nothing here touches it once the first one has been called.
template <class Call>
inline void EntityBase::deliverWith(AttributeId id, void const* key, Call call) {
  if (reactors_.size() != 1) return tellEach(id, key, call);
  // As a walk of one, counting no reference either: should the reactor go, it is kept until the
  // outermost delivery ends.
  ReactorBase& reactor = *reactors_.head();
  // Held, and the callers' own. A change without a key comes from `qenNotify`, which calls such a
  // reactor itself: only a keyed one is asked here.
  if (key && reactor.toldBy(this)) [[likely]] {
    Running const delivering;
    SoleWalk const walk(this, reactor);
    return callGuarded(reactor, id, call, walk.slot());
  }
  if (reactor.isCompanion() && id != Qen::FrameworkId::zeroReferences) {
    auto& companion = static_cast<Companion&>(reactor);
    // A copy's own change, heard by its adapter alone, goes no further.
    if (companion.spendsEcho(id)) return;
    if (companion.relaysAtOnce() && !reactor.silent()) return companion.relayAtOnce(id, key);
  }
  tellGuarded(reactor, id, key, call);
}

template <class Call>
inline void EntityBase::tellGuarded(ReactorBase& reactor, AttributeId id, void const* key,
                                    Call call) {
  Running const delivering;
  if (!reactor.silent()) tell(reactor, id, key, call);
}

// Only a change other than the loss of the entity's last reference comes here, and `tell` relays
// it without the call. Out of line, to keep the guard's stack frame off the way of what is done at
// once.
[[gnu::noinline]] void Companion::relayGuarded(AttributeId id, void const* key) {
  EntityBase::tellGuarded(*this, id, key, [](ReactorBase&) {});
}

void EntityBase::deliver(AttributeId id, Callback callback) {
  deliverWith(id, nullptr, [callback](ReactorBase& reactor) { (reactor.*callback)(); });
}

template <class Key>
void EntityBase::deliver(AttributeId id, KeyedCallback<Key> callback, Key key) {
  deliverWith(id, &key, [callback, &key](ReactorBase& reactor) { (reactor.*callback)(key); });
}

template void EntityBase::deliver(AttributeId, KeyedCallback<Ovrix::IntfId>, Ovrix::IntfId);
template void EntityBase::deliver(AttributeId, KeyedCallback<Ovrix::EthAddr>, Ovrix::EthAddr);
template void EntityBase::deliver(AttributeId, KeyedCallback<Qen::Name>, Qen::Name);
template void EntityBase::deliver(AttributeId, KeyedCallback<Qen::String8>, Qen::String8);

void EntityBase::endWalks() const noexcept {
  for (Walk* walk = thisThread.walks; walk; walk = walk->outer) {
    if (walk->entity != this) continue;
    walk->entity = nullptr;
    std::fill(walk->begin, walk->end, nullptr);
  }
}

void EntityBase::zeroReferencesIs(bool) {
  qenNotify(Qen::FrameworkId::zeroReferences, &ReactorBase::onZeroReferences);
}

}  // namespace Dot1x::Frame
