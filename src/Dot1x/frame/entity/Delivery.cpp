#include <Dot1x/frame/entity/EntityBase.h>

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

// Out of line, to keep the snapshot's stack frame off the way to a single reactor.
template <class Call>
[[gnu::noinline]] void EntityBase::tellEach(AttributeId id, void const* key, Call call) {
  for (Qen::SnapshotIterator reactor(reactors_); reactor; ++reactor) tell(*reactor, id, key, call);
}

// A reactor may destroy the entity, so nothing here touches it once the first one has been called.
template <class Call>
inline void EntityBase::deliverWith(AttributeId id, void const* key, Call call) {
  if (reactors_.size() != 1) return tellEach(id, key, call);
  tell(*Qen::Ptr(reactors_.head()), id, key, call);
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
