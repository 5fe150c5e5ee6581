#pragma once

#include <Qen/entity/Entity.h>
#include <Qen/replication/Flow.h>
#include <Qen/stream/Out.h>

#include <optional>

namespace Qen {

/// A change to a copy that its source does not let write.
class QEN_EXPORT ReadOnlyException : public Exception {
  using Exception::Exception;
};

/// The bits of an adapter's flag set.
namespace AdapterFlag {
/// This end holds a copy, read-only or not: it writes only if its channel says that it may.
inline constexpr U32 holdsCopy = 0x4;
/// The peer does.
inline constexpr U32 readOnlyPeer = 0x8;
/// A record from the peer is being applied.
inline constexpr U32 applying = 0x10;
/// The adapter does not keep its entity alive.
inline constexpr U32 weak = 0x40;
/// Its last reference went while it applied a record; it is kept until the record is done.
inline constexpr U32 keptWhileApplying = 0x80;
/// It let go of its entity while it applied a record; the entity is kept until the record is done.
inline constexpr U32 entityKeptWhileApplying = 0x800;
/// Carries no changes of its entity, though it stays attached.
inline constexpr U32 muted = 0x100;
/// The demultiplexer holds the adapter.
inline constexpr U32 attached = 0x200;
/// The entity was announced: it travels without its parent.
inline constexpr U32 announced = 0x400;
/// A sync-mode record is being acted on.
inline constexpr U32 changingSyncMode = 0x2000;
/// The adapter has no `FlowOut`.
inline constexpr U32 direct = 0x100000;
/// A flush of this adapter is running, so a text may go out in as many pieces as fit.
inline constexpr U32 flushing = 0x400000;
/// A member that has an adapter gets no second member record.
inline constexpr U32 attachOnce = 0x2000000;
/// Carries the entity's changes to the peer; a link's roots have it, and their members inherit it.
inline constexpr U32 sending = 0x4000000;
/// Changes wait for a flush even when there is room.
inline constexpr U32 deferAlways = 0x8000000;

/// The settings: the bits that a caller chooses, and that a member's adapter inherits.
inline constexpr U32 notificationBitMask =
    holdsCopy | readOnlyPeer | weak | muted | attachOnce | sending | deferAlways;
}  // namespace AdapterFlag

namespace NboAttrLog {
class AdapterTable;
}

/// Carries one entity over one link, in both directions. This is the half that knows the link; the
/// entity's library derives the half that knows the attributes.
class QEN_EXPORT StreamAdapter : public PtrInterface::NotifieeConst {
 public:
  enum class SyncMode : U8 { initial = 0, synced = 1, resynchronising = 2 };
  enum class AttrTransactionType : U8 { begin = 0, abort = 1, end = 2 };

  /// Raises `RangeException` for a number that is no mode.
  static SyncMode SyncModeInstance(U32 number);

  bool isStreamAdapter() const final { return true; }

  Qen_BitSet flags() const { return flags_; }
  /// Whether any of these bits is set.
  bool flag(Qen_BitSet bits) const { return (flags_ & bits) != 0; }
  void flagIs(Qen_BitSet bits, bool on) { flags_ = on ? flags_ | bits : flags_ & ~bits; }
  /// Replaces the settings and leaves the other bits.
  void notificationFlagsIs(Qen_BitSet flags) {
    flags_ =
        (flags_ & ~AdapterFlag::notificationBitMask) | (flags & AdapterFlag::notificationBitMask);
  }

  Entity* qenNotifierEntity() const {
    return static_cast<Entity*>(const_cast<PtrInterface*>(qenNotifier()));
  }
  Ptr<NboAttrLog::Out> const& nboAttrLogOut() const { return out_; }
  /// Null unless the adapter is attached.
  NboAttrLog::Demuxer* streamDemuxer() const {
    return flag(AdapterFlag::attached) ? out_->demuxer() : nullptr;
  }
  ChannelEntry* msgChannel() const { return channel_.get(); }

  EntityId entityId() const { return id_; }
  /// Whether the identifier was taken over from the peer.
  bool hasUnifiedEntityId() const { return id_.fromPeer(); }
  /// A dropped adapter sends and receives nothing, for good.
  bool dropped() const { return id_.assigned() && !flag(AdapterFlag::attached); }

  /// Attaches a new adapter under an identifier of this end's, or of the peer's.
  void qenOnInit();
  void doEntityIdIs(EntityId id);
  /// Takes the entity off this link; with an output, publishes it afresh on that one's link.
  virtual void doRemountSelf(Ptr<NboAttrLog::Out> const& out);

  SyncMode syncMode() const { return syncMode_; }
  /// Of the root of a copy, tells the links that pass the copy on whether it is whole.
  virtual void syncModeIs(SyncMode mode);
  /// Whether this is the adapter of a root that its link has mounted: a copy, which the link
  /// feeds.
  bool mounted() const {
    constexpr U32 mountedRoot = AdapterFlag::announced | AdapterFlag::holdsCopy;
    return (flags_ & mountedRoot) == mountedRoot;
  }
  /// Whether this is the adapter of a root that its link publishes, a member published by itself
  /// included.
  bool published() const { return flag(AdapterFlag::announced) && !mounted(); }

  /// Reports the exception being handled as a refusal.
  void onNotificationException(AttributeId id) override;
  void onZeroReferences() override { doRemountSelf(nullptr); }
  /// Keeps an adapter that is applying a record until it is done (`ApplyingScope`).
  void zeroReferencesIs(bool last) override;
  /// Keeps the entity that it lets go of while it applies a record until the record is done: the
  /// record goes on about it, whatever a reactor changes of how this adapter watches it.
  void letGo(PtrInterface const& notifier) override;

  // Sending.

  /// Writes the announcement, then calls `doThis`.
  virtual void doSerializeOrphan() = 0;
  /// Has the entity's whole state sent.
  void doThis();
  /// Sends the entity's members, and none of its other attributes.
  virtual void qenInstantiateSerialize() {}

  NboAttrLog::FlowOut* flowOut() const { return flowOut_.get(); }
  /// A new flow that owes every attribute from `first` on.
  std::unique_ptr<NboAttrLog::FlowOut> flowOutIs(AttributeId first) {
    std::unique_ptr<NboAttrLog::FlowOut> none;
    return flowOutIs(first, none);
  }
  /// The same, made of `spare`, a drained flow that no adapter has, if it is of the right type;
  /// `spare` is then empty.
  virtual std::unique_ptr<NboAttrLog::FlowOut> flowOutIs(
      AttributeId first, std::unique_ptr<NboAttrLog::FlowOut>& spare) = 0;
  /// Sends what is owed, from that attribute on. Returns where to resume, or 0 at the end. The
  /// framework has no attributes of its own to flush.
  virtual AttributeId handleAttrFlowOut(AttributeId /*from*/) { return 0; }
  /// Of an adapter with no flow, in a flush that has room: sends the whole state now, as the flush
  /// of a flow that owes it would, and leaves what it could not send in a flow made for it, which
  /// a flush resumes at the attribute returned. Returns 0 if it sent all; nothing, having sent
  /// nothing, if the state is not one that it can send so.
  virtual std::optional<AttributeId> sendStateAtOnce() { return std::nullopt; }
  /// Forgets how far sweeps and texts have got, so that they start again.
  virtual void freeResyncState(NboAttrLog::FlowOut& flow) = 0;

  bool continueFlowOut() const {
    return out_->hasSufficientBuffer() && !(flowOut_ && flowOut_->stopped());
  }
  /// Whether a change of the attribute may go out ahead of the next flush.
  bool prepareImmediateTransmission(AttributeId id, bool noRoom) const {
    return !noRoom && !flag(AdapterFlag::deferAlways) && !(flowOut_ && flowOut_->pendingAbort(id));
  }
  /// Whether a change of any attribute goes out at once, with nothing to weigh: the adapter carries
  /// changes of a source, owes nothing, nothing is under way from the peer on the link, and the
  /// output has room. A change that finds it otherwise is weighed attribute by attribute, and may
  /// still go out.
  bool writesAtOnce() const {
    using namespace AdapterFlag;
    constexpr U32 watched = attached | sending | muted | holdsCopy | changingSyncMode | deferAlways;
    return (flags_ & watched) == (attached | sending) && !flowOut_ && !flowIn_ &&
           out_->hasSufficientBuffer() && out_->peerSweeps() == 0;
  }
  void sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 number);

  bool convertedToWritable() const { return channel_ && channel_->writable(); }
  [[noreturn]] void doThrowReadOnly(Ptr<QenAttr const> const& attr) const;

  // Receiving.

  /// Handles a record whose value has `size` bytes. With a null `in` the record is the peer's, and
  /// is applied. One from any other stream is a request to send that attribute again.
  virtual void handleAttrDeserialization(AttributeId id, U32 size,
                                         Ptr<NboAttrLog::In> const& in) = 0;
  /// Applies a record from the peer, whose value `in` holds. The demultiplexer calls it only on
  /// an adapter that it has attached. Inline, as every record of a first copy comes through here.
  void applyRecord(AttributeId id, NboAttrLog::In& in);
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type, U32 number) = 0;

  NboAttrLog::FlowIn* flowIn(AttributeId id) const {
    NboAttrLog::FlowIn* flow = flowIn_.get();
    while (flow && flow->attributeId != id) flow = flow->next.get();
    return flow;
  }
  bool handlingFlowInFor(AttributeId id) const { return flowIn(id) != nullptr; }
  /// Whether the peer has anything under way for any attribute.
  bool flowInAny() const { return flowIn_ != nullptr; }

 protected:
  /// Takes the settings among `flags` alone: a new adapter is attached to nothing and applies
  /// nothing. Here, as every adapter of a first copy is made through it.
  StreamAdapter(Qen_BitSet flags, Ptr<NboAttrLog::Out> const& out, ChannelEntry* channel)
      : flags_((flags & AdapterFlag::notificationBitMask) | AdapterFlag::direct),
        out_(out),
        channel_(channel) {}

  /// Of a record that finds the adapter applying one already, or that comes from a read-only peer:
  /// raises its refusal, or answers it in place of applying it and says false, or says true.
  virtual bool admitsDoubtfulRecord(AttributeId id, NboAttrLog::In& in) = 0;
  /// Applies an admitted record, while the adapter is marked as applying it and its entity is held.
  virtual void applyAdmitted(AttributeId id, NboAttrLog::In& in) = 0;

  /// Handles the framework's own records, and refuses any other.
  void doBaseQenNboAttrLogSaMsg(AttributeId id, NboAttrLog::In& in);
  void receiveFence(U32 fence);

  /// Adds the piece in `in` to the attribute's text for `key`, and gives the text once it is whole.
  /// A text whose start or piece would take what the texts under way on the link hold, all
  /// together, past the link's limit raises `RangeException` once, and is dropped and skipped to
  /// its end.
  std::optional<String8> gatherText(AttributeId id, String8 const& key, NboAttrLog::In& in) {
    NboAttrLog::FlowIn* const flow = flowIn(id);
    bool const continues = flow && continuesText(*flow, key);
    // No piece at all is the empty text, and adds nothing to one that is under way. A last piece
    // that continues nothing, as most are, is the whole text.
    auto const piece = in.remaining() != 0 ? in.nextPiece() : NboAttrLog::TextPiece{"", !continues};
    if (!continues && piece.last) return String8(piece.bytes);
    return gatherPiece(id, key, flow, continues, piece);
  }
  void partialTextDel(AttributeId id);
  /// A piece of a collection's text, whose body starts with its key as a text, has been lost: the
  /// text under way is dropped, and the rest of the one under that key skipped.
  void textLost(AttributeId id, std::span<std::byte const> body);
  /// Whether the rest of the attribute's text under `key` is being skipped.
  bool skipsText(AttributeId id, std::string_view key) const;
  /// Drops the text under way and, unless the piece was the `last`, skips the rest of the one
  /// under `key` to its end, whenever that comes.
  void textSkipped(AttributeId id, std::string_view key, bool last);
  void peerSweepingIs(AttributeId id, bool sweeping);

 private:
  friend NboAttrLog::AdapterTable;
  friend NboAttrLog::Demuxer;
  friend NboAttrLog::FlushDriver;
  friend class ApplyingScope;

  /// Once a record is done, gives back what was kept for it: the `owed` flags say what.
  void applied(Qen_BitSet owed);

  /// A new flow, or null if the budget has no room for it: within its limit, or within twice it
  /// for one that may come to hold a skipped text alone.
  NboAttrLog::FlowIn* flowInIs(AttributeId id, bool skipped);
  /// Drops the text under way, and skips the rest of the text under `key`.
  /// Both run while a failure unwinds, and so fail in nothing.
  void skip(NboAttrLog::FlowIn& flow, std::string_view key) noexcept;
  /// Whether the piece of a text under `key` goes on with what the flow has under way.
  static bool continuesText(NboAttrLog::FlowIn const& flow, String8 const& key);
  /// The rest of `gatherText`, for a piece that starts a text in pieces or continues one.
  std::optional<String8> gatherPiece(AttributeId id, String8 const& key, NboAttrLog::FlowIn* flow,
                                     bool continues, NboAttrLog::TextPiece piece);
  void noRoomToSkip(AttributeId id) noexcept;
  void flowInDelIfIdle(AttributeId id);

  Qen_BitSet flags_;
  SyncMode syncMode_ = SyncMode::initial;
  EntityId id_;
  StreamAdapter* nextInBucket_ = nullptr;
  Ptr<NboAttrLog::Out> out_;
  Ptr<ChannelEntry> channel_;
  std::unique_ptr<NboAttrLog::FlowOut> flowOut_;
  std::unique_ptr<NboAttrLog::FlowIn> flowIn_;
};

/// Marks the adapter as applying a record, which it was not, for as long as it lives. Reactors may
/// let go of the adapter meanwhile, and the demultiplexer does not hold it: one whose last
/// reference goes is kept until the scope ends.
class [[nodiscard]] ApplyingScope {
 public:
  [[gnu::always_inline]] explicit ApplyingScope(StreamAdapter& adapter) : adapter_(adapter) {
    adapter.flagIs(AdapterFlag::applying, true);
  }
  ApplyingScope(ApplyingScope const&) = delete;
  ApplyingScope& operator=(ApplyingScope const&) = delete;
  // One store clears every flag. Storing them one at a time, the others only if something was
  // kept, lets GCC 12 at -O1 and above drop the first store on the way out of an exception, which
  // left an adapter that had refused a record marked as applying for good.
  // Inlined, as it ends every record.
  [[gnu::always_inline]] ~ApplyingScope() {
    constexpr U32 kept = AdapterFlag::keptWhileApplying | AdapterFlag::entityKeptWhileApplying;
    U32 const owed = adapter_.flags() & kept;
    adapter_.flagIs(AdapterFlag::applying | kept, false);
    if (owed != 0) [[unlikely]]
      adapter_.applied(owed);
  }

 private:
  StreamAdapter& adapter_;
};

// Reactors that the record sets off may let go of the entity and of the adapter. The scope keeps
// the adapter until the record is done, and with it the entity, which it holds unless it is weak:
// only a weak one's entity is held here, and destroyed once the record is done, while the adapter
// is still marked. One that a reactor makes weak, or has watch another, keeps what it lets go of
// until then (`letGo`).
[[gnu::always_inline]] inline void StreamAdapter::applyRecord(AttributeId id, NboAttrLog::In& in) {
  if (flag(AdapterFlag::applying | AdapterFlag::readOnlyPeer) && !admitsDoubtfulRecord(id, in)) {
    return;
  }
  ApplyingScope const applying(*this);
  Ptr<Entity> const keep(isWeakReference() ? qenNotifierEntity() : nullptr);
  applyAdmitted(id, in);
}

/// Sets a flag of an adapter for a scope.
class [[nodiscard]] AdapterFlagScope {
 public:
  AdapterFlagScope(StreamAdapter& adapter, U32 bit)
      : adapter_(adapter), bit_(bit), wasSet_(adapter.flag(bit)) {
    adapter.flagIs(bit, true);
  }
  AdapterFlagScope(AdapterFlagScope const&) = delete;
  AdapterFlagScope& operator=(AdapterFlagScope const&) = delete;
  ~AdapterFlagScope() { adapter_.flagIs(bit_, wasSet_); }

 private:
  StreamAdapter& adapter_;
  U32 bit_;
  bool wasSet_;
};

}  // namespace Qen
