// From a record to the entity's operations.
//
// Applying runs reactors, which may remove this entity or close the link. The adapter is kept until
// the record is done (`ApplyingScope`), but after any operation it may have been dropped, and its
// flows with it.

#include <Dot1x/frame/replication/Adapter.h>

#include <Qen/core/ScopeExit.h>
#include <Qen/replication/Demuxer.h>

namespace Dot1x::Frame {
namespace {

namespace Flag = Qen::AdapterFlag;
namespace FrameworkId = Qen::FrameworkId;

bool isRedirected(AttributeId id) {
  return id == FrameworkId::redirected || id == -FrameworkId::redirected;
}

}  // namespace

void Adapter::handleAttrDeserialization(AttributeId id, U32 size, Qen::Ptr<In> const& in) {
  if (!streamDemuxer()) return;
  if (in) return answer(id, size, *in);
  applyRecord(id, *out().reverseLog());
}

bool Adapter::admitsDoubtfulRecord(AttributeId id, In& in) {
  admitDoubtfulRecord(id);
  if (!fencedOff(id)) return true;
  answerFenced(id, in);
  return false;
}

void Adapter::applyAdmitted(AttributeId id, In& in) {
  Attribute const* const subject = table_.attribute(id);
  if (!subject || !subject->scalar.receive) return receive(id, in, true, subject);
  applyScalar(*subject, in);
}

// Only a scalar receives whole, and its own change goes no further than the companion. Apart, so
// that no other record sets up a frame on its way through.
[[gnu::noinline]] void Adapter::applyScalar(Attribute const& subject, In& in) {
  Companion::EchoScope const echo(companion(), subject.id);
  subject.scalar.receive(in, *this, &entity());
}

// A record from a stream other than the peer's is read and checked, and answered with the present
// state.
void Adapter::answer(AttributeId id, U32 size, In& in) {
  Qen::Ptr<Adapter> const self(this);
  In value(in.nextBytes(size));
  Attribute const* const subject = table_.attribute(id);
  if (!subject || !subject->scalar.receive) {
    Qen::Ptr<EntityBase> const keep(&entity());
    return receive(id, value, false, subject);
  }
  subject->scalar.receive(value, *this, nullptr);
  if (answerDue(*subject, {})) sendScalar(*subject);
}

// While the root is fenced, what the peer writes may have crossed what comes down to it: it is
// answered with what this end holds, which the peer takes in its place. However often the peer
// sends a record, and whatever keys it names, its answer costs at most what this end holds of its
// subject.
void Adapter::answerFenced(AttributeId id, In& in) {
  Qen::Ptr<Adapter> const self(this);
  if (id == FrameworkId::syncMode) return answerWhole();
  Attribute const* const subject = subjectOf(id);
  if (subject && id > 0 && (subject->scalar.text || subject->valuesInPieces)) {
    return answerPiece(*subject, in);
  }
  answer(id, in.remaining(), in);
}

// A piece of a text is answered once, with the text that this end holds, and the rest of the
// peer's text is skipped to its end, even if that comes after the fence is down: no part of it is
// ever applied.
void Adapter::answerPiece(Attribute const& attribute, In& record) {
  auto const body = record.nextBytes(record.remaining());
  In in(body);
  auto const [key, keyText] = pieceKey(attribute, body, in, true);
  bool const last = in.remaining() == 0 || in.nextbool();
  if (!skipsText(attribute.id, keyText.view())) {
    // The text under way first, as a text that is arriving holds back this end's own.
    partialTextDel(attribute.id);
    if (answerDue(attribute, key)) {
      if (attribute.key) {
        sendKey(attribute, key);
      } else {
        sendText(attribute);
      }
    }
  }
  textSkipped(attribute.id, keyText.view(), last);
}

// Across a fence, a member that the peer has made or removed is sent anew, whole, under a new
// identifier, which replaces the peer's. One sent whole since the fence went up reaches the peer
// after all that it wrote before it heard the fence, and needs no second answer. One that this end
// does not hold is answered as a value would be. Asked for on a stream of the caller's, the member
// is sent as it is.
void Adapter::answerMember(Attribute const& attribute, AnyKey const& key, bool removed) {
  if (!fencedOff(attribute.id)) return void(sendKey(attribute, key));
  CollectionAccess const& collection = *attribute.collection;
  EntityBase* const member = collection.member(collection.find(entity(), key));
  if (!member && (removed || !unheldAnswerDue(attribute))) return;
  Adapter const* const held = member ? adapterOf(*member) : nullptr;
  if (held && msgChannel()->fence().sentWholeSinceUp(held->entityId())) return;
  memberAdapterDel(member);
  sendKey(attribute, key);
}

// A sweep's marker or a sync mode would add to or take from what this end holds. A member is
// answered whole in its place, as its owner would answer its member record; a root, with its whole
// state, once while the fence is up.
void Adapter::answerWhole() {
  auto* const owner = dynamic_cast<EntityBase*>(entity().parent());
  Qen::Ptr<Adapter> const holder(owner ? adapterOf(*owner) : nullptr);
  Attribute const* const collection =
      holder ? holder->table_.attribute(entity().parentAttrId()) : nullptr;
  if (collection && collection->holdsMembers()) {
    return holder->answerMember(*collection, collection->memberTable->peekArguments(entity()).key,
                                false);
  }
  if (msgChannel()->fence().rootAnswerDue()) streamDemuxer()->flushDriver().sendState(*this);
}

// A value is answered once while the fence is up.
bool Adapter::answerDue(Attribute const& attribute, AnyKey const& key, bool removed) {
  if (!fencedOff(attribute.id)) return true;
  void const* holder = this;
  if (attribute.key) holder = attribute.collection->find(entity(), key);
  if (holder) return msgChannel()->fence().answerDue(holder, attribute.id);
  return !removed && unheldAnswerDue(attribute);
}

// A key that this end does not hold is answered with its removal, which costs about as much as the
// record that named it; the peer's own removal of it needs none, as whatever this end sent of the
// key last was its removal. Past as many answers as would send the whole collection, and an
// allowance, the collection answers no more such keys in this window, and is swept once the fence
// is down: however many keys the peer names, it costs what the collection holds.
bool Adapter::unheldAnswerDue(Attribute const& attribute) {
  Qen::NboAttrLog::Fence& fence = msgChannel()->fence();
  U32 const answered = fence.unheldAnswered(entityId(), attribute.id);
  if (answered == 0) return false;
  if (!FlowOut::outgrows(answered, attribute.collection->size(entity()))) return true;
  fence.sweepOwedIs(entityId(), attribute.id);
  return false;
}

void Adapter::admitDoubtfulRecord(AttributeId id) const {
  if (flag(Flag::applying)) Qen::throwInternalException("entity reactor is already active");
  if (!flag(Flag::readOnlyPeer) || convertedToWritable() || id == FrameworkId::fence) return;
  if (!isRedirected(id) && streamDemuxer()->readOnlyRemoteOk(id)) return;
  // The record is skipped either way; only a refusal that someone hears says whose it was.
  constexpr std::string_view refusal = "write-update from readonly proxy";
  if (!streamDemuxer()->refusalsHeard()) Qen::throwInternalException(refusal);
  Qen::throwInternalException(Qen::concat(refusal, ": ", entity().quotedName(),
                                          " peerName: ", Qen::quoted(out().peerName().view())));
}

// Any record but that of a scalar that travels whole. Without `apply` it is only answered. Inlined
// into its two callers, so that a record costs one frame less. A replicated attribute of the
// type's own is never one of the framework's, whose identifiers come before them all.
[[gnu::always_inline]] inline void Adapter::receive(AttributeId id, In& in, bool apply,
                                                    Attribute const* own) {
  if (own && own->bit != 0) return receiveOwn(*own, in, apply);
  if (id == FrameworkId::initialValues) return receiveInitialValues(in, apply);
  if (id == FrameworkId::syncMode) return receiveSyncMode(in);
  if (isRedirected(id) && table_.ownsMembers) return receiveRedirected(id, in, apply);
  Attribute const* const subject = subjectOf(id);
  if (!subject) return doBaseQenNboAttrLogSaMsg(id, in);
  if (id < 0) return receiveRemoval(*subject, in, apply);
  receiveOwn(*subject, in, apply);
}

// A record of one of the type's replicated attributes, not its removal.
[[gnu::always_inline]] inline void Adapter::receiveOwn(Attribute const& subject, In& in,
                                                       bool apply) {
  if (subject.holdsMembers()) return receiveMember(subject, in, 0, apply);
  if (subject.scalar.text || subject.valuesInPieces) return receiveText(subject, in, apply);
  receiveEntry(subject, in, apply);
}

// A member record or removal that starts with a list of identifiers, of which the first that is one
// of ours counts. Two offsets precede the list: that of its end, and that of the member's entity
// identifier, or 0.
void Adapter::receiveRedirected(AttributeId id, In& in, bool apply) {
  std::size_t const listEnd = in.nextU16();
  std::size_t const idOffset = in.nextU16();
  if (listEnd < in.position() || listEnd % sizeof(AttributeId) != 0) {
    throw Qen::AttrLogRecordException("redirected record with a malformed list");
  }
  while (in.position() < listEnd) {
    auto const listed = static_cast<AttributeId>(in.nextU32());
    Attribute const* const subject = subjectOf(listed);
    if (!subject || !subject->holdsMembers()) continue;

    in.skipTo(listEnd);
    if (listed < 0) return receiveRemoval(*subject, in, apply);
    in.nextU32();
    return receiveMember(*subject, in, idOffset, apply);
  }
  doBaseQenNboAttrLogSaMsg(id, in);
}

// A piece that is lost before its text has it, for want of memory for its key, takes its text with
// it when `skipOnLoss`: the rest is skipped, as the piece would have been the start of another.
std::pair<AnyKey, Qen::String8> Adapter::pieceKey(Attribute const& attribute,
                                                  std::span<std::byte const> body, In& in,
                                                  bool skipOnLoss) {
  try {
    AnyKey key = attribute.key ? attribute.key->read(in) : AnyKey();
    Qen::String8 text = key.text();
    return {std::move(key), std::move(text)};
  } catch (std::bad_alloc const&) {
    if (skipOnLoss && attribute.key) textLost(attribute.id, body);
    throw;
  }
}

void Adapter::receiveText(Attribute const& attribute, In& record, bool apply) {
  noteReceiving();
  auto const body = record.nextBytes(record.remaining());
  In in(body);
  // A scalar's text has no key.
  auto const [key, keyText] =
      attribute.key ? pieceKey(attribute, body, in, apply) : std::pair<AnyKey, Qen::String8>();
  if (!apply) {
    if (!answerDue(attribute, key)) return;
    return void(attribute.key ? sendKey(attribute, key) : sendText(attribute));
  }
  if (attribute.key) checkKey(attribute, key);

  std::optional<Qen::String8> const text = gatherText(attribute.id, keyText, in);
  if (!text) return;
  // Only a whole text shows that the peer still holds this key.
  if (attribute.key) namedIs(attribute, attribute.collection->find(entity(), key));

  Echo const echo(*this, attribute, &key);
  if (attribute.key) {
    attribute.collection->set(entity(), key, &*text);
  } else {
    attribute.scalar.write(entity(), &*text);
  }
}

void Adapter::receiveEntry(Attribute const& attribute, In& in, bool apply) {
  CollectionAccess const& collection = *attribute.collection;
  AnyKey key;
  if (!apply) {
    collection.receiveEntry(in, key, nullptr);
    if (answerDue(attribute, key)) sendKey(attribute, key);
    return;
  }
  // Once the entry has been read whole, the peer holds its key, even if a reactor deletes it.
  Qen::ScopeExit const unmark([&] {
    if (!key.empty()) namedIs(attribute, collection.find(entity(), key));
  });
  Echo const echo(*this, attribute, &key);
  collection.receiveEntry(in, key, &entity());
}

void Adapter::receiveRemoval(Attribute const& attribute, In& in, bool apply) {
  AnyKey const key = attribute.key ? attribute.key->readHeld(in) : AnyKey();
  // No entry has the key, and none has ever had it here: there is nothing to remove or answer.
  if (attribute.key && key.empty()) return;
  if (apply) return applyRemoval(attribute, key);
  if (attribute.holdsMembers()) return answerMember(attribute, key, true);
  if (answerDue(attribute, key, true)) sendKey(attribute, key);
}

// Checked whole before anything is set. Each is set back in order, as its own record would set it,
// and a text of it that is under way is dropped, as the value replaces it. Only a value that
// differs runs reactors, which may change those yet to come: so what differs is asked again after
// each. One that has not changed since the entity was made cannot differ, as in a member that the
// record before made.
void Adapter::receiveInitialValues(In& in, bool apply) {
  AttributeSet const named = AttributeSet::read(in);
  if (!named.within(table_.scalars)) {
    throw Qen::AttrLogRecordException("initial value of an attribute that has none");
  }
  if (!apply) {
    return named.forEach([this](AttributeId id) {
      Attribute const& subject = attribute(id);
      if (!flag(Flag::attached) || !answerDue(subject, {})) return;
      if (subject.scalar.text) {
        sendText(subject);
      } else {
        sendScalar(subject);
      }
    });
  }
  if (flowInAny()) {
    named.forEach([this](AttributeId id) {
      if (attribute(id).scalar.text) partialTextDel(id);
    });
  }
  for (AttributeId from = Qen::firstEntityAttributeId; flag(Flag::attached);) {
    // All that a record names are in the first word, as the settable scalars are. Each counts
    // the access that comparing it would.
    if ((named.firstWord() & entity().qenChanged()) == 0) {
      return entity().qenCountAccesses(table_.scalarCount);
    }
    AttributeSet const differing =
        named.without(table_.initialOf(entity(), table_.replicatedBits).ids, from);
    if (differing.empty()) return;
    Attribute const& subject = attribute(differing.first());
    Echo const echo(*this, subject);
    subject.scalar.reset(entity());
    from = subject.id + 1;
  }
}

void Adapter::applyRemoval(Attribute const& attribute, AnyKey const& key) {
  Echo const echo(*this, attribute, &key);
  attribute.collection->erase(entity(), key);
}

void Adapter::receiveMember(Attribute const& attribute, In& in, std::size_t idOffset, bool apply) {
  Arguments const arguments = attribute.memberTable->readArguments(in);
  if (idOffset != 0) in.skipTo(idOffset);
  if (!apply) return answerMember(attribute, arguments.key, false);
  checkKey(attribute, arguments.key);
  applyMember(attribute, arguments, streamDemuxer()->nextEntityId(in));
  noteReceiving();
}

void Adapter::applyMember(Attribute const& attribute, Arguments const& arguments,
                          Qen::EntityId id) {
  CollectionAccess const& collection = *attribute.collection;
  Qen::NboAttrLog::Demuxer& demuxer = *streamDemuxer();
  EntityBase const* const owner = &entity();
  entity().qenCountAccess();
  Qen::HashNode* const oldNode = collection.find(entity(), arguments.key);
  EntityBase const* const old = collection.member(oldNode);
  // Whatever becomes of the old member, the sweep has named the key.
  bool const wasAwaited = oldNode && isStale(attribute, oldNode);

  // If another entity has the identifier, the member is made anew under one of this end's.
  StreamAdapter const* const holder = demuxer.reactor(id);
  bool const nameInUse = holder && holder->qenNotifierEntity() != old;
  if (nameInUse && !attribute.key) throw Qen::NameInUseException("entity identifier in use");
  if (nameInUse) id = {};

  if (old && (nameInUse || demuxer.checkEphemeralEntityDeletion(old, id) ||
              !(attribute.memberTable->peekArguments(*old) == arguments))) {
    applyRemoval(attribute, arguments.key);
    if (!streamDemuxer() || qenNotifier() != owner) return;
  }

  // Nothing but the member's own delivery reaches the owner before it is made, and if only this
  // adapter hears the owner, that delivery is the echo.
  Echo echo(*this, attribute, &arguments.key);
  echo.byCompanionIs(hearsAlone());
  U32 const sweep = collection.sweep(entity());
  // A new member is bound as soon as it is made, so that it is on the link before any reactor can
  // change it. What that throws is this adapter's refusal, as if it had been heard in a delivery,
  // and the refusal's hearer may change the collection first.
  bool made = false;
  Attached attached;
  auto const bindMade = [&](EntityBase& member) {
    made = true;
    try {
      if (Qen::NboAttrLog::Demuxer* const demuxer = streamDemuxer()) {
        attached = attach(*demuxer, member, id, sweep);
      }
    } catch (...) {
      echo.byCompanionIs(false);
      onNotificationException(attribute.id);
    }
    return spendsAlone(attribute.id);
  };
  // With no entry of the key found above, nothing has run since that could have made one.
  MadeHook const hook(bindMade);
  Qen::Ptr<EntityBase> const member = oldNode ? collection.findOrCreate(entity(), arguments, hook)
                                              : collection.makeAbsent(entity(), arguments, hook);
  // A reactor may have had this adapter watch another entity, or none: the rest of the record is
  // about the owner, which is this adapter's business only while it watches it.
  if (!made && member->parent() == qenNotifier()) bind(*member, id, sweep);
  if (made && !wasAwaited && namedWhenMade(attribute, *member, sweep, attached)) return;
  if (qenNotifier() != owner) return;
  namedIs(attribute, collection.find(entity(), arguments.key), wasAwaited);
}

bool Adapter::hearsAlone() const {
  Qen::ListRaw<ReactorBase> const& reactors = entity().notifiees();
  return !flow() && reactors.size() == 1 && reactors.head() == &companion();
}

// As a delivery to the companion, the entity's sole reactor, would spend it.
bool Adapter::spendsAlone(AttributeId id) {
  Qen::ListRaw<ReactorBase> const& reactors = entity().notifiees();
  return reactors.size() == 1 && reactors.head() == &companion() && companion().spendsEcho(id);
}

// Naming it would stamp it with the count that it was made with, which a sweep under way counts as
// named already: the count has not moved since `sweep`, and the member is where it was made, with
// the stamp that a new entry or a new adapter takes.
//
// While the link has attached and removed nothing since the member's adapter was attached, the
// link holds that adapter; and while its companion is the member's first reactor, it is the one
// that the member's walk would find.
bool Adapter::namedWhenMade(Attribute const& attribute, EntityBase const& member, U32 sweep,
                            Attached const& attached) const {
  if (member.parent() != qenNotifier() || member.parentAttrId() != attribute.id) return false;
  Qen::NboAttrLog::FlowIn const* const under = sweepOf(attribute);
  if (attribute.collection->sweep(entity()) != sweep || (under && under->sweep > sweep)) {
    return false;
  }
  if (!attribute.marksAdapters) return true;
  Qen::NboAttrLog::Demuxer const* const demuxer = streamDemuxer();
  bool const stays = attached.adapter && demuxer && demuxer->reactorChanges() == attached.changes &&
                     member.notifiees().head() == &attached.adapter->companion();
  Adapter const* const adapter = stays ? attached.adapter : adapterOf(member);
  return !adapter || adapter->sweptIn_ == sweep;
}

bool Adapter::hearsEcho(Attribute const& attribute, AnyKey const& key) {
  if (!echo_ || &echo_->attribute != &attribute || !(*echo_->key == key)) return false;
  echo_ = nullptr;
  return true;
}

void Adapter::bind(EntityBase& member, Qen::EntityId id, U32 sweep) {
  Qen::NboAttrLog::Demuxer* const demuxer = streamDemuxer();
  if (!demuxer) return;
  Adapter* const bound = adapterOf(member);
  if (bound && bound->entityId() == id) return;
  // A reactor that put the key back while the record replaced the old member has named its member
  // to the peer under an identifier of this end's. The peer replaces its own with that one when it
  // hears it, as it would any member that this end makes, so this end keeps it too: what the
  // record's identifier carries from now on crossed it, and is skipped.
  if (bound && !bound->entityId().fromPeer()) return;

  if (bound) Qen::Ptr<Adapter>(bound)->doRemountSelf(nullptr);
  attach(*demuxer, member, id, sweep);
}

Adapter::Attached Adapter::attach(Qen::NboAttrLog::Demuxer& demuxer, EntityBase& member,
                                  Qen::EntityId id, U32 sweep) {
  Qen::Ptr<Adapter> const adapter = newMemberAdapter(member, flags(), sweep);
  demuxer.reactorIs(id.assigned() ? id : demuxer.newEntityId(), *adapter);
  return {adapter.get(), demuxer.reactorChanges()};
}

void Adapter::noteReceiving() {
  if (msgChannel()) msgChannel()->modeIs(Qen::ChannelEntry::Mode::receiving);
}

}  // namespace Dot1x::Frame
