#pragma once

#include <Qen/replication/Demuxer.h>

#include <type_traits>

namespace Qen {

/// One end of a replication connection. It does no I/O: the caller carries the bytes of `output`
/// to the other end's `receive`, in order, over any byte stream.
///
/// A link and the entities on it belong to one thread. Reactors and `onRefused` may change
/// entities, take output and even destroy the link, but may not call `receive` from within it.
///
/// Destroying a link sends nothing and leaves the copies in their directory. A new link on the
/// same directory resynchronises them in place: their reactors hear only what differs. An
/// announcement never lands on a root of the process's own, nor on a copy that another live link
/// feeds; `onRefused` hears of it, with the root's name and the peer's. A peer that may write and
/// falls too far behind, or is made writable when it has, is given up: `onRefused` hears a
/// `FallenBehindException`, `receive` raises `BrokenStreamException`, and the next `output` closes
/// the link and gives nothing.
class QEN_EXPORT Link {
 public:
  using Options = LinkOptions;

  /// What the peer may do to its copy.
  enum class Access { readOnly, writable };

  explicit Link(Options options);
  Link(Link const&) = delete;
  Link& operator=(Link const&) = delete;
  /// Moves the connection's end whole: its roots, copies, output and state. What the link keeps
  /// points nowhere into this object, so a move is safe at any time, from a reactor or `onRefused`
  /// too. The link moved from holds nothing, and may only be destroyed or assigned to. A callback
  /// that names the link by its address, such as an `onRefused` that captured it, still names the
  /// old object: move such a link into its place before it makes the callback, or hold it in a
  /// `std::unique_ptr`.
  Link(Link&& other) noexcept;
  /// Destroys this link, as its destructor does, and takes `other`'s place: the way to reconnect.
  Link& operator=(Link&& other) noexcept;
  ~Link();

  /// Announces `root`, sends its state and then every change, and holds it from now on. For a root
  /// that is published already, only changes the access. Raises `InternalException` if the entity,
  /// one above it or one below it is on this link in any other way.
  void publish(Ptr<Entity> const& root, Access access);

  /// The bytes to send next, after flushing as room allows; empty if there is nothing to send.
  /// They stay valid until the next `output` or `outputTaken`.
  std::span<std::byte const> output();
  /// The first `count` bytes of the output have been sent.
  void outputTaken(std::size_t count);

  /// Applies bytes from the peer, split anywhere. Raises `BrokenStreamException` if they are no
  /// stream of records, and from then on at every call; the copies stay valid. A peer that declares
  /// a type of an announced root otherwise is given up likewise, with an `OtherModelException` that
  /// `onRefused` hears too, and the next `output` closes the link.
  void receive(std::span<std::byte const> bytes);

  /// A root has arrived, every one that has is whole, and the peer has not been given up: the
  /// peer's copy of each, if it is one, is whole too, and so on up to its origin. It stops being so
  /// when a link above is cut.
  bool synced() const { return demuxer_->synced(); }

  /// Whether this end may write `copy`, a copy that this link feeds or an entity within one: its
  /// source publishes it writable, and its latest first state has all arrived. False for a
  /// read-only copy, whose changes stay local and are refused through `onRefused`, and for
  /// anything that this link does not feed as a copy, a root that it publishes included.
  bool mayWrite(Entity const& copy) const { return demuxer_->mayWrite(copy); }
  /// The same, false for null.
  bool mayWrite(Entity const* copy) const { return copy && mayWrite(*copy); }
  template <class T>
  requires std::is_convertible_v<T*, Entity const*>
  bool mayWrite(Ptr<T> const& copy) const {
    return mayWrite(static_cast<Entity const*>(copy.get()));
  }

  /// Whether the link is done with its peer: it has given the peer up, or the peer's bytes were no
  /// stream of records. True from within the `onRefused` call that hears why. From then on
  /// `receive` raises `BrokenStreamException`; a link that has given its peer up sends nothing
  /// more either. Close the connection and destroy the link: a new one on the same directory
  /// resynchronises the copies in place.
  bool closed() const { return demuxer_->state() != NboAttrLog::Demuxer::State::open; }

  /// How many received numbers were no enumerator of their attribute's type.
  std::uint64_t unknownEnums() const { return demuxer_->unknownEnums(); }

  NboAttrLog::Demuxer& demuxer() const { return *demuxer_; }

 private:
  // Each call holds it too, in case a reactor destroys the link.
  Ptr<NboAttrLog::Demuxer> demuxer_;
};

}  // namespace Qen
