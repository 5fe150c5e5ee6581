#include <Dot1x/frame/entity/EntityBase.h>

#include <Qen/core/ScopeExit.h>

#include <algorithm>
#include <deque>
#include <memory>

namespace Dot1x::Frame {

template <class Call>
inline void EntityBase::tell(ReactorBase& reactor, AttributeId id, void const* key, Call call) {
  try {
    if (reactor.isCompanion_ && id != Qen::FrameworkId::zeroReferences) {
      static_cast<Companion&>(reactor).relay(id, key);
    } else {
      call(reactor);
    }
  } catch (...) {
    reactor.onNotificationException(id);
  }
}

// A delivery holds no reference to the reactors that it walks. Instead, while one runs on this
// thread, a reactor whose last reference goes is kept alive (`ReactorBase::zeroReferencesIs`) and
// skipped; the outermost delivery destroys it when it passes it, as a counted snapshot would, or
// when it ends. An inner delivery only skips it, since an outer one may still have it ahead.
//
// Destroying a kept reactor may start deliveries of its own, which keep and pass others. So each
// leaves the kept ones before it is destroyed, and is still skipped while it is being destroyed.

/// The reactors that deliveries keep, in the order of their release. Each knows its slot, so that
/// it leaves in constant time. Empty slots at either end go at once, without touching a reactor;
/// those between are closed up once they are the most.
class KeptReactors {
 public:
  static bool holds(ReactorBase const& reactor) {
    return reactor.keptSlot_ != ReactorBase::notKept;
  }

  /// May throw, before it keeps the reactor.
  void add(ReactorBase& reactor) {
    if (first_ + slots_.size() == ReactorBase::notKept) closeUp();
    slots_.push_back(&reactor);
    reactor.keptSlot_ = static_cast<U32>(first_ + slots_.size() - 1);
    ++live_;
  }

  /// Requires a kept reactor.
  void take(ReactorBase& reactor) {
    slots_[std::exchange(reactor.keptSlot_, ReactorBase::notKept) - first_] = nullptr;
    --live_;
    while (!slots_.empty() && !slots_.back()) slots_.pop_back();
    for (; !slots_.empty() && !slots_.front(); ++first_) slots_.pop_front();
    if (live_ < slots_.size() / 2) closeUp();
  }

  /// Takes the first kept reactor; null if none is.
  ReactorBase* takeFirst() {
    if (slots_.empty()) return nullptr;
    ReactorBase* const reactor = slots_.front();
    take(*reactor);
    return reactor;
  }

 private:
  void closeUp() {
    std::erase(slots_, nullptr);
    slots_.shrink_to_fit();
    first_ = 0;
    for (U32 slot = 0; slot < slots_.size(); ++slot) slots_[slot]->keptSlot_ = slot;
  }

  // The first and the last are never empty.
  std::deque<ReactorBase*> slots_;
  // The number of the first slot.
  U32 first_ = 0;
  std::size_t live_ = 0;
};

namespace {

// What this thread is delivering. Plain data, so that reaching it costs no call.
struct Deliveries {
  int depth = 0;
  // The outermost delivery that has ended is destroying what was kept.
  bool draining = false;
  // Made at the first release and deleted once it has been drained.
  KeptReactors* kept = nullptr;
};

[[gnu::tls_model("initial-exec")]] constinit thread_local Deliveries thisThread;

// Lets go of a kept reactor, which is destroyed; one that has left to be destroyed stays alone.
void destroy(ReactorBase& reactor) {
  if (!KeptReactors::holds(reactor)) return;
  thisThread.kept->take(reactor);
  reactor.referencesDec();
}

// Lets go of every kept reactor once no delivery runs, those kept meanwhile too. A delivery that a
// destruction starts runs to its end here, and leaves what it keeps to this loop.
[[gnu::noinline]] void destroyKept() {
  if (thisThread.draining) return;
  thisThread.draining = true;
  Qen::ScopeExit const drained([] {
    delete std::exchange(thisThread.kept, nullptr);
    thisThread.draining = false;
  });
  while (ReactorBase* const reactor = thisThread.kept->takeFirst()) reactor->referencesDec();
}

}  // namespace

// Kept before it is listed: should the list fail to grow, the reactor leaks rather than leaving a
// delivery to walk over freed memory.
void ReactorBase::zeroReferencesIs(bool) {
  if (released_ || thisThread.depth == 0) return;
  released_ = true;
  referencesInc();
  if (!thisThread.kept) thisThread.kept = new KeptReactors;
  thisThread.kept->add(*this);
}

/// Marks this thread as delivering for as long as it lives.
class EntityBase::Running {
 public:
  Running() { ++thisThread.depth; }
  Running(Running const&) = delete;
  Running& operator=(Running const&) = delete;
  // A destructor that runs here may deliver, and keep reactors in a list of its own.
  ~Running() {
    if (--thisThread.depth == 0 && thisThread.kept) [[unlikely]]
      destroyKept();
  }

  /// The walk has passed `reactor`, which it may not touch again.
  static void passed(ReactorBase& reactor) {
    if (reactor.released_ && thisThread.depth == 1) [[unlikely]]
      destroy(reactor);
  }
};

// Out of line, to keep the snapshot's stack frame off the way to a single reactor.
template <class Call>
[[gnu::noinline]] void EntityBase::tellEach(AttributeId id, void const* key, Call call) {
  Qen::ListSnapshot<ReactorBase> snapshot(reactors_);
  Running const delivering;
  for (ReactorBase* const reactor : snapshot) {
    if (!reactor->released_) tell(*reactor, id, key, call);
    Running::passed(*reactor);
  }
}

// A reactor may destroy the entity, so nothing here touches it once the first one has been called.
template <class Call>
inline void EntityBase::deliverWith(AttributeId id, void const* key, Call call) {
  if (reactors_.size() != 1) return tellEach(id, key, call);
  // As a walk of one, counting no reference either: should the reactor go, it is kept until the
  // outermost delivery ends.
  ReactorBase& reactor = *reactors_.head();
  if (reactor.isCompanion_ && id != Qen::FrameworkId::zeroReferences) {
    auto& companion = static_cast<Companion&>(reactor);
    // A copy's own change, heard by its adapter alone, goes no further.
    if (companion.spendsEcho(id)) return;
    if (companion.relaysAtOnce() && !reactor.released_) return companion.relayAtOnce(id, key);
  }
  tellGuarded(reactor, id, key, call);
}

template <class Call>
inline void EntityBase::tellGuarded(ReactorBase& reactor, AttributeId id, void const* key,
                                    Call call) {
  Running const delivering;
  if (!reactor.released_) tell(reactor, id, key, call);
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

void EntityBase::zeroReferencesIs(bool) {
  qenNotify(Qen::FrameworkId::zeroReferences, &ReactorBase::onZeroReferences);
}

}  // namespace Dot1x::Frame
