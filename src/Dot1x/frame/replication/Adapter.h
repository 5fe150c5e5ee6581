#pragma once

// The replication adapter of every entity type, driven by its attribute table.
//
// Sending (Sending.cpp). A change is written at once if the output has room. If not, the attribute
// or key is marked dirty in the adapter's flow, and a flush (Flush.cpp) sends what is current by
// then. A new adapter's flow owes everything: each scalar, and a sweep of each collection between a
// begin and an end marker. A member is named once, in a record of its owner's, and from then on
// travels through an adapter of its own.
//
// Receiving (Receiving.cpp). A record is read and checked whole, then applied through the entity's
// ordinary operations. The adapter hears that change like any other, and before any reactor does;
// an `Echo` tells it which one not to send back. What reactors change in turn is sent.
//
// Resynchronising (Resync.cpp). While the peer sweeps a collection, each record of the sweep names
// an entry, and the end marker removes those that it has not named. Local changes to the collection
// wait as dirty keys until then, and are spared, as is all of it while it owes a sweep of its own.

#include <Dot1x/frame/replication/FlowOut.h>

namespace Dot1x::Frame {

class DOT1X_EXPORT Adapter : public WithCompanion<Qen::StreamAdapter> {
 public:
  using In = Qen::NboAttrLog::In;
  using Out = Qen::NboAttrLog::Out;
  using QenNboAttrLogSaAdapter_ = Companion;

  /// The longest text key that a collection can carry: with its record's framing, it leaves room
  /// in the block that a text needs to start, and its records fit in the 64 KiB that every link
  /// takes.
  static constexpr std::size_t maxTextKeySize = 49118;

  /// Of `entity`, whose type object and table its type's table gives.
  Adapter(Qen_BitSet flags, EntityBase& entity, Qen::QenType const* type, EntityTable const& table,
          Qen::Ptr<Out> const& out, Qen::ChannelEntry* channel);

  /// The change handler: sends or defers the attribute, or one key of it.
  void doNotification(AttributeId id, void const* key) final;
  /// Sends the change of a number that may go out at once; leaves any other to `doNotification`.
  void doNotificationAtOnce(AttributeId id, void const* key) final;

  void doSerializeOrphan() final;
  void qenInstantiateSerialize() final;
  AttributeId handleAttrFlowOut(AttributeId from) final;
  /// Sends the state of an entity that has no collections; leaves any other to a flow.
  std::optional<AttributeId> sendStateAtOnce() final;
  void freeResyncState(Qen::NboAttrLog::FlowOut& flow) final;
  void doRemountSelf(Qen::Ptr<Out> const& out) final;

  void handleAttrDeserialization(AttributeId id, U32 size, Qen::Ptr<In> const& in) final;
  bool admitsDoubtfulRecord(AttributeId id, In& in) final;
  void applyAdmitted(AttributeId id, In& in) final;
  void handleAttrTransaction(AttributeId id, AttrTransactionType type, U32 number) final;
  void syncModeIs(SyncMode mode) final;

  // By identifier, for each type's named forwards. Those that answer a bool say whether nothing of
  // their subject is left to send.

  bool serializeText(AttributeId id) { return sendText(attribute(id)); }
  bool serializeKey(AttributeId id, AnyKey const& key) { return sendKey(attribute(id), key); }
  /// The same, for a caller that says what the collection holds under the key: the value, or
  /// nothing if `absent`. If it holds something else, that raises `Qen::RangeException` and sends
  /// nothing, as a record always carries what is held.
  bool serializeKey(AttributeId id, AnyKey const& key, void const* value, bool absent);
  /// The same with the member, or null.
  bool serializeMember(AttributeId id, AnyKey const& key, EntityBase const* member);
  /// One flush step of a collection; without a flow, sends each entry as if it had changed.
  bool serializeCollection(AttributeId id);
  /// Finds or makes the member's adapter on this link, and writes the member record. A member
  /// that the collection does not hold raises `Qen::RangeException`.
  Qen::Ptr<Adapter> memberAdapterIs(AttributeId id, Qen_BitSet flags, EntityBase& member);
  /// Takes the member's subtree off this link. Gives its adapter, or null if it had none.
  Qen::Ptr<Adapter> memberAdapterDel(EntityBase* member);

 protected:
  EntityBase& entity() const { return *static_cast<EntityBase*>(qenNotifierEntity()); }
  EntityTable const& table() const { return table_; }

 private:
  class Echo;

  /// Why a key is sent, as far as what the peer holds of it goes.
  enum class KeyNews : U8 {
    /// Asked for, or changed in a way that says nothing of the peer's copy.
    other,
    /// Changed, as every reactor heard: the peer may hold it, or may not if it is new.
    changed,
    /// Made by the change, so the peer cannot have heard of it.
    made,
  };

  Attribute const& attribute(AttributeId id) const { return *table_.attribute(id); }
  /// The attribute that a record of this identifier, a removal's included, is about; or null.
  Attribute const* subjectOf(AttributeId id) const;
  Out& out() const { return *nboAttrLogOut(); }
  FlowOut* flow() const { return static_cast<FlowOut*>(flowOut()); }
  Adapter* adapterOf(EntityBase const& member) const {
    return static_cast<Adapter*>(member.qenAdapterOn(out()));
  }
  /// `sweep` is the count of the peer's sweeps, now, of the collection that holds the member.
  Qen::Ptr<Adapter> newMemberAdapter(EntityBase& member, Qen_BitSet flags, U32 sweep);

  // Sending.cpp
  void keyChanged(Attribute const& attribute, void const* key);
  bool admits(Attribute const& attribute) const;
  bool admitsChange(Attribute const& attribute) const;
  [[noreturn]] void refuseChange(Attribute const& attribute) const;
  bool heldBack(Attribute const& attribute) const;
  bool mayWriteNow(Attribute const& attribute) const;
  FlowOut& deferred(Attribute const& attribute);
  void dirtyIs(Attribute const& attribute, AnyKey const& key, bool dirty,
               KeyNews news = KeyNews::other);
  void keyOwed(Attribute const& attribute, AnyKey const& key, FlowOut& owing, KeyNews news);
  /// Whether the change that every reactor hears now made the key; notes it as heard.
  KeyNews newsOf(Attribute const& attribute) const;
  void peersSweepHolds(Attribute const& attribute);
  /// Counts a change held back by the peer's sweep of the owner's collection against it.
  void ownersSweepHolds();
  /// The owner's adapter on this link, if the peer sweeps the collection that holds this entity,
  /// whose adapters keep its marks; `collection` is then that collection.
  Adapter* sweepingOwner(Attribute const*& collection) const;
  /// As `sweepingOwner`, if the sweep has yet to name this entity there.
  Adapter* awaitingOwner(Attribute const*& collection) const;
  void abandonPeersSweep(Attribute const& attribute);
  void sendScalar(Attribute const& attribute);
  bool sendText(Attribute const& attribute);
  bool sendKey(Attribute const& attribute, AnyKey const& key, KeyNews news = KeyNews::other);
  /// Raises `Qen::RangeException` for a key that the collection cannot carry. Receipt checks it as
  /// sending does, so that whatever a link takes from its peer, it can send on to others.
  static void checkKey(Attribute const& attribute, AnyKey const& key);
  bool refusesKey(Attribute const& attribute, AnyKey const& key);
  bool fitsAtOnce(AnyKey const& key, Qen::String8 const* value) const;
  bool writeKey(Attribute const& attribute, AnyKey const& key, Qen::HashNode* node);
  bool writeMember(Attribute const& attribute, EntityBase& member);
  /// Writes a text of the entity's own: whole, or in pieces as `writePieces` does.
  bool writeText(Attribute const& attribute, Qen::String8 const& text);
  bool writePieces(Attribute const& attribute, TextCursor cursor);

  // Flush.cpp
  /// Whether a flush of the flow may skip what `flushAttribute` asks of each attribute.
  bool flushesPlainly(FlowOut const& flow) const;
  /// The same, of all but what the flow holds itself.
  bool sendsPlainly() const;
  /// Of a whole state that goes out plainly: names in one record the scalars among `owed` that
  /// hold what a new entity holds, in place of their own records, and takes them out of `owed`.
  /// False if there was no room for it.
  bool sendInitialValues(U32& owed);
  /// Makes the flow owe these attributes too, or the whole state if it is still `whole`.
  void oweRest(U32 owed, bool whole);
  bool flushAttribute(Attribute const& attribute, FlowOut& flow);
  /// Sends what an admitted attribute that nothing holds back owes.
  bool flushOwed(Attribute const& attribute, FlowOut& flow);
  /// Whether the attribute goes out as one record of its whole value.
  static bool sendsWhole(Attribute const& attribute);
  void flushWhole(Attribute const& attribute, FlowOut& flow);
  bool flushText(Attribute const& attribute, FlowOut& flow);
  bool flushCollection(Attribute const& attribute, FlowOut& flow);
  bool sweep(Attribute const& attribute, FlowOut::Backlog& backlog);
  bool flushDirtyKeys(Attribute const& attribute, FlowOut::Backlog& backlog);
  bool flushKey(Attribute const& attribute, FlowOut::Backlog& backlog, AnyKey const& key,
                Qen::HashNode* node);

  // Receiving.cpp
  void admitRecord(AttributeId id) const {
    if (flag(Qen::AdapterFlag::applying | Qen::AdapterFlag::readOnlyPeer)) admitDoubtfulRecord(id);
  }
  void admitDoubtfulRecord(AttributeId id) const;
  void applyScalar(Attribute const& subject, In& in);
  void answer(AttributeId id, U32 size, In& in);
  /// Whether what the peer sends is answered, not applied, as it may cross what comes down from
  /// upstream: the fence is up.
  bool fencedOff(AttributeId id) const {
    return flag(Qen::AdapterFlag::readOnlyPeer) && msgChannel() && msgChannel()->fenced() &&
           id != Qen::FrameworkId::fence;
  }
  void answerFenced(AttributeId id, In& in);
  void answerPiece(Attribute const& attribute, In& record);
  /// Answers the peer's record of the member under `key`, or of its removal if `removed`.
  void answerMember(Attribute const& attribute, AnyKey const& key, bool removed);
  void answerWhole();
  /// Whether the value of `attribute` under `key`, or its removal if `removed`, is to be answered:
  /// once while the fence is up.
  bool answerDue(Attribute const& attribute, AnyKey const& key, bool removed = false);
  /// Whether a key of the collection that this end does not hold is to be answered with its
  /// removal.
  bool unheldAnswerDue(Attribute const& attribute);
  /// `own` is what the table holds under `id`.
  void receive(AttributeId id, In& in, bool apply, Attribute const* own);
  void receiveOwn(Attribute const& subject, In& in, bool apply);
  void receiveRedirected(AttributeId id, In& in, bool apply);
  /// The key of a piece of a text, read from `in`, which reads `body`, and as text.
  std::pair<AnyKey, Qen::String8> pieceKey(Attribute const& attribute,
                                           std::span<std::byte const> body, In& in,
                                           bool skipOnLoss);
  void receiveText(Attribute const& attribute, In& in, bool apply);
  void receiveEntry(Attribute const& attribute, In& in, bool apply);
  void receiveRemoval(Attribute const& attribute, In& in, bool apply);
  void receiveInitialValues(In& in, bool apply);
  void receiveMember(Attribute const& attribute, In& in, std::size_t idOffset, bool apply);
  void applyMember(Attribute const& attribute, Arguments const& arguments, Qen::EntityId id);
  void applyRemoval(Attribute const& attribute, AnyKey const& key);
  /// Whether the entity's changes reach this adapter alone, and at once: through its companion, the
  /// entity's sole reactor, with no flow to note them in.
  bool hearsAlone() const;
  /// A new member's adapter, as `attach` left it, and the count of the link's attachments and
  /// removals then: while that count stays, the link holds the adapter.
  struct Attached {
    Adapter const* adapter = nullptr;
    std::uint64_t changes = 0;
  };
  /// Whether the entity's next delivery of `id` would reach its companion alone, which would spend
  /// it as the echo of a change that this adapter is applying; it is then spent.
  bool spendsAlone(AttributeId id);
  /// Whether naming the member that this record has just made, under a count of sweeps that was
  /// `sweep` before, would change nothing. `attached` is what attaching it gave.
  bool namedWhenMade(Attribute const& attribute, EntityBase const& member, U32 sweep,
                     Attached const& attached) const;
  bool hearsEcho(Attribute const& attribute, AnyKey const& key);
  /// Whether the change is the echo, heard at once; it is then spent.
  bool spendsEcho(AttributeId id, void const* key);
  /// Puts the member on the link under `id`, or under one of this end's if it has none, unless it
  /// is there already, or there under one of this end's. `sweep` is as `newMemberAdapter` takes it.
  void bind(EntityBase& member, Qen::EntityId id, U32 sweep);
  /// The same, for a member that has just been made, and so has no adapter.
  Attached attach(Qen::NboAttrLog::Demuxer& demuxer, EntityBase& member, Qen::EntityId id,
                  U32 sweep);
  void noteReceiving();

  // Resync.cpp
  void receiveSyncMode(In& in);
  void followSyncMode();
  void applyMarker(Attribute const& attribute, AttrTransactionType type);
  void beginSweep(Attribute const& attribute, Qen::NboAttrLog::FlowIn& sweep);
  /// Where the entry keeps the stamp of the sweep that last named it, or null if it keeps none.
  U32* sweptIn(Attribute const& attribute, Qen::HashNode* node) const;
  /// The flow of the peer's sweep of the collection on this link, if one is under way.
  Qen::NboAttrLog::FlowIn* sweepOf(Attribute const& attribute) const;
  /// The peer's sweep of the collection names the entry, if one is under way; `wasAwaited` if the
  /// sweep awaited what the key held before this record.
  void namedIs(Attribute const& attribute, Qen::HashNode* node, bool wasAwaited = false);
  /// The peer's sweep of the collection, if one is under way, has one more entry to name.
  void awaitsOneMore(Attribute const& attribute);
  /// Whether the peer's sweep of the collection is under way and has yet to name the entry.
  bool awaited(Attribute const& attribute, Qen::HashNode* node) const;
  bool isStale(Attribute const& attribute, Qen::HashNode* node) const;
  void removeStale(Attribute const& attribute);

  EntityTable const& table_;
  Echo* echo_ = nullptr;
  // Of a member whose collection has their adapters keep it: the stamp of the owner's sweep that
  // last named the member on this link, as `SweepCount` tells. A new adapter counts as named: the
  // mark of the sweep is never inherited.
  U32 sweptIn_ = 0;
};

/// While it lives, the next notification of this attribute and key is the peer's own change.
class Adapter::Echo {
 public:
  /// `key` is null for a scalar.
  Echo(Adapter& adapter, Attribute const& changed, AnyKey const* at = nullptr)
      : attribute(changed), key(at), adapter_(adapter), byCompanion_(!changed.collection) {
    // A scalar's own change goes no further than the companion: a copy hears little else.
    if (byCompanion_) {
      adapter.companion().echoIs(changed.id);
    } else {
      adapter.echo_ = this;
    }
  }
  Echo(Echo const&) = delete;
  Echo& operator=(Echo const&) = delete;
  ~Echo() {
    adapter_.echo_ = nullptr;
    if (byCompanion_) adapter_.companion().echoIs(0);
  }

  /// A change of a collection whose delivery is sure to be the next of its attribute, and to reach
  /// the companion alone, is spent there as a scalar's is; `false` gives it back to the adapter,
  /// which tells it by its key as well.
  void byCompanionIs(bool byCompanion) {
    if (!attribute.collection || byCompanion == byCompanion_) return;
    byCompanion_ = byCompanion;
    adapter_.echo_ = byCompanion ? nullptr : this;
    adapter_.companion().echoIs(byCompanion ? attribute.id : 0);
  }

  Attribute const& attribute;
  AnyKey const* const key;

 private:
  Adapter& adapter_;
  bool byCompanion_;
};

[[gnu::always_inline]] inline Attribute const* Adapter::subjectOf(AttributeId id) const {
  Attribute const* const own = table_.attribute(id < 0 ? AttributeId(0U - U32(id)) : id);
  return own && own->bit != 0 && (id > 0 || own->collection) ? own : nullptr;
}

}  // namespace Dot1x::Frame
