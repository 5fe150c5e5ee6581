#pragma once

#include <Dot1x/frame/collections/Keyed.h>

namespace Dot1x::Frame {

template <class Node, class Member, class Signal>
class Members;

/// Gives a member its place in `owner`'s collection `id`, as creating it there does.
template <class Member>
void linkMember(EntityBase& owner, Member& member, AttributeId id) {
  if (Member::qenTraits.linkingModifies) member.qenCountModification();
  member.parentAttrIdIs(id);
  member.qenParentIs(&owner);
}

/// Holds a member in its owner's collection, where the member is not itself the map's node.
///
/// A node that is in no collection may hold any member, or none, and leaves its member's parent
/// alone. One that its owner's collection holds keeps its key and a member while it is there: what
/// would change either is refused.
template <class Member, class Signal>
class DOT1X_EXPORT MemberNode : public SweptNode {
 public:
  using Key = typename Member::Key;
  using QenElement = Qen::Ptr<Member>;

  /// Counts as a read of the member's key attribute, if it has one.
  Key const& qenKey() const {
    if (member_ && !Member::qenTraits.named) member_->qenCountAccess();
    return key_;
  }
  Qen::Ptr<Member> const& qenElement() const { return member_; }

  /// The member that these constructor arguments make, in place of any other. In a collection, a
  /// new member under the same key takes the old one's place there, and the owner's reactors hear
  /// of the key; another key raises `Qen::RangeException`.
  template <class... Rest>
  Qen::Ptr<Member> memberIs(Key const& key, Rest const&... rest) {
    if (owner_ && !(key == key_)) refuseChange();
    Qen::Ptr<Member> wanted = Qen::make<Member>(key, rest...);
    if (member_ && member_->qenSameArguments(*wanted)) return member_;
    EntityBase::ReadyToTell const ready(owner_);
    if (member_ && owner_) member_->qenParentIs(nullptr);
    key_ = key;
    member_ = std::move(wanted);
    if (owner_) replaced();
    return member_;
  }

  /// Empties a node that is in no collection; one that is raises `Qen::RangeException`.
  Qen::Ptr<Member> memberDel() {
    if (owner_) refuseChange();
    return std::exchange(member_, nullptr);
  }

 private:
  template <class, class, class>
  friend class Members;

  void replaced() {
    linkMember(*owner_, *member_, Signal::id);
    owner_->qenCountModification();
    Signal::notify(*owner_, key_);
  }

  [[noreturn]] static void refuseChange() {
    Qen::throwRangeException(
        "a member's node keeps its key and member while it is in a collection");
  }

  // Kept apart from the member, so that an emptied node still has its key.
  Key key_;
  Qen::Ptr<Member> member_;
  // The owner whose collection holds the node, or null.
  EntityBase* owner_ = nullptr;
};

/// A collection of entities that the owner creates. `Node` is the `Member` or a `MemberNode`.
template <class Node, class Member_, class Signal>
class Members
    : public Keyed<Members<Node, Member_, Signal>, Node, typename Member_::Key, Member_, Signal> {
 public:
  using Member = Member_;
  using Key = typename Member::Key;
  static constexpr bool throughNodes = !std::same_as<Node, Member>;

  /// Counts a modification either way. It returns the member that it made even if a reactor has
  /// removed it; the further constructor arguments of one that it finds are not compared.
  template <class... Rest>
  Qen::ValidPtr<Member> findOrCreate(EntityBase& owner, Key const& key, Rest const&... rest) {
    return findOrCreate(owner, MadeHook(), key, rest...);
  }
  /// The same; `made` hears of a member that this makes, before the owner's reactors do, as
  /// `MadeHook` says.
  template <class... Rest>
  Qen::ValidPtr<Member> findOrCreate(EntityBase& owner, MadeHook made, Key const& key,
                                     Rest const&... rest) {
    Node* const found = this->map_.find(key);
    if (!found) return makeAbsent(owner, made, key, rest...);
    owner.qenCountModification();
    return Qen::validPtr(content(found));
  }
  /// `findOrCreate` of a key that the collection is known not to hold: nothing has changed it
  /// since a look-up found no entry.
  template <class... Rest>
  Qen::ValidPtr<Member> makeAbsent(EntityBase& owner, MadeHook made, Key const& key,
                                   Rest const&... rest) {
    return Qen::validPtr(make(owner, made, key, rest...).member);
  }

  /// Makes the member of a key that the collection does not hold as `findOrCreate` does, and gives
  /// its node. On a key that the collection holds it changes nothing, and gives what it holds.
  template <class... Rest>
  Qen::Ptr<Node> create(EntityBase& owner, Key const& key, Rest const&... rest) {
    Node* const held = this->map_.find(key);
    return held ? Qen::Ptr<Node>(held) : make(owner, MadeHook(), key, rest...).node;
  }

  static Member* memberOf(Node* node) {
    if constexpr (throughNodes) {
      return node ? node->qenElement().get() : nullptr;
    } else {
      return node;
    }
  }
  static Qen::Ptr<Member> content(Node* node) { return memberOf(node); }
  static void removed(Node& node) {
    if constexpr (throughNodes) node.owner_ = nullptr;
    if (Member* const member = memberOf(&node)) member->qenParentIs(nullptr);
  }

 private:
  struct Made {
    Qen::Ptr<Node> node;
    Qen::Ptr<Member> member;
  };

  // Makes the member of a key that the collection does not hold, counts the modification and tells
  // the reactors, and the copies through them. Gives what it made, which a reactor may have
  // removed.
  template <class... Rest>
  Made make(EntityBase& owner, MadeHook made, Key const& key, Rest const&... rest) {
    EntityBase::ReadyToTell const ready = owner.qenReadyToTell();
    Made result{add(owner, key, rest...), nullptr};
    result.member = content(result.node.get());
    owner.qenCountModification();
    if (!made(*result.member)) this->notify(owner, key);
    return result;
  }

  // Makes and places the member of a key that the collection does not hold.
  template <class... Rest>
  Node* add(EntityBase& owner, Key const& key, Rest const&... rest) {
    Qen::Ptr<Node> node;
    if constexpr (throughNodes) {
      node = this->newNode();
      node->memberIs(key, rest...);
    } else {
      node = Qen::make<Member>(key, rest...);
    }
    this->map_.insert(node);
    if constexpr (throughNodes) node->owner_ = &owner;
    linkMember(owner, *memberOf(node.get()), Signal::id);
    return node.get();
  }
};

}  // namespace Dot1x::Frame
