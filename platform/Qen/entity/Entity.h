#pragma once

#include <Qen/type/QenType.h>

#include <span>
#include <vector>

namespace Qen {

class StreamAdapter;

/// A counted object with a name, typed attributes and a place in a tree. A parent holds its
/// members; a member only points back. An entity's parent is what holds it, or none: only that
/// holder (a directory, or an owner's collection or child) sets it, and clears it when it lets the
/// entity go or goes itself, so the link never outlives the parent.
class QEN_EXPORT Entity : public HashNode {
 public:
  class NotifieeConst;
  using QenNboAttrLogSa = StreamAdapter;

  static QenType* _fwkType();
  QenType* fwkType() const override { return _fwkType(); }

  Name name() const { return name_; }

  Entity* parent() { return parent_; }
  Entity const* parent() const { return parent_; }
  /// The owner's attribute that holds, or last held, this entity.
  AttributeId parentAttrId() const { return parentAttrId_; }

  /// The path from the top of the tree, such as "/app/root/members/key/child". Below a directory
  /// it starts with a slash, and is what the entity's text form quotes.
  String8 fullName() const;
  /// The full name as error texts quote it: each step of the path cut as `quoted` cuts a text, so
  /// that it costs the same however long the names and keys on the way.
  String8 quotedName() const;

  /// The attribute's name, or "unknown".
  virtual String8 attributeString(AttributeId id) const;

  /// Both counts wrap. They are there for callers; nothing depends on them.
  U32 modificationCount() const { return modificationCount_; }
  U32 accessCount() const { return accessCount_; }
  void qenCountModification() { ++modificationCount_; }
  void qenCountAccess() const { ++accessCount_; }
  void qenCountAccesses(U32 count) const { accessCount_ += count; }

  /// Whether the entity was made with a key or a name, and the text of that.
  virtual bool qenHasKey() const { return true; }
  virtual String8 qenKeyText() const { return name_; }
  /// Whether `other`, of the same type, was made from equal constructor arguments.
  virtual bool qenSameArguments(Entity const& other) const { return name_ == other.name_; }
  /// Follows the leading steps of `path` to a member, and removes them. Null if there is none.
  virtual Entity* qenFollow(std::span<String8 const>& /*path*/) const { return nullptr; }

  // Replication: an entity has one adapter for each output that it is attached to.

  virtual bool qenHasAttrLogInterface() const { return false; }
  /// The adapter on `out`, or null.
  virtual Ptr<StreamAdapter> qenNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const;
  /// Another adapter of this entity on the message channel of `other`, or null.
  virtual Ptr<StreamAdapter> qenNboAttrLogSaForMsgChannel(Ptr<StreamAdapter> const& other) const;
  /// The adapter on `out`, made if need be, with these flags. A new one lasts only if the caller or
  /// a demultiplexer holds it. `channel` is its message-channel entry, or null.
  virtual ValidPtr<StreamAdapter> qenNboAttrLogSaIs(PtrInterface::NotifieeConst::Qen_BitSet flags,
                                                    U32 number, Ptr<NboAttrLog::Out> const& out,
                                                    PtrInterface* channel);
  /// Every adapter that has not been dropped, on whichever link.
  virtual std::vector<Ptr<StreamAdapter>> qenAdapters() const;
  /// Has the demultiplexer drop the adapter on `out`, and returns it.
  Ptr<StreamAdapter> qenNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out);

 protected:
  explicit Entity(Name name = {}) : name_(std::move(name)) {}

  /// For the holder that is taking this entity in: the attribute that will hold it. Links find a
  /// member's place by it, so only the holder sets it.
  void parentAttrIdIs(AttributeId id) { parentAttrId_ = id; }
  /// For the holder that has just taken this entity in, or let it go (null).
  void qenParentIs(Entity* parent) {
    Entity* const old = std::exchange(parent_, parent);
    if (old && !parent) handleParentDel(*old);
  }

  /// The entity has just left `parent`.
  virtual void handleParentDel(Entity& parent) { static_cast<void>(parent); }

 private:
  friend class Dir;

  void appendPath(std::string& path, bool cut) const;

  Name name_;
  Entity* parent_ = nullptr;
  U32 modificationCount_ = 0;
  mutable U32 accessCount_ = 0;
  AttributeId parentAttrId_ = FrameworkId::announcement;
};

class QEN_EXPORT Entity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  /// Every reactor has these two, but no entity delivers them. To learn that a member
  /// has been removed, watch its owner.
  virtual void onParent() {}
  virtual void onVersion() {}
};

}  // namespace Qen
