// Transaction markers and sync modes: how a copy learns what its source no longer has.

#include <Dot1x/frame/replication/Adapter.h>

#include <Qen/core/ScopeExit.h>
#include <Qen/replication/Demuxer.h>

#include <limits>

namespace Dot1x::Frame {

namespace Flag = Qen::AdapterFlag;

void Adapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, U32) {
  if (!streamDemuxer()) return;
  admitRecord(id);
  Attribute const* const subject = id > 0 ? subjectOf(id) : nullptr;
  if (!subject) return;

  Qen::Ptr<EntityBase> const keep(&entity());
  Qen::Ptr<Adapter> const self(this);
  bool const fenced = fencedOff(id);
  Qen::ApplyingScope const applying(*this);
  // A text needs no begin marker; either of the others gives up what has come of it. In a
  // collection of texts an abort gives up only that, and the sweep goes on.
  if (subject->scalar.text || subject->valuesInPieces) {
    if (type != AttrTransactionType::begin) partialTextDel(id);
    if (subject->scalar.text || type == AttrTransactionType::abort) return;
  }
  if (!subject->collection) return;
  // A sweep across a fence would remove what the peer did not name there.
  if (fenced) return answerWhole();
  applyMarker(*subject, type);
}

// From the begin to the end or an abort, local changes to the collection wait and are spared. A
// begin or an abort visits no entry, nor does an end that finds nothing left to remove: what the
// sweep has named is told by stamps (`SweepCount`), and how much it has yet to name by a count in
// the link's flow. So each link's sweep is its own, and one that another link begins meanwhile
// takes nothing from it.
void Adapter::applyMarker(Attribute const& attribute, AttrTransactionType type) {
  entity().qenCountAccess();
  // A begin runs no reactor. Its flow may fail to be made, which refuses the marker.
  if (type == AttrTransactionType::begin) {
    peerSweepingIs(attribute.id, true);
    beginSweep(attribute, *flowIn(attribute.id));
    return entity().qenCountAccess();
  }
  // Ending a sweep makes nothing, so it cannot fail however the removals end.
  Qen::ScopeExit const noteSweep([&] {
    if (streamDemuxer()) peerSweepingIs(attribute.id, false);
  });
  if (type == AttrTransactionType::end && attribute.key) removeStale(attribute);
  // An abort, or the end for the single child, which only its own record removes: once the sweep
  // is over, it awaits nothing.
  entity().qenCountAccess();
}

// Every entry is stamped with an earlier count than the new one, or with 0, so none is named yet.
void Adapter::beginSweep(Attribute const& attribute, Qen::NboAttrLog::FlowIn& sweep) {
  CollectionAccess const& collection = *attribute.collection;
  sweep.unnamed = collection.size(entity());
  sweep.sweep = collection.sweepInc(entity());
  if (sweep.sweep != 0) return;
  // The count has come round, once in 2^32 sweeps: a stamp of long ago would pass for one of
  // this sweep's, so each goes back to 0, and the count starts past it. A sweep of another link
  // that began before then ends removing nothing (`removeStale`).
  forEachEntry(collection, entity(), [&](AnyKey const&, Qen::HashNode& node) {
    if (U32* const stamp = sweptIn(attribute, &node)) *stamp = 0;
  });
  sweep.sweep = collection.sweepInc(entity());
}

U32* Adapter::sweptIn(Attribute const& attribute, Qen::HashNode* node) const {
  if (!node) return nullptr;
  if (!attribute.marksAdapters) return attribute.collection->sweptIn(*node);
  Adapter* const adapter = adapterOf(*attribute.collection->member(node));
  return adapter ? &adapter->sweptIn_ : nullptr;
}

Qen::NboAttrLog::FlowIn* Adapter::sweepOf(Attribute const& attribute) const {
  Qen::NboAttrLog::FlowIn* const arriving = flowIn(attribute.id);
  return arriving && arriving->sweeping() ? arriving : nullptr;
}

void Adapter::namedIs(Attribute const& attribute, Qen::HashNode* node, bool wasAwaited) {
  U32* const stamp = sweptIn(attribute, node);
  if (!stamp) return;
  Qen::NboAttrLog::FlowIn* const sweep = sweepOf(attribute);
  if (sweep && sweep->unnamed != 0 && (wasAwaited || *stamp < sweep->sweep)) --sweep->unnamed;
  *stamp = attribute.collection->sweep(entity());
}

// An overstated count costs the end marker a visit; one too low would leave a stale entry.
void Adapter::awaitsOneMore(Attribute const& attribute) {
  Qen::NboAttrLog::FlowIn* const sweep = sweepOf(attribute);
  if (sweep && sweep->unnamed != std::numeric_limits<U32>::max()) ++sweep->unnamed;
}

bool Adapter::awaited(Attribute const& attribute, Qen::HashNode* node) const {
  Qen::NboAttrLog::FlowIn const* const sweep = sweepOf(attribute);
  U32 const* const stamp = sweep ? sweptIn(attribute, node) : nullptr;
  return stamp && *stamp < sweep->sweep;
}

// A member without an adapter on this link is one that the peer has never had.
bool Adapter::isStale(Attribute const& attribute, Qen::HashNode* node) const {
  if (!node || !sweepOf(attribute)) return false;
  if (attribute.marksAdapters && !adapterOf(*attribute.collection->member(node))) return true;
  return awaited(attribute, node);
}

// Only an end that has something to remove visits the entries. The stale keys are collected once,
// so a reactor that puts one back does not start it all again.
void Adapter::removeStale(Attribute const& attribute) {
  Qen::NboAttrLog::FlowIn const* const sweep = sweepOf(attribute);
  if (!sweep || sweep->unnamed == 0) return;
  // The count has come round since this sweep began, and its stamps with it.
  if (attribute.collection->sweep(entity()) < sweep->sweep) return;
  std::vector<AnyKey> stale;
  forEachEntry(*attribute.collection, entity(), [&](AnyKey const& key, Qen::HashNode& node) {
    if (isStale(attribute, &node)) stale.push_back(key);
  });

  for (AnyKey const& key : stale) {
    if (dropped()) return;
    Qen::HashNode* const node = attribute.collection->find(entity(), key);
    if (flow() && (flow()->isDirty(attribute.id, key) || flow()->sweepPending(attribute))) {
      namedIs(attribute, node);
    } else if (isStale(attribute, node)) {
      applyRemoval(attribute, key);
    }
  }
}

// A peer speaks for its own link alone: the entity's adapters on other links, which may have the
// same identifier there, keep their modes, and their peers are sent nothing again for it.
void Adapter::receiveSyncMode(In& in) {
  SyncMode const mode = SyncModeInstance(in.nextU32());
  {
    Qen::AdapterFlagScope const changing(*this, Flag::changingSyncMode);
    syncModeIs(mode);
  }
  if (msgChannel()) msgChannel()->modeIs(Qen::ChannelEntry::Mode::synced);

  // Only the link that feeds a copy speaks for its entry; never one that carries a root of this
  // process.
  if (mode != SyncMode::synced || !flag(Flag::holdsCopy)) return;
  auto* const dir = dynamic_cast<Qen::Dir*>(entity().parent());
  if (Qen::Dir::Entry* const entry = dir ? dir->entryOf(entity()) : nullptr) {
    entry->modeIs(Qen::Dir::Entry::Mode::synced);
  }
}

void Adapter::syncModeIs(SyncMode mode) {
  StreamAdapter::syncModeIs(mode);
  followSyncMode();
}

// At the peer's word, entering the resynchronising mode opens a sweep of every collection, and
// entering any other closes it.
void Adapter::followSyncMode() {
  Qen::NboAttrLog::Demuxer const* const demuxer = out().demuxer();
  if (!flag(Flag::applying) || !demuxer) return;
  bool const opening = syncMode() == SyncMode::resynchronising;
  for (Attribute const& attribute : table_.attributes) {
    if (!attribute.collection) continue;
    applyMarker(attribute, opening ? AttrTransactionType::begin : AttrTransactionType::end);
  }
}

}  // namespace Dot1x::Frame
