// From the dirty marks to records. Each step answers true when its attribute has nothing more to
// send for now, and false when the flush must end there and resume there.

#include <Dot1x/frame/replication/Adapter.h>

#include <Qen/replication/Demuxer.h>

namespace Dot1x::Frame {
namespace {

std::optional<TextCursor> takeSaved(FlowOut::Backlog* backlog) {
  return backlog ? std::exchange(backlog->saved, {}) : std::nullopt;
}

// The first replicated attribute from `id` on, or null.
Attribute const* replicatedFrom(EntityTable const& table, AttributeId id) {
  Attribute const* attribute = table.attribute(id);
  while (attribute && attribute->bit == 0) attribute = table.attribute(++id);
  return attribute;
}

}  // namespace

AttributeId Adapter::handleAttrFlowOut(AttributeId from) {
  FlowOut* const owing = flow();
  if (!owing) return 0;
  Qen::AdapterFlagScope const flushing(*this, Qen::AdapterFlag::flushing);

  owing->stoppedIs(false);
  while (!owing->pendingAborts().empty()) {
    AttributeId const id = owing->pendingAborts().front();
    sendTransactionMarker(id, AttrTransactionType::abort, 0);
    owing->pendingAbortDel(id);
  }

  Attribute const* next = replicatedFrom(table_, Qen::firstEntityAttributeId);
  if (from >= next->id) {
    next = subjectOf(from);
  } else if (AttributeId const resume = StreamAdapter::handleAttrFlowOut(from)) {
    return resume;
  }

  // The attributes lie in the table in the order of their identifiers.
  Attribute const* const end = table_.attributes.data() + table_.attributes.size();
  bool plain = flushesPlainly(*owing);
  if (owing->owesWholeState()) {
    U32 owed = owing->owed();
    if (plain && !sendInitialValues(owed)) return next->id;
    owing->owesNone(~owed);
    owing->owesWholeStateIs(false);
  }
  for (; next && next != end; ++next) {
    if (next->bit == 0) continue;
    // A plain flush asks nothing of what is not owed, and most of a whole state may not be.
    if (plain && !owing->owes(*next)) continue;
    if (!continueFlowOut()) return owing->hasDirtyAttributes() ? next->id : 0;
    owing->attrIdIs(next->id);
    if (plain && sendsWhole(*next)) {
      flushWhole(*next, *owing);
      continue;
    }
    bool const done = plain ? flushOwed(*next, *owing) : flushAttribute(*next, *owing);
    if (!done) return next->id;
    // What a collection sends may refuse a key, and `onRefused` may do anything.
    if (next->collection) plain = flushesPlainly(*owing);
  }
  return 0;
}

// As `handleAttrFlowOut` would send it with a flow that owes it all, and nothing else: the same
// records, and, where they stop for want of room, a flow that owes what that one would.
std::optional<AttributeId> Adapter::sendStateAtOnce() {
  if (table_.keyedBits != 0 || table_.ownsMembers || !sendsPlainly()) return std::nullopt;
  Qen::AdapterFlagScope const flushing(*this, Qen::AdapterFlag::flushing);
  U32 owed = table_.replicatedBits;
  bool whole = true;
  try {
    if (!sendInitialValues(owed)) {
      oweRest(owed, whole);
      return replicatedFrom(table_, Qen::firstEntityAttributeId)->id;
    }
    whole = false;
    for (Attribute const& attribute : table_.attributes) {
      if (owed == 0) break;
      if ((owed & attribute.bit) == 0) continue;
      if (!continueFlowOut()) {
        oweRest(owed, whole);
        return attribute.id;
      }
      if (sendsWhole(attribute)) {
        attribute.scalar.send(entity(), out(), entityId(), attribute.id);
      } else if (!writeText(attribute, attribute.scalar.text(entity()))) {
        // The flow that holds the rest of the text owes its bit, and what follows it.
        oweRest(owed, whole);
        return attribute.id;
      }
      owed &= ~attribute.bit;
    }
  } catch (...) {
    oweRest(owed, whole);
    throw;
  }
  return 0;
}

void Adapter::oweRest(U32 owed, bool whole) {
  AttributeId const first = whole ? 0 : FlowOut::pastAllAttributes;
  static_cast<FlowOut&>(streamDemuxer()->flushDriver().createFlowOut(*this, first)).owesAlso(owed);
}

// A number or a value: one record, which the output always has room for by now.
bool Adapter::sendsWhole(Attribute const& attribute) {
  return !attribute.key && !attribute.collection && !attribute.scalar.text;
}

void Adapter::flushWhole(Attribute const& attribute, FlowOut& flow) {
  attribute.scalar.send(entity(), out(), entityId(), attribute.id);
  flow.owesIs(attribute, false);
}

// Each question that `flushAttribute` asks of an attribute then has the same answer for all: it is
// admitted, nothing holds it back, and it has no backlog. Only a collection's flush may change
// that.
bool Adapter::flushesPlainly(FlowOut const& flow) const {
  return sendsPlainly() && !flow.holdsBacklogs();
}

bool Adapter::sendsPlainly() const {
  constexpr U32 required = Qen::AdapterFlag::attached | Qen::AdapterFlag::sending;
  constexpr U32 watched = required | Qen::AdapterFlag::muted | Qen::AdapterFlag::holdsCopy |
                          Qen::AdapterFlag::changingSyncMode;
  return (flags() & watched) == required && !flowInAny() && out().peerSweeps() == 0;
}

// Only a plain flush leaves values out, as nothing then refuses, holds back or is under way, so
// that the record stands for theirs exactly. A copy that is kept from before sets them back.
bool Adapter::sendInitialValues(U32& owed) {
  InitialValues const initial = table_.initialOf(entity(), owed);
  if (initial.bits == 0) return true;
  if (!continueFlowOut()) return false;
  out().record({entityId(), Qen::FrameworkId::initialValues}, initial.ids);
  owed &= ~initial.bits;
  return true;
}

bool Adapter::flushAttribute(Attribute const& attribute, FlowOut& flow) {
  if (!flow.owes(attribute) && !flow.backlog(attribute.id)) return true;
  try {
    if (!admits(attribute)) return true;
  } catch (Qen::ReadOnlyException const&) {
    // The copy has lost its right to write since; the refusal is given once.
    flow.owesIs(attribute, false);
    flow.backlogDel(attribute.id);
    throw;
  }
  if (heldBack(attribute)) return true;
  return flushOwed(attribute, flow);
}

bool Adapter::flushOwed(Attribute const& attribute, FlowOut& flow) {
  if (attribute.key) return flushCollection(attribute, flow);
  if (sendsWhole(attribute)) {
    flushWhole(attribute, flow);
    return true;
  }
  bool written = true;
  if (attribute.collection) {
    entity().qenCountAccess();
    written = writeKey(attribute, {}, attribute.collection->find(entity(), {}));
  } else {
    written = flushText(attribute, flow);
  }
  flow.owesIs(attribute, !written);
  return written;
}

bool Adapter::flushText(Attribute const& attribute, FlowOut& flow) {
  std::optional<TextCursor> saved = takeSaved(flow.backlog(attribute.id));
  flow.backlogDel(attribute.id);
  if (saved) return writePieces(attribute, *std::move(saved));
  return !flow.owes(attribute) || writeText(attribute, attribute.scalar.text(entity()));
}

bool Adapter::flushCollection(Attribute const& attribute, FlowOut& flow) {
  FlowOut::Backlog& backlog = flow.backlogIs(attribute.id);
  // The peer gathers one text at a time, so the one under way comes first.
  if (std::optional<TextCursor> const saved = takeSaved(&backlog)) {
    if (!writePieces(attribute, *saved)) return false;
    flow.dirtyDel(attribute.id, saved->key);
    backlog.bookmark = saved->key;
  }
  if (flow.owes(attribute)) {
    if (!sweep(attribute, backlog)) return false;
    flow.owesIs(attribute, false);
  }
  if (!flushDirtyKeys(attribute, backlog)) return false;
  if (backlog.dirtyKeys.empty()) flow.backlogDel(attribute.id);
  return true;
}

bool Adapter::sweep(Attribute const& attribute, FlowOut::Backlog& backlog) {
  if (!std::exchange(backlog.sweeping, true)) {
    sendTransactionMarker(attribute.id, AttrTransactionType::begin, 0);
    backlog.collapsed = false;
    backlog.bookmark.reset();
  }
  CollectionAccess const& collection = *attribute.collection;
  EntityBase const& owner = entity();
  auto* node = collection.after(owner, backlog.bookmark ? &*backlog.bookmark : nullptr);
  std::uint64_t version = collection.version(owner);
  while (node) {
    if (!flushKey(attribute, backlog, collection.keyOf(*node), node)) return false;
    // The entry after the one just sent is the one after the bookmark, found without a look-up
    // while nothing has come or gone.
    std::uint64_t const before = std::exchange(version, collection.version(owner));
    node = version == before ? collection.next(owner, *node)
                             : collection.after(owner, &*backlog.bookmark);
  }
  if (!continueFlowOut()) return false;
  sendTransactionMarker(attribute.id, AttrTransactionType::end, 0);
  backlog.sweeping = false;
  backlog.bookmark.reset();
  return true;
}

// Keys that turn dirty behind the bookmark wait for the next pass, so that busy ones starve none.
bool Adapter::flushDirtyKeys(Attribute const& attribute, FlowOut::Backlog& backlog) {
  auto const& dirty = backlog.dirtyKeys;
  while (DirtyKey* next = backlog.bookmark ? dirty.findNextG(*backlog.bookmark) : dirty.first()) {
    AnyKey const key = next->qenKey();
    entity().qenCountAccess();
    if (!flushKey(attribute, backlog, key, attribute.collection->find(entity(), key))) return false;
  }
  backlog.bookmark.reset();
  return true;
}

// Only a key that has been written whole is passed and loses its dirty mark.
bool Adapter::flushKey(Attribute const& attribute, FlowOut::Backlog& backlog, AnyKey const& key,
                       Qen::HashNode* node) {
  if (!continueFlowOut()) return false;
  bool const written = refusesKey(attribute, key) || writeKey(attribute, key, node);
  if (!written) {
    dirtyIs(attribute, key, true);
    return false;
  }
  // The backlog is the flow's own for the collection.
  if (!backlog.dirtyKeys.empty()) backlog.dirtyKeys.remove(key);
  backlog.bookmark = key;
  return true;
}

bool Adapter::serializeCollection(AttributeId id) {
  Attribute const& subject = attribute(id);
  Qen::Ptr<Adapter> const self(this);
  if (flow()) return continueFlowOut() && flushAttribute(subject, *flow()) && !heldBack(subject);
  forEachEntry(*subject.collection, entity(),
               [&](AnyKey const& key, Qen::HashNode&) { sendKey(subject, key); });
  return true;
}

void Adapter::qenInstantiateSerialize() {
  for (Attribute const& attribute : table_.attributes) {
    if (attribute.kind == AttributeKind::singleChild) sendKey(attribute, {});
    if (attribute.kind == AttributeKind::entityCollection) serializeCollection(attribute.id);
  }
}

void Adapter::freeResyncState(Qen::NboAttrLog::FlowOut& flow) {
  static_cast<FlowOut&>(flow).forgetProgress();
}

}  // namespace Dot1x::Frame
