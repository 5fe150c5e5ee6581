#pragma once

#include <Qen/Link.h>
#include <support/Records.h>

#include <string>
#include <vector>

namespace Dot1x::Test {

/// Carries up to `most` bytes of one link's output to another, as `tap` sees them if there is
/// one; returns how many.
inline std::size_t carry(Qen::Link& from, Qen::Link& to, Tap* tap = nullptr,
                         std::size_t most = ~std::size_t{0}) {
  auto bytes = from.output();
  bytes = bytes.first(std::min(most, bytes.size()));
  if (tap) tap->see(bytes);
  to.receive(bytes);
  from.outputTaken(bytes.size());
  return bytes.size();
}

/// Fills an output with ballast that leaves `room` bytes before the point at which a flush writes
/// no further records; returns how many bytes of ballast.
inline std::size_t addBallast(Qen::NboAttrLog::Out& out, std::size_t room) {
  using Qen::NboAttrLog::Out;
  std::size_t const ballast = Out::minBufferSize - Out::maxMessageSize() - room;
  out.extend(ballast);
  return ballast;
}

/// Holds a link's output all but full, so that each flush writes its first records only and defers
/// the rest. The bytes that fill it are never carried, and are dropped at the end.
class Throttle {
 public:
  /// Records that start within `room` bytes of the last one carried still go out. Carries what is
  /// pending at once, without a flush, so that the first flush is throttled as well. What it
  /// carries, `tap` sees if there is one.
  Throttle(Qen::Link& from, Qen::Link& to, std::size_t room, Tap* tap = nullptr)
      : from_(from), to_(to), room_(room), tap_(tap) {
    Qen::NboAttrLog::Out& out = *from.demuxer().out();
    auto const pending = out.pending();
    if (tap_) tap_->see(pending);
    to.receive(pending);
    out.taken(pending.size());
    ballast_ = addBallast(out, room_);
  }
  Throttle(Throttle const&) = delete;
  Throttle& operator=(Throttle const&) = delete;
  ~Throttle() { from_.demuxer().out()->taken(ballast_); }

  /// Carries what has been written since the last time; returns how many bytes.
  std::size_t carry() {
    auto const bytes = from_.output();
    if (bytes.size() < ballast_) return 0;
    auto const fresh = bytes.subspan(ballast_);
    if (tap_) tap_->see(fresh);
    to_.receive(fresh);
    Qen::NboAttrLog::Out& out = *from_.demuxer().out();
    out.taken(bytes.size());
    ballast_ = addBallast(out, room_);
    return fresh.size();
  }

 private:
  Qen::Link& from_;
  Qen::Link& to_;
  std::size_t room_;
  Tap* tap_;
  std::size_t ballast_ = 0;
};

/// Two links with the smallest output, of which `copy` mounts in `dir`.
struct Connection {
  explicit Connection(Qen::Ptr<Qen::Dir> mounts = Qen::dirFactory("copies"),
                      std::size_t maxValueSize = Qen::LinkOptions().maxValueSize)
      : dir(std::move(mounts)),
        source({.peerName = "monitor", .bufferSize = 0, .onRefused = noteIn(sourceRefusals)}),
        copy({.peerName = "agent",
              .mounts = dir,
              .bufferSize = 0,
              .maxValueSize = maxValueSize,
              .onRefused = noteIn(copyRefusals)}) {}

  /// Carries bytes both ways until there are none.
  void drain() {
    while (carry(source, copy) + carry(copy, source) != 0) {
    }
  }

  /// The same, with the source's output held all but full.
  void drain(Throttle& throttle) {
    while (throttle.carry() + carry(copy, source) != 0) {
    }
  }

  /// Publishes a root, drains, and gives its copy.
  template <class T>
  Qen::Ptr<T> replicate(Qen::Ptr<T> const& root,
                        Qen::Link::Access access = Qen::Link::Access::readOnly) {
    source.publish(root, access);
    drain();
    return dir->entity<T>(root->qenHasKey() ? root->qenKeyText() : T::qenName);
  }

  static std::function<void(Qen::Exception const&)> noteIn(std::vector<std::string>& texts) {
    return [&texts](Qen::Exception const& error) { texts.emplace_back(error.what()); };
  }

  std::vector<std::string> sourceRefusals;
  std::vector<std::string> copyRefusals;
  Qen::Ptr<Qen::Dir> dir;
  Qen::Link source;
  Qen::Link copy;
};

/// A publishing end of class `Source`, a demultiplexer with answers of its own, and a link that
/// mounts what it publishes.
template <class Source>
struct ConnectionTo {
  ConnectionTo()
      : source(Qen::make<Source>(
            Qen::LinkOptions{.bufferSize = 0, .onRefused = Connection::noteIn(sourceRefusals)})),
        copy({.mounts = dir, .bufferSize = 0, .onRefused = Connection::noteIn(copyRefusals)}) {}

  /// Carries bytes both ways until there are none.
  void drain() {
    for (bool moved = true; moved;) {
      source->flush();
      auto const down = source->out()->pending();
      copy.receive(down);
      source->out()->taken(down.size());
      auto const up = copy.output();
      source->receive(up);
      copy.outputTaken(up.size());
      moved = !down.empty() || !up.empty();
    }
  }

  std::vector<std::string> sourceRefusals;
  std::vector<std::string> copyRefusals;
  Qen::Ptr<Source> source;
  Qen::Ptr<Qen::Dir> dir = Qen::dirFactory("copies");
  Qen::Link copy;
};

}  // namespace Dot1x::Test
