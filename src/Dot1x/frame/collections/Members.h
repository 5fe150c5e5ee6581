#pragma once

#include <Dot1x/frame/collections/Keyed.h>

namespace Dot1x::Frame {

/// Holds a member in its owner's collection, where the member is not itself the map's node.
template <class Member>
class DOT1X_EXPORT MemberNode : public Qen::HashNode {
 public:
  using Key = typename Member::Key;
  using QenElement = Qen::Ptr<Member>;

  /// Counts as a read of the member's key attribute, if it has one.
  Key const& qenKey() const {
    if (member_ && !Member::qenTraits.named) member_->qenCountAccess();
    return key_;
  }
  Qen::Ptr<Member> const& qenElement() const { return member_; }

  /// The member that these constructor arguments make, in place of any other.
  template <class... Rest>
  Qen::Ptr<Member> memberIs(Key const& key, Rest const&... rest) {
    Qen::Ptr<Member> wanted = Qen::make<Member>(key, rest...);
    if (member_ && member_->qenSameArguments(*wanted)) return member_;
    memberDel();
    key_ = key;
    return member_ = std::move(wanted);
  }

  Qen::Ptr<Member> memberDel() {
    if (member_) member_->qenParentIs(nullptr);
    return std::exchange(member_, nullptr);
  }

 private:
  // Kept apart from the member, so that an emptied node still has its place in the map.
  Key key_;
  Qen::Ptr<Member> member_;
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
    Node* const found = this->map_.find(key);
    Qen::Ptr<Member> member = content(found ? found : create(owner, key, rest...));
    owner.qenCountModification();
    if (!found) this->notify(owner, key);
    return Qen::validPtr(std::move(member));
  }

  /// Neither counts nor notifies. Requires that the key is absent.
  template <class... Rest>
  Node* create(EntityBase& owner, Key const& key, Rest const&... rest) {
    Qen::Ptr<Node> node;
    if constexpr (throughNodes) {
      node = Qen::make<Node>();
      node->memberIs(key, rest...);
    } else {
      node = Qen::make<Member>(key, rest...);
    }
    Member& member = *memberOf(this->map_.insert(node));
    if (Member::qenTraits.linkingModifies) member.qenCountModification();
    member.parentAttrIdIs(Signal::id);
    member.qenParentIs(&owner);
    return node.get();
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
    if (Member* const member = memberOf(&node)) member->qenParentIs(nullptr);
  }
};

}  // namespace Dot1x::Frame
