// From a change to a record, or to a dirty mark.

#include <Dot1x/frame/replication/Adapter.h>

#include <Dot1x/frame/schema/TypeObject.h>
#include <Qen/replication/Demuxer.h>

namespace Dot1x::Frame {
namespace {

namespace Flag = Qen::AdapterFlag;
using Qen::NboAttrLog::MsgHeader;
using Qen::NboAttrLog::Out;

/// What a record with a key is reckoned to take besides the key and the value, generously.
constexpr std::size_t keyedRecordOverhead = 33;
constexpr int maxAttachAttempts = 8;

/// How much of an entity's own text fits in one record.
constexpr std::size_t wholePieceSize = Out::maxMessageSize() - MsgHeader::size - sizeof(bool);

/// How much of a text fits in one record.
std::size_t pieceSize(AnyKey const& key) {
  if (key.empty()) return wholePieceSize;
  // Every piece repeats the key. Beside a key that all but fills a message, pieces overrun it.
  constexpr std::size_t smallest = 1024;
  constexpr std::size_t overrunning = 16 * 1024;
  std::size_t const taken = key.as<Qen::String8>().size() + keyedRecordOverhead;
  return taken + smallest <= Out::maxMessageSize() ? Out::maxMessageSize() - taken : overrunning;
}

Qen::String8 const* textOf(Attribute const& attribute, Qen::HashNode const* node) {
  return node ? static_cast<Qen::String8 const*>(attribute.collection->value(*node)) : nullptr;
}

}  // namespace

void Adapter::doNotification(AttributeId id, void const* key) {
  Attribute const* const subject = subjectOf(id);
  if (!subject || (id < 0 && !subject->key)) return;

  if (subject->collection) {
    keyChanged(*subject, key);
  } else if (subject->scalar.text) {
    sendText(*subject);
  } else {
    sendScalar(*subject);
  }
}

// A number that goes out at once, as `sendScalar` would send it, reaches no code but the record's,
// and its few bytes fit the room that there is: nothing here throws. Nor does spending the echo of
// a change that the adapter applies. Whatever else waits for the guard.
void Adapter::doNotificationAtOnce(AttributeId id, void const* key) {
  Attribute const* const own = table_.attribute(id);
  if (own && own->numberWidth != 0 && writesAtOnce()) {
    return own->scalar.send(entity(), out(), entityId(), id);
  }
  if (echo_ && !flow() && spendsEcho(id, key)) return;
  companion().relayGuarded(id, key);
}

// The peer's own change of a collection, which this adapter is applying, goes no further. Without
// a flow nothing else is done for it, and copying the key and comparing it throw nothing.
bool Adapter::spendsEcho(AttributeId id, void const* key) {
  Attribute const* const subject = subjectOf(id);
  if (!subject || &echo_->attribute != subject || (id < 0 && !subject->key)) return false;
  return hearsEcho(*subject, subject->key ? subject->key->at(key) : AnyKey());
}

[[gnu::noinline]] void Adapter::keyChanged(Attribute const& attribute, void const* key) {
  AnyKey const changed = attribute.key ? attribute.key->at(key) : AnyKey();
  KeyNews const news = newsOf(attribute);
  if (hearsEcho(attribute, changed)) {
    // The peer wrote it, so it knows of the key whatever this end owed it.
    if (flow()) flow()->heardIs(attribute.id, changed);
    return;
  }
  // What changes meanwhile may be an entry that the peer's sweep must remove.
  awaitsOneMore(attribute);
  sendKey(attribute, changed, news);
}

// Only a link that owes keys of the collection keeps count, and only one change after another
// that it heard tells it anything: a key is new when the owner counts one modification more and
// the collection holds one entry more. Whatever else it misses, it takes the key as heard of.
Adapter::KeyNews Adapter::newsOf(Attribute const& attribute) const {
  FlowOut::Backlog* const backlog = flow() ? flow()->backlog(attribute.id) : nullptr;
  if (!backlog) return KeyNews::changed;
  bool const made =
      backlog->madeKey(entity().modificationCount(), attribute.collection->size(entity()));
  return made ? KeyNews::made : KeyNews::changed;
}

// Whether this adapter carries changes at all. Raises the refusal on a read-only copy.
bool Adapter::admits(Attribute const& attribute) const {
  constexpr U32 required = Flag::attached | Flag::sending;
  if ((flags() & (required | Flag::muted)) != required) return false;
  if (flag(Flag::holdsCopy) && !convertedToWritable()) refuseChange(attribute);
  return true;
}

// Whether a change made at this end goes out now. One to a copy does only while the link lets this
// end write it: a write to a copy whose first state is still arriving, or that has heard a fence,
// would cross what is on its way down, and stays local.
bool Adapter::admitsChange(Attribute const& attribute) const {
  if (!admits(attribute)) return false;
  if (flag(Flag::holdsCopy) && !streamDemuxer()->mayWrite(entity())) refuseChange(attribute);
  return true;
}

void Adapter::refuseChange(Attribute const& attribute) const {
  doThrowReadOnly(static_cast<TypeObject*>(entity().fwkType())->description(attribute.id));
}

// Whether the peer is in the middle of something that a change must not cut across.
bool Adapter::heldBack(Attribute const& attribute) const {
  Qen::NboAttrLog::FlowIn const* const arriving = flowIn(attribute.id);
  Attribute const* holder = nullptr;
  return flag(Flag::changingSyncMode) || (arriving && arriving->sweeping()) ||
         awaitingOwner(holder);
}

inline bool Adapter::mayWriteNow(Attribute const& attribute) const {
  return !heldBack(attribute) &&
         prepareImmediateTransmission(attribute.id, !out().hasSufficientBuffer());
}

FlowOut& Adapter::deferred(Attribute const& attribute) {
  auto& flow = streamDemuxer()->flushDriver().createFlowOut(*this, FlowOut::pastAllAttributes);
  flow.attrIdIs(attribute.id);
  ownersSweepHolds();
  return static_cast<FlowOut&>(flow);
}

void Adapter::dirtyIs(Attribute const& attribute, AnyKey const& key, bool dirty, KeyNews news) {
  FlowOut* const owing = dirty ? &deferred(attribute) : flow();
  if (!owing) return;
  // A keyed attribute is a collection; a scalar, a text or the child has its bit alone.
  if (!attribute.key || !attribute.collection) return owing->owesIs(attribute, dirty);
  if (!dirty) return void(owing->dirtyDel(attribute.id, key));
  keyOwed(attribute, key, *owing, news);
}

// What a link keeps for a peer that falls behind is bounded by the collection: past that, the keys
// give way to a sweep. A peer that may write has records of its own on the way, which a sweep that
// crossed them would undo, so the link gives that peer up instead; a new link resynchronises.
void Adapter::keyOwed(Attribute const& attribute, AnyKey const& key, FlowOut& owing, KeyNews news) {
  Qen::NboAttrLog::FlowIn const* const arriving = flowIn(attribute.id);
  bool const peerSweeping = arriving && arriving->sweeping();
  // Unless the peer's sweep must spare the key, the sweep to come sends it anyway.
  if (!peerSweeping && owing.sweepPending(attribute)) return;
  owing.dirtyIs(attribute.id, key, true, news != KeyNews::made);
  std::size_t const size = attribute.collection->size(entity());
  // From now on the changes that follow tell whether they make their keys.
  if (news != KeyNews::other)
    owing.backlog(attribute.id)->madeKey(entity().modificationCount(), size);
  if (owing.backlogOutgrows(attribute.id, size)) {
    // Only an attached adapter has a flow.
    Qen::NboAttrLog::Demuxer& demuxer = *streamDemuxer();
    owing.sweepAgain(attribute, demuxer.flushDriver());
    if (!flag(Flag::readOnlyPeer) || convertedToWritable()) {
      demuxer.giveUp(Qen::concat("the peer has fallen too far behind in ", entity().quotedName(),
                                 " ", attribute.name));
    }
  }
  if (peerSweeping) peersSweepHolds(attribute);
}

// The peer's sweep of a collection holds back as many local changes, of the collection or of the
// members that it has yet to name, as the collection has entries and the allowance; no more.
void Adapter::peersSweepHolds(Attribute const& attribute) {
  Qen::NboAttrLog::FlowIn* const arriving = flowIn(attribute.id);
  if (!arriving || !arriving->sweeping()) return;
  if (FlowOut::outgrows(++arriving->heldBack, attribute.collection->size(entity()))) {
    abandonPeersSweep(attribute);
  }
}

void Adapter::ownersSweepHolds() {
  Attribute const* collection = nullptr;
  if (Adapter* const owner = awaitingOwner(collection)) owner->peersSweepHolds(*collection);
}

// The owner is looked for only while a sweep is under way on the link, which is seldom.
Adapter* Adapter::sweepingOwner(Attribute const*& collection) const {
  if (!streamDemuxer() || out().peerSweeps() == 0) return nullptr;
  auto* const owner = dynamic_cast<EntityBase*>(entity().parent());
  auto* const adapter = owner ? static_cast<Adapter*>(owner->qenAdapterOn(out())) : nullptr;
  collection = adapter ? adapter->table_.attribute(entity().parentAttrId()) : nullptr;
  bool const sweeping = collection && collection->collection && collection->marksAdapters &&
                        adapter->sweepOf(*collection);
  return sweeping ? adapter : nullptr;
}

Adapter* Adapter::awaitingOwner(Attribute const*& collection) const {
  Adapter* const owner = sweepingOwner(collection);
  return owner && owner->awaited(*collection, &entity()) ? owner : nullptr;
}

// As if the peer had aborted its sweep, except that it spares every entry: an end marker that
// follows removes nothing that this end has had no chance to send.
void Adapter::abandonPeersSweep(Attribute const& attribute) { peerSweepingIs(attribute.id, false); }

void Adapter::sendScalar(Attribute const& attribute) {
  if (!admitsChange(attribute)) return;
  if (!mayWriteNow(attribute)) return deferred(attribute).owesIs(attribute, true);
  if (flow()) flow()->owesIs(attribute, false);
  attribute.scalar.send(entity(), out(), entityId(), attribute.id);
}

bool Adapter::sendText(Attribute const& attribute) {
  if (!admitsChange(attribute)) return true;
  // The text that is arriving will replace this one.
  if (handlingFlowInFor(attribute.id)) return false;

  if (flow()) flow()->abandonText(attribute.id, {});
  bool const written = !flow() && mayWriteNow(attribute) &&
                       out().freeSpace() >= Out::bufferBlockSize &&
                       writeText(attribute, attribute.scalar.text(entity()));
  dirtyIs(attribute, {}, !written);
  return written;
}

bool Adapter::sendKey(Attribute const& attribute, AnyKey const& key, KeyNews news) {
  if (!admitsChange(attribute) || refusesKey(attribute, key)) return true;
  Qen::HashNode* const node = attribute.collection->find(entity(), key);
  if (attribute.holdsMembers()) entity().qenCountAccess();

  if (flow()) flow()->abandonText(attribute.id, key);
  // A key made and removed before the peer heard of it changes nothing that the peer holds.
  if (!node && news != KeyNews::other && flow() && flow()->unheardDel(attribute.id, key)) {
    return true;
  }
  bool written = false;
  try {
    written = mayWriteNow(attribute) &&
              (!attribute.valuesInPieces || fitsAtOnce(key, textOf(attribute, node))) &&
              writeKey(attribute, key, node);
  } catch (...) {
    dirtyIs(attribute, key, true);
    throw;
  }
  dirtyIs(attribute, key, !written, news);
  return written;
}

bool Adapter::serializeKey(AttributeId id, AnyKey const& key, void const* value, bool absent) {
  Attribute const& subject = attribute(id);
  if (!subject.collection->holds(subject.collection->find(entity(), key),
                                 absent ? nullptr : value)) {
    Qen::throwRangeException(Qen::concat(subject.name, ": not what the collection holds"));
  }
  return sendKey(subject, key);
}

bool Adapter::serializeMember(AttributeId id, AnyKey const& key, EntityBase const* member) {
  return serializeKey(id, key, member, !member);
}

void Adapter::checkKey(Attribute const& attribute, AnyKey const& key) {
  std::size_t const size = key.visit([](auto const& held) -> std::size_t {
    if constexpr (std::derived_from<std::remove_cvref_t<decltype(held)>, Qen::String8>) {
      return held.size();
    } else {
      return 0;
    }
  });
  if (size > maxTextKeySize) {
    Qen::throwRangeException(Qen::concat(attribute.name, ": key too long to replicate"));
  }
}

// The refusal is the caller's last act, as `onRefused` may do anything.
bool Adapter::refusesKey(Attribute const& attribute, AnyKey const& key) {
  try {
    checkKey(attribute, key);
    return false;
  } catch (Qen::RangeException const&) {
    streamDemuxer()->refuse(std::current_exception());
    return true;
  }
}

// Whether an entry of a collection of texts, or its removal, may start outside a flush. Once there
// is a flow another text may be under way, so only what fits in one record may.
bool Adapter::fitsAtOnce(AnyKey const& key, Qen::String8 const* value) const {
  std::size_t const estimate = key.as<Qen::String8>().size() + keyedRecordOverhead +
                               (value ? value->size() + sizeof(U32) : 0);
  std::size_t const room = out().freeSpace();
  if (!flow()) return room >= Out::bufferBlockSize + (value ? 0 : estimate);
  return estimate <= Out::maxMessageSize() && room >= Out::bufferBlockSize + estimate;
}

// Writes the present state of one key. False if some of it remains to be written.
bool Adapter::writeKey(Attribute const& attribute, AnyKey const& key, Qen::HashNode* node) {
  if (EntityBase* const member = attribute.collection->member(node)) {
    return writeMember(attribute, *member);
  }
  if (!node || attribute.holdsMembers()) {
    // A removal without a key (the single child) is an empty body, exactly 0 bytes wide.
    out().record({.entityId = entityId(), .attributeId = -attribute.id, .flag = !key.empty()}, key);
    return true;
  }
  if (attribute.valuesInPieces) return writePieces(attribute, {key, *textOf(attribute, node)});
  attribute.collection->sendEntry(*node, out(), {entityId(), attribute.id});
  return true;
}

bool Adapter::writeMember(Attribute const& attribute, EntityBase& member) {
  for (int attempt = 1;; ++attempt) {
    try {
      memberAdapterIs(attribute.id, flags(), member);
      return true;
    } catch (Qen::EntityIdUnavailableException const&) {
      deferred(attribute).stoppedIs(true);
      return false;
    } catch (Qen::AttrLogRecordException const&) {
      if (attempt == maxAttachAttempts) throw;
    }
  }
}

// One that fits in a piece is written as `writePieces` writes its only piece.
bool Adapter::writeText(Attribute const& attribute, Qen::String8 const& text) {
  if (text.size() > wholePieceSize) return writePieces(attribute, {{}, text});
  out().record({entityId(), attribute.id}, Qen::NboAttrLog::TextPiece{text.view(), true});
  return true;
}

// Writes one piece, and in a flush as many more as fit. False if it had to save the rest.
bool Adapter::writePieces(Attribute const& attribute, TextCursor cursor) {
  do {
    std::string_view const piece = cursor.text.view().substr(cursor.sent, pieceSize(cursor.key));
    cursor.sent += piece.size();
    bool const last = cursor.sent == cursor.text.size();
    out().record({entityId(), attribute.id}, cursor.key, Qen::NboAttrLog::TextPiece{piece, last});
    if (last) return true;
  } while (flag(Flag::flushing) && continueFlowOut());

  deferred(attribute).backlogIs(attribute.id).saved = std::move(cursor);
  return false;
}

}  // namespace Dot1x::Frame
