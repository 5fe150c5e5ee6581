#include <Qen/replication/StreamAdapter.h>

#include <Qen/core/Hash.h>
#include <Qen/core/ScopeExit.h>
#include <Qen/replication/Demuxer.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace Qen {

using NboAttrLog::Demuxer;
using NboAttrLog::FlowIn;
using NboAttrLog::PartialText;

namespace {

Demuxer& demuxerOf(NboAttrLog::Out const& out) {
  if (!out.demuxer()) throwInternalException("the output belongs to no open link");
  return *out.demuxer();
}

constexpr char const* underWayTooLong = ": texts under way longer than maxValueSize";

}  // namespace

bool StreamAdapter::continuesText(FlowIn const& flow, String8 const& key) {
  switch (flow.text()) {
    case FlowIn::Text::gathering: return flow.gathered.key() == key;
    case FlowIn::Text::skipping:
      // The hash is keyed with the process's seed, so a peer cannot make one key pass for another.
      return key.size() == flow.skippedKeySize && hashBytes(key.view()) == flow.skippedKeyHash;
    case FlowIn::Text::none: break;
  }
  return false;
}

void StreamAdapter::zeroReferencesIs(bool) {
  if (!flag(AdapterFlag::applying) || flag(AdapterFlag::keptWhileApplying)) return;
  flagIs(AdapterFlag::keptWhileApplying, true);
  referencesInc();
}

namespace {

// The entities that adapters have let go of while they applied a record, each with the reference
// that its adapter gave back, until the record is done. Only a caller that changes how an adapter
// watches its entity from a reactor puts one here, and each adapter at most one of each entity.
// Never destroyed, so that a model may end in any static's destructor.
struct KeptEntities {
  std::mutex guard;
  std::vector<std::pair<StreamAdapter const*, PtrInterface const*>> entities;
};

KeptEntities& keptEntities() {
  static auto* const kept = new KeptEntities;
  return *kept;
}

// One of the entities kept for `adapter`, taken out, or null.
PtrInterface const* takeKept(StreamAdapter const* adapter) {
  KeptEntities& kept = keptEntities();
  std::scoped_lock const lock(kept.guard);
  auto const found =
      std::ranges::find(kept.entities, adapter, &decltype(kept.entities)::value_type::first);
  if (found == kept.entities.end()) return nullptr;
  PtrInterface const* const entity = found->second;
  kept.entities.erase(found);
  return entity;
}

}  // namespace

void StreamAdapter::letGo(PtrInterface const& notifier) {
  if (!flag(AdapterFlag::applying)) return notifier.referencesDec();
  KeptEntities& kept = keptEntities();
  {
    std::scoped_lock const lock(kept.guard);
    std::pair<StreamAdapter const*, PtrInterface const*> const entry(this, &notifier);
    // Kept already for this record: that reference keeps it.
    if (std::ranges::find(kept.entities, entry) == kept.entities.end()) {
      try {
        kept.entities.push_back(entry);
      } catch (std::bad_alloc const&) {
        // With no room to note it, the entity keeps the reference for good rather than go while
        // the record is about it.
        return;
      }
      flagIs(AdapterFlag::entityKeptWhileApplying, true);
      return;
    }
  }
  notifier.referencesDec();
}

// Giving an entity back may run the reactors of its teardown, which may let go of this adapter.
void StreamAdapter::applied(Qen_BitSet owed) {
  Ptr<StreamAdapter> const self(this);
  if (owed & AdapterFlag::keptWhileApplying) referencesDec();
  if (!(owed & AdapterFlag::entityKeptWhileApplying)) return;
  while (PtrInterface const* const entity = takeKept(this)) entity->referencesDec();
}

StreamAdapter::SyncMode StreamAdapter::SyncModeInstance(U32 number) {
  if (number > static_cast<U32>(SyncMode::resynchronising)) throwRangeException("SyncMode");
  return static_cast<SyncMode>(number);
}

void StreamAdapter::syncModeIs(SyncMode mode) {
  if (Demuxer* const demuxer = streamDemuxer()) demuxer->syncModeIs(*this, mode);
  syncMode_ = mode;
  if (mounted() && mode == SyncMode::synced) channel_->fence().syncedHeard();
  if (mounted() && streamDemuxer()) {
    Demuxer::relaysUpstreamIs(*qenNotifierEntity(), mode == SyncMode::synced);
  }
}

void StreamAdapter::qenOnInit() {
  if (id_.assigned()) return;
  Demuxer& demuxer = demuxerOf(*out_);
  demuxer.reactorIs(demuxer.newEntityId(), *this);
}

void StreamAdapter::doEntityIdIs(EntityId id) { demuxerOf(*out_).reactorIs(id, *this); }

void StreamAdapter::doRemountSelf(Ptr<NboAttrLog::Out> const& out) {
  Ptr<StreamAdapter> const self(this);
  if (Demuxer* const demuxer = streamDemuxer()) demuxer->reactorDel(id_);
  if (out) demuxerOf(*out).publish(qenNotifierEntity(), convertedToWritable());
}

void StreamAdapter::onNotificationException(AttributeId) {
  if (Demuxer* const demuxer = streamDemuxer()) demuxer->refuse(std::current_exception());
}

void StreamAdapter::doThis() {
  if (Demuxer* const demuxer = streamDemuxer()) demuxer->flushDriver().sendState(*this);
}

void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 number) {
  out_->record({id_, FrameworkId::transactionMarker}, id, type, number);
}

void StreamAdapter::doThrowReadOnly(Ptr<QenAttr const> const& attr) const {
  throw ReadOnlyException(concat("write to a read-only copy: ", qenNotifierEntity()->quotedName(),
                                 " attribute: ", attr ? attr->name().view() : "unknown"));
}

void StreamAdapter::doBaseQenNboAttrLogSaMsg(AttributeId id, NboAttrLog::In& in) {
  bool const applying = flag(AdapterFlag::applying);
  if (id == FrameworkId::access && applying && mounted())
    return channel_->writableIs(in.nextbool());
  if (id == FrameworkId::fence && applying && flag(AdapterFlag::announced)) {
    return receiveFence(in.nextU32());
  }
  throw AttrLogRecordException(concat("record for an attribute that ",
                                      qenNotifierEntity()->fwkType()->name(),
                                      " does not replicate"));
}

// To a copy, a fence says that it is no longer whole; from it, that it has heard so, and that what
// it wrote before has all arrived.
void StreamAdapter::receiveFence(U32 fence) {
  Demuxer* const demuxer = streamDemuxer();
  if (!mounted()) return demuxer->flushDriver().fenceEchoed(*channel_, fence);
  StreamAdapter::syncModeIs(SyncMode::initial);
  if (streamDemuxer()) demuxer->flushDriver().fenceHeard(*this, fence);
}

std::optional<String8> StreamAdapter::gatherPiece(AttributeId id, String8 const& key, FlowIn* flow,
                                                  bool continues, NboAttrLog::TextPiece piece) {
  // A text that finds no room for the entry that would keep it is skipped, and its entry counted
  // apart; with no room for that either, the link gives up.
  bool roomToGather = true;
  if (!continues && !flow) {
    try {
      flow = flowInIs(id, false);
      roomToGather = flow != nullptr;
      if (!flow) flow = flowInIs(id, true);
    } catch (std::bad_alloc const&) {
      noRoomToSkip(id);
      throw;
    }
    if (!flow) {
      noRoomToSkip(id);
      throwRangeException(concat(qenNotifierEntity()->attributeString(id), underWayTooLong));
    }
  }
  if (!continues) flow->textIs(FlowIn::Text::gathering);
  // However the piece ends, the last one ends the text, and a text that has lost a piece is
  // skipped to its end: the copy never holds a text that its source never had.
  ScopeExit const ended([this, id, last = piece.last] {
    if (last) partialTextDel(id);
  });
  bool taken = false;
  ScopeExit const skipOnFailure([this, flow, &key, &taken] {
    if (!taken) skip(*flow, key.view());
  });

  // The texts under way on the link share one budget, so a peer that starts many and ends none
  // holds no more than one long text would.
  PartialText& gathered = flow->gathered;
  char const* refusal = nullptr;
  if (flow->text() == FlowIn::Text::gathering &&
      !(roomToGather && (continues || gathered.start(key)) && gathered.append(piece.bytes))) {
    std::size_t const alone =
        FlowIn::charge() + key.heapSize() + gathered.bytes().size() + piece.bytes.size();
    refusal = alone > demuxerOf(*out_).textBudget().limit() ? ": text longer than maxValueSize"
                                                            : underWayTooLong;
    skip(*flow, key.view());
  }

  // A refused piece has had its text skipped, and perhaps its flow dropped with the link.
  std::optional<String8> whole;
  if (!refusal && piece.last && flow->text() == FlowIn::Text::gathering) {
    whole = String8(gathered.bytes());
  }
  taken = true;
  if (refusal) throwRangeException(concat(qenNotifierEntity()->attributeString(id), refusal));
  return whole;
}

// What is skipped holds neither bytes nor key; its entry is counted apart, and with no room there
// the link gives up. Last, as `onRefused` may destroy the link, and the flow with it.
void StreamAdapter::skip(FlowIn& flow, std::string_view key) noexcept {
  bool const countedApart = flow.text() == FlowIn::Text::skipping || flow.sweeping();
  Demuxer* const demuxer = out_->demuxer();
  bool const noRoom =
      !countedApart && demuxer && !demuxer->textBudget().admits(FlowIn::charge(), true);
  AttributeId const id = flow.attributeId;
  flow.textIs(FlowIn::Text::skipping);
  flow.skippedKeySize = key.size();
  flow.skippedKeyHash = hashBytes(key);
  flow.gathered.clear();
  if (noRoom) noRoomToSkip(id);
}

void StreamAdapter::textLost(AttributeId id, std::span<std::byte const> body) {
  NboAttrLog::In in(body);
  std::string_view const key = in.nextStringView();
  // An empty body after the key adds nothing, and a last piece ends its text.
  if (in.remaining() == 0) return;
  textSkipped(id, key, in.nextbool());
}

bool StreamAdapter::skipsText(AttributeId id, std::string_view key) const {
  FlowIn const* const flow = flowIn(id);
  return flow && flow->text() == FlowIn::Text::skipping && key.size() == flow->skippedKeySize &&
         hashBytes(key) == flow->skippedKeyHash;
}

void StreamAdapter::textSkipped(AttributeId id, std::string_view key, bool last) {
  if (last) return partialTextDel(id);
  FlowIn* flow = flowIn(id);
  try {
    if (!flow) flow = flowInIs(id, true);
  } catch (std::bad_alloc const&) {
    flow = nullptr;
  }
  if (!flow) return noRoomToSkip(id);
  skip(*flow, key);
}

// With nowhere to note that a text is skipped, for want of memory or of room in the budget, its
// next piece would pass for the start of another. Without the memory to name the attribute, the
// refusal names none.
void StreamAdapter::noRoomToSkip(AttributeId id) noexcept {
  Demuxer* const demuxer = out_->demuxer();
  if (!demuxer) return;
  constexpr std::string_view noRoom = "no room to skip a text in pieces";
  try {
    demuxer->giveUp(concat(noRoom, " in ", qenNotifierEntity()->attributeString(id)));
  } catch (std::bad_alloc const&) {
    demuxer->giveUp(noRoom);
  }
}

void StreamAdapter::partialTextDel(AttributeId id) {
  FlowIn* const flow = flowIn(id);
  if (!flow) return;
  flow->textIs(FlowIn::Text::none);
  flow->gathered.clear();
  flowInDelIfIdle(id);
}

void StreamAdapter::peerSweepingIs(AttributeId id, bool sweeping) {
  // Without a flow, no sweep is under way: an end or an abort has nothing to close.
  FlowIn* const flow = sweeping && !flowIn(id) ? flowInIs(id, false) : flowIn(id);
  if (!flow && sweeping) {
    throwRangeException(concat(qenNotifierEntity()->attributeString(id),
                               ": texts and sweeps under way longer than maxValueSize"));
  }
  if (!flow) return;
  flow->sweepingIs(sweeping);
  // A begin marker in the middle of a sweep does not start the count again.
  if (!sweeping) flow->heldBack = 0;
  flowInDelIfIdle(id);
}

FlowIn* StreamAdapter::flowInIs(AttributeId id, bool skipped) {
  Demuxer* const demuxer = streamDemuxer();
  if (!demuxer) throwInternalException("a flow from the peer on an adapter that is not attached");
  if (!demuxer->textBudget().admits(FlowIn::charge(), skipped)) return nullptr;
  auto flow = std::make_unique<FlowIn>(id, demuxer->textBudget(), *out_);
  flow->next = std::move(flowIn_);
  flowIn_ = std::move(flow);
  return flowIn_.get();
}

void StreamAdapter::flowInDelIfIdle(AttributeId id) {
  std::unique_ptr<FlowIn>* link = &flowIn_;
  while ((*link)->attributeId != id) link = &(*link)->next;
  if (!(*link)->sweeping() && (*link)->text() == FlowIn::Text::none)
    *link = std::move((*link)->next);
}

}  // namespace Qen
