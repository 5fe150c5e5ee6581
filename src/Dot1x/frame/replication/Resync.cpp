// Transaction markers and sync modes: how a copy learns what its source no longer has.

#include <Dot1x/frame/replication/Adapter.h>

#include <Qen/core/ScopeExit.h>
#include <Qen/replication/Demuxer.h>

namespace Dot1x::Frame {

namespace Flag = Qen::AdapterFlag;

void Adapter::handleAttrTransaction(AttributeId id, AttrTransactionType type, U32) {
  if (!streamDemuxer()) return;
  admitRecord(id);
  Attribute const* const subject = id > 0 ? subjectOf(id) : nullptr;
  if (!subject) return;

  Qen::Ptr<EntityBase> const keep(&entity());
  Qen::ApplyingScope const applying(*this);
  if (subject->scalar.text) {
    // A text needs no begin marker; either of the others gives up what has come of it.
    if (type != AttrTransactionType::begin) partialTextDel(id);
  } else if (subject->valuesInPieces && type == AttrTransactionType::abort) {
    partialTextDel(id);
  } else if (subject->collection) {
    applyMarker(*subject, type);
  }
}

// From the begin to the end or an abort, local changes to the collection wait and are spared.
void Adapter::applyMarker(Attribute const& attribute, AttrTransactionType type) {
  Qen::ScopeExit const noteSweep([&] {
    if (streamDemuxer()) peerSweepingIs(attribute.id, type == AttrTransactionType::begin);
  });
  entity().qenCountAccess();
  if (type == AttrTransactionType::begin) {
    marksAre(attribute, true);
  } else if (type == AttrTransactionType::end && attribute.key) {
    removeStale(attribute);
  } else if (attribute.holdsMembers()) {
    // An abort, or the end for the single child, which only its own record removes.
    marksAre(attribute, false);
  }
  entity().qenCountAccess();
}

void Adapter::marksAre(Attribute const& attribute, bool marked) {
  forEachEntry(*attribute.collection, entity(),
               [&](AnyKey const&, Qen::HashNode& node) { markIs(attribute, &node, marked); });
}

void Adapter::markIs(Attribute const& attribute, Qen::HashNode* node, bool marked) {
  EntityBase* const member = attribute.collection->member(node);
  if (!attribute.marksAdapters) {
    if (node) (member ? member : node)->qenMarkedForDeletionIs(marked);
  } else if (Adapter* const adapter = member ? adapterOf(*member) : nullptr) {
    adapter->flagIs(Flag::resyncMark, marked);
  }
}

bool Adapter::isStale(Attribute const& attribute, Qen::HashNode* node) const {
  if (!node) return false;
  EntityBase* const member = attribute.collection->member(node);
  if (!attribute.marksAdapters) return (member ? member : node)->qenMarkedForDeletion();
  Adapter const* const adapter = adapterOf(*member);
  return !adapter || adapter->flag(Flag::resyncMark);
}

// The stale keys are collected once, so a reactor that puts one back does not start it all again.
void Adapter::removeStale(Attribute const& attribute) {
  std::vector<AnyKey> stale;
  forEachEntry(*attribute.collection, entity(), [&](AnyKey const& key, Qen::HashNode& node) {
    if (isStale(attribute, &node)) stale.push_back(key);
  });

  for (AnyKey const& key : stale) {
    if (dropped()) return;
    Qen::HashNode* const node = attribute.collection->find(entity(), key);
    if (flow() && (flow()->isDirty(attribute.id, key) || flow()->sweepPending(attribute))) {
      markIs(attribute, node, false);
    } else if (isStale(attribute, node)) {
      applyRemoval(attribute, key);
    }
  }
}

void Adapter::receiveSyncMode(In& in) {
  SyncMode const mode = SyncModeInstance(in.nextU32());
  for (auto const& adapter : entity().qenAdapters()) {
    if (adapter->entityId() != entityId() || !adapter->streamDemuxer()) continue;
    Qen::AdapterFlagScope const changing(*adapter, Flag::changingSyncMode);
    adapter->syncModeIs(mode);
  }
  if (msgChannel()) msgChannel()->modeIs(Qen::ChannelEntry::Mode::synced);

  // Only the link that feeds a copy speaks for its entry; never one that carries a root of this
  // process.
  if (mode != SyncMode::synced || !flag(Flag::readOnlyCopy)) return;
  auto* const dir = dynamic_cast<Qen::Dir*>(entity().parent());
  Qen::Dir::Entry* const entry = dir ? dir->entry(dir->nameOf(entity())) : nullptr;
  if (entry && entry->entity() == &entity()) {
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
