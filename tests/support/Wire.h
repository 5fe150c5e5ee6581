#pragma once

#include <Qen/Link.h>
#include <support/Connection.h>
#include <support/Editor.h>

#include <deque>

namespace Dot1x::Test {

/// One direction of an unsteady connection: it takes bytes and delivers them in random amounts.
class Wire {
 public:
  /// Takes some or all of the link's output; false if there was none.
  ///
  /// Even the smallest output holds a thousand records. A `tight` wire then fills most of it with
  /// ballast, which it never delivers, so that the next flush pauses within the first few.
  bool take(Qen::Link& from, Dice& dice, bool tight) {
    auto const pending = from.output().subspan(ballast_);
    bool const takesAll = tight || dice.oneIn(2);
    std::size_t const count = takesAll ? pending.size() : share(pending.size(), dice);
    for (auto rest = pending.first(count); !rest.empty();) {
      auto const part = rest.first(dice.oneIn(2) ? rest.size() : share(rest.size(), dice));
      inFlight_.emplace_back(part.begin(), part.end());
      rest = rest.subspan(part.size());
    }

    std::size_t const taken = std::exchange(ballast_, 0) + count;
    if (tight) {
      Qen::NboAttrLog::Out& out = *from.demuxer().out();
      out.taken(taken);
      ballast_ = addBallast(out, dice.ofAnyScale(10));
    } else {
      from.outputTaken(taken);
    }
    return !pending.empty();
  }

  /// Hands some or all of what is in flight to the link; false if nothing is. The link's reactors
  /// may use or replace this wire meanwhile.
  bool deliver(Qen::Link& to, Dice& dice) {
    if (inFlight_.empty()) return false;
    // The link and this wire are replaced together, and then nothing is in flight.
    do {
      std::vector const part = std::move(inFlight_.front());
      inFlight_.pop_front();
      // A link that has given up its peer takes no more.
      if (to.demuxer().state() != Qen::NboAttrLog::Demuxer::State::open) break;
      to.receive(part);
    } while (!inFlight_.empty() && !dice.oneIn(4));
    return true;
  }

 private:
  static std::size_t share(std::size_t size, Dice& dice) {
    return dice.oneIn(2) ? dice.below(size + 1) : std::min(size, dice.ofAnyScale(8));
  }

  std::deque<std::vector<std::byte>> inFlight_;
  /// How many bytes at the front of the link's output are ballast.
  std::size_t ballast_ = 0;
};

}  // namespace Dot1x::Test
