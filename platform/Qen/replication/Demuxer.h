#pragma once

#include <Qen/entity/Dir.h>
#include <Qen/replication/AdapterTable.h>
#include <Qen/replication/FlushDriver.h>
#include <Qen/stream/RecordSplitter.h>

#include <exception>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Qen {

/// The link has no entity identifier to give.
class QEN_EXPORT EntityIdUnavailableException : public Exception {
  using Exception::Exception;
};

/// The link has given up a peer that fell too far behind, and closes; a new link resynchronises.
class QEN_EXPORT FallenBehindException : public Exception {
  using Exception::Exception;
};

/// An entity identifier that another entity has.
class QEN_EXPORT NameInUseException : public Exception {
  using Exception::Exception;
};

struct LinkOptions {
  /// Named in refusals.
  String8 peerName{};
  /// Announced roots land here; null accepts none.
  Ptr<Dir> mounts{};
  /// Of the output; anything below 64 KiB counts as 64 KiB.
  std::size_t bufferSize = 256 * 1024;
  /// Of one record, or of what all the texts that the peer has yet to finish hold, their keys
  /// included. A text that would take them beyond it is refused; a longer record breaks the
  /// stream, and long texts come in records of up to 64 KiB. A record of up to 64 KiB is always
  /// taken, so that no key that a link sends, which is never longer than that allows, breaks it.
  std::size_t maxValueSize = 64 << 20;
  /// Hears of every record from the peer, and every local change, that the link does not carry.
  /// What it throws is dropped.
  std::function<void(Exception const&)> onRefused{};
};

namespace NboAttrLog {

/// The working end of a link: it owns the link's adapters and hands each record to its own.
class QEN_EXPORT Demuxer : public PtrInterface {
 public:
  enum class State : U8 { open, broken, closed };

  explicit Demuxer(LinkOptions options);
  ~Demuxer() override { close(); }

  State state() const { return state_; }
  /// Drops every adapter and sends nothing.
  void close();

  Ptr<Out> const& out() const { return out_; }
  FlushDriver& flushDriver() { return flushDriver_; }
  std::size_t maxValueSize() const { return options_.maxValueSize; }
  /// What the texts that the peer has yet to finish may hold, all together.
  TextBudget& textBudget() { return textBudget_; }

  // As the operations of `Link`.
  void publish(Ptr<Entity> const& root, bool writable);
  void flush();
  void receive(std::span<std::byte const> bytes);
  /// No root that has arrived lacks its first state, and the link has not given the peer up.
  bool synced() const;
  bool mayWrite(Entity const& copy) const;

  StreamAdapter* reactor(EntityId id) { return adapters_.find(id); }
  std::size_t reactors() const { return adapters_.size(); }
  /// Counts every attachment and removal: while it stays, each adapter that `reactor` gave is
  /// still attached.
  std::uint64_t reactorChanges() const { return adapters_.changes(); }
  /// Attaches an adapter that has no identifier yet. Raises `NameInUseException`.
  void reactorIs(EntityId id, StreamAdapter& adapter);
  /// Drops the adapter, with its flows. Those of its members are its own business.
  Ptr<StreamAdapter> reactorDel(EntityId id);
  /// An attached adapter's sync mode is to change.
  void syncModeIs(StreamAdapter const& adapter, StreamAdapter::SyncMode mode);

  /// Raises `EntityIdUnavailableException`.
  virtual EntityId newEntityId();
  /// Of the last identifier that `newEntityId` gave.
  std::uint64_t lastSerial() const { return lastSerial_; }
  /// Reads the identifier that the peer gives an entity, and checks that an entity can have it.
  EntityId nextEntityId(In& in) const {
    EntityId const id = in.nextEntityId();
    if (!id.assigned() || id.serial() == 0 || (!id.fromPeer() && id.serial() > lastSerial_)) {
      throwImpossibleEntityId();
    }
    return id;
  }
  /// Whether `entity` is on this link under an identifier other than `id`: if so the peer has
  /// deleted it and made another.
  bool checkEphemeralEntityDeletion(Entity const* entity, EntityId id) const;

  /// Tells every link that publishes `copy`, a root that this process holds as a copy, or a member
  /// of it by itself, whether the copy is whole: fed by a live link, and synced.
  static void relaysUpstreamIs(Entity& copy, bool whole);
  /// Tells them that it is not, as its link breaks or goes: it fails in nothing, and a link with no
  /// room for the fence gives its peer up.
  static void relaysCutOff(Entity& copy) noexcept;

  /// The entity of an adapter, a member that this link may publish by itself, has left what held
  /// it: what its source changes no longer reaches it, so the peer hears that its copy is no
  /// longer whole, for good. It fails in nothing.
  void publishedMemberLeft(StreamAdapter& adapter) noexcept;
  /// The same, for each member below `removed`, which has just left `parent`, that a live link
  /// publishes by itself. It walks only those that the root's directory entry keeps.
  static void publishedMembersLeft(Entity& parent, Entity const& removed) noexcept;

  /// Whether a peer with a read-only copy may write this attribute all the same.
  virtual bool readOnlyRemoteOk(AttributeId) const { return false; }

  /// Tells `onRefused`: at once, or when the running flush has ended.
  void refuse(std::exception_ptr const& error);
  /// Whether `refuse` tells anyone: a refusal that nobody hears needs no more than its fixed text.
  bool refusalsHeard() const { return state_ != State::closed && options_.onRefused; }
  /// Refuses `why` as a `FallenBehindException`, takes no more bytes, and closes at the next
  /// flush, before anything more goes out. It may run while a failure unwinds, and so fails in
  /// nothing: without the memory for the refusal, the flush that closes the link refuses a shorter
  /// one.
  void giveUp(std::string_view why) noexcept;

  std::uint64_t unknownEnums() const { return unknownEnums_; }
  void unknownEnumsInc(U32 count) { unknownEnums_ += count; }

 private:
  [[noreturn]] static void throwImpossibleEntityId();
  void dispatch(MsgHeader const& header, std::span<std::byte const> record, StreamAdapter* adapter);
  void breakOff() noexcept;
  void mount();
  void checkDeclarations(String8 const& announced);
  void admitInPlace(Dir::Entry const& entry, StreamAdapter const* here) const;
  bool fedElsewhere(Entity const& entity) const;
  static bool wholeUpstream(Entity& entity);
  void relayMemberIs(Ptr<StreamAdapter> const& adapter);
  bool mountedAgain(StreamAdapter& adapter, EntityId id, Entity const& old, Entity const& announced,
                    Dir::Entry& entry) const;
  bool overlapsARoot(Entity const& entity) const;
  /// Notes an attached adapter of an announced entity among the roots.
  void rootIs(StreamAdapter& adapter);
  void nestedIs(StreamAdapter const& adapter);
  void nestedDel(StreamAdapter const& adapter);
  void abandonPeersWrites(ChannelEntry const& channel);
  bool owesCollapsedSweep(ChannelEntry const& channel) const;
  Ptr<StreamAdapter> newRootAdapter(Entity& root, U32 flags);
  void detach(StreamAdapter& adapter);
  /// Refuses `why`, with the peer's name, as a `FallenBehindException`, or owes the refusal for
  /// want of memory.
  void refuseGivingUp(std::string_view why) noexcept;

  LinkOptions options_;
  State state_ = State::open;
  bool receiving_ = false;
  bool givenUp_ = false;
  /// Whether the refusal of giving up is still owed for want of memory.
  bool givingUpUntold_ = false;
  Ptr<Out> out_;
  Ptr<In> in_ = make<In>();
  RecordSplitter splitter_;
  // Before the adapters, whose flows draw on it.
  TextBudget textBudget_;
  FlushDriver flushDriver_;
  AdapterTable adapters_;
  // Sets, so that a root that is announced again costs no walk of the others, nor does a change of
  // a copy's mode.
  std::unordered_set<StreamAdapter*> roots_;
  // Of those, the copies; and the copies whose first state has yet to arrive whole.
  std::unordered_set<StreamAdapter const*> mounted_;
  std::unordered_set<StreamAdapter const*> unsynced_;
  // The roots that had a parent other than a directory when they were attached: members published
  // by themselves, the only roots that can lie below another that is published. Each with the
  // entities that held it then, which are counted in `nestedWithin_`, so that publishing an entity
  // that holds none of them walks none of them.
  std::unordered_map<StreamAdapter const*, std::vector<Entity const*>> nested_;
  std::unordered_multiset<Entity const*> nestedWithin_;
  std::vector<std::exception_ptr> refusedInFlush_;
  std::uint64_t lastSerial_ = 0;
  std::uint64_t unknownEnums_ = 0;
};

/// The parts of an announcement; each follows its number.
enum class PayloadSection : U8 { type = 1, declarations = 2, arguments = 3, entityId = 4 };

/// Of an announcement: the announced type first, then every type that its records, and those of
/// its members, depend on; each as its qualified name and its `declarationDigest`.
struct Declarations {
  std::span<QenType const* const> types;
};
QEN_EXPORT Out& operator<<(Out& out, Declarations const& declarations);

}  // namespace NboAttrLog
}  // namespace Qen
