#pragma once

#include <Dot1x/frame/entity/EntityTable.h>
#include <Qen/core/Slabs.h>

#include <forward_list>
#include <optional>
#include <typeinfo>

namespace Dot1x::Frame {

/// A text on its way out, as it was when it started.
struct TextCursor {
  /// Whose value it is, in a collection.
  AnyKey key;
  Qen::String8 text;
  std::size_t sent = 0;
};

/// A key of a collection whose state has yet to be sent. A link that falls behind holds one for
/// every change, made as its entity's entries go: so they come from slabs, as the entries do, and
/// no change waits while the heap merges blocks freed before.
class DirtyKey final : public Qen::HashNode, public Qen::SlabAllocated {
 public:
  using QenElement = Qen::Ptr<DirtyKey>;

  DirtyKey(AnyKey key, bool heard) : key_(std::move(key)), heard_(heard) {}

  AnyKey const& qenKey() const { return key_; }
  /// Whether the peer may have heard of the key: false for one made since it was last sent, which
  /// the peer cannot hold. True wherever this end cannot tell.
  bool heard() const { return heard_; }
  void heardIs() { heard_ = true; }

 private:
  AnyKey key_;
  bool heard_;
};

/// What an adapter owes its peer. It never queues a value, only which ones to send: so it stays
/// small however often they change, and a flush sends what is current by then.
class DOT1X_EXPORT FlowOut : public Qen::NboAttrLog::FlowOut {
 public:
  /// What one text or collection owes beyond its bit.
  struct Backlog {
    explicit Backlog(AttributeId attributeId) : id(attributeId) {}

    AttributeId id;
    /// A text that has gone out in part.
    std::optional<TextCursor> saved;
    Qen::HashMap<DirtyKey, AnyKey, DirtyKey> dirtyKeys;
    /// The begin marker of the collection's sweep has gone out, and the end marker has not.
    bool sweeping = false;
    /// The dirty keys have given way to a sweep whose begin marker has yet to go out.
    bool collapsed = false;
    /// The last key that the sweep, or else the pass over the dirty keys, has sent.
    std::optional<AnyKey> bookmark;
    /// The owner's modification count and the collection's size at the last change that the
    /// adapter heard of while it owed keys here; nothing before.
    std::optional<std::pair<U32, std::size_t>> lastHeard;

    /// Whether the change that the owner's count and the collection's size now follow made its
    /// key: one change and one entry more than at the last one heard. Notes them as heard.
    bool madeKey(U32 modifications, std::size_t size) {
      auto const last = std::exchange(lastHeard, std::pair{modifications, size});
      return last && last->first + 1 == modifications && last->second + 1 == size;
    }
  };

  FlowOut(Qen::StreamAdapter& adapter, EntityTable const& table, AttributeId first);

  /// A drained flow serves another adapter of the same type, as a new one would.
  void reuse(Qen::StreamAdapter& adapter, AttributeId first);

  bool hasDirtyAttributes() const final;
  bool owesCollapsedSweep() const final;
  void oweFrom(AttributeId first) final;

  /// One bit for each replicated attribute, from 0x2 up: "dirty" for a scalar or the child, and
  /// "has synced" for a keyed collection.
  U32 dirtyWord() const { return owed_ ^ table_.keyedBits; }
  /// Whether what is owed is the entity's whole state, and nothing of it has gone out yet.
  bool owesWholeState() const { return wholeState_; }
  void owesWholeStateIs(bool whole) { wholeState_ = whole; }
  /// Whether a scalar or the child is dirty, or a collection's sweep is owed.
  bool owes(Attribute const& attribute) const { return (owed_ & attribute.bit) != 0; }
  void owesIs(Attribute const& attribute, bool owes) {
    owed_ = owes ? owed_ | attribute.bit : owed_ & ~attribute.bit;
  }
  void owesIs(AttributeId id, bool owes) { owesIs(*table_.attribute(id), owes); }
  /// The bits of what it owes.
  U32 owed() const { return owed_; }
  /// Owes none of the attributes of these bits.
  void owesNone(U32 bits) { owed_ &= ~bits; }
  /// Owes the attributes of these bits as well.
  void owesAlso(U32 bits) { owed_ |= bits; }

  bool isDirty(AttributeId id, AnyKey const& key);
  /// `heard` false: the key was made by the change that marks it, so the peer cannot hold it.
  void dirtyIs(AttributeId id, AnyKey const& key, bool dirty, bool heard = true);
  /// The peer has heard of the key from its own write: it may hold it now.
  void heardIs(AttributeId id, AnyKey const& key);
  /// Whether the key was dirty, made since the peer last heard of it; it is no longer.
  bool unheardDel(AttributeId id, AnyKey const& key);
  /// Whether the key was dirty.
  bool dirtyDel(AttributeId id, AnyKey const& key);
  /// Whether the collection owes a sweep that has not begun, which will send every key as it is.
  bool sweepPending(Attribute const& attribute);
  /// Whether `count` keys are more than it would take to send all of a collection of `size`
  /// entries, beyond an allowance that keeps a small one from being swept again every few changes.
  static bool outgrows(std::size_t count, std::size_t size) { return count > size + 64; }
  /// Whether more keys of the collection are dirty than `outgrows` allows.
  bool backlogOutgrows(AttributeId id, std::size_t size);
  /// Gives up the dirty keys, and any sweep under way, for a sweep of the whole collection. The
  /// keys go to `retiring`, which lets go of them a few at a time.
  void sweepAgain(Attribute const& attribute, Qen::NboAttrLog::FlushDriver& retiring);
  void sweepAgain(AttributeId id, Qen::NboAttrLog::FlushDriver& retiring) final {
    sweepAgain(*table_.attribute(id), retiring);
  }

  /// Null if the attribute has never had one.
  Backlog* backlog(AttributeId id);
  Backlog& backlogIs(AttributeId id);
  /// Whether any attribute has one.
  bool holdsBacklogs() const { return !backlogs_.empty(); }
  void backlogDel(AttributeId id);

  /// Gives up the text of this attribute and key if it has gone out in part, and queues an abort.
  void abandonText(AttributeId id, AnyKey const& key);
  /// Makes every sweep and text start again.
  void forgetProgress();

 private:
  EntityTable const& table_;
  U32 owed_ = 0;
  bool wholeState_ = false;
  std::forward_list<Backlog> backlogs_;
};

/// A flow of type `Typed` for the adapter: `spare` if it is one, or else a new one.
template <class Typed>
std::unique_ptr<Qen::NboAttrLog::FlowOut> flowOutOf(
    Qen::StreamAdapter& adapter, EntityTable const& table, AttributeId first,
    std::unique_ptr<Qen::NboAttrLog::FlowOut>& spare) {
  Qen::NboAttrLog::FlowOut* const drained = spare.get();
  if (!drained || typeid(*drained) != typeid(Typed)) {
    return std::make_unique<Typed>(adapter, table, first);
  }
  static_cast<Typed&>(*drained).reuse(adapter, first);
  return std::move(spare);
}

}  // namespace Dot1x::Frame
