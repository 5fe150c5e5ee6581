#pragma once

#include <support/Wire.h>

#include <Qen/core/Hash.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

namespace Dot1x::Test {

/// How often a take leaves an output tight: in how many of ten.
struct BackPressure {
  std::size_t tightness;
  bool tight(Dice& dice) const { return dice.below(10) < tightness; }
};

/// The connection from a copy to the process that it is a copy of, in a randomised run. It is cut
/// by dropping the links.
struct Uplink {
  static constexpr std::size_t steps = 4;

  /// Takes some of what each link has to send, if it has links.
  void takeOutput(Dice& dice, BackPressure pressure) {
    if (publishing) down.take(*publishing, dice, pressure.tight(dice));
    if (mounting) up.take(*mounting, dice, pressure.tight(dice));
  }

  /// Takes one of the `steps` that move bytes over the links, a take or a delivery down or up;
  /// false if it had none to move. The delivery down is `deliverDown`'s, whose reactors may cut
  /// this uplink.
  bool move(std::size_t step, Dice& dice, BackPressure pressure,
            std::function<bool()> const& deliverDown) {
    switch (step) {
      case 0: return down.take(*publishing, dice, pressure.tight(dice));
      case 1: return deliverDown();
      case 2: return up.take(*mounting, dice, pressure.tight(dice));
      default: return up.deliver(*publishing, dice);
    }
  }

  std::unique_ptr<Qen::Link> publishing;
  std::unique_ptr<Qen::Link> mounting;
  Wire down;
  Wire up;
  /// One of the links has given up its peer, and closes.
  bool givenUp = false;
};

/// Takes every step over the uplinks of `processes`, whose first is the origin and has none, with
/// `transfer`(process, step), until none moves. A test fails if they never stop.
template <class Processes, class Transfer>
void drainUplinks(Processes& processes, Transfer transfer) {
  constexpr int tooManyPasses = 1'000'000;
  for (int pass = 0; pass < tooManyPasses && !testing::Test::HasFailure(); ++pass) {
    bool moved = false;
    for (std::size_t index = 1; index < processes.size(); ++index) {
      for (std::size_t step = 0; step < Uplink::steps; ++step) {
        moved |= transfer(processes[index], step);
      }
    }
    if (!moved) return;
  }
  EXPECT_TRUE(testing::Test::HasFailure()) << "the links do not drain";
}

/// Runs `run`(seed) for the seeds that DOT1X_FIRST_SEED and DOT1X_SEEDS choose, `defaultSeeds`
/// from 0 unless they do, and stops at the first that fails, saying how to repeat it. Gives how
/// many it chose.
inline std::uint64_t runSeeds(std::uint64_t defaultSeeds,
                              std::function<void(std::uint64_t)> const& run) {
  auto const setting = [](char const* variable, std::uint64_t byDefault) -> std::uint64_t {
    char const* const text = std::getenv(variable);
    return text ? std::stoull(text) : byDefault;
  };
  std::uint64_t const first = setting("DOT1X_FIRST_SEED", 0);
  std::uint64_t const count = setting("DOT1X_SEEDS", defaultSeeds);
  // Hash order decides the order of sweeps, so a run repeats only under the same hash seed.
  Qen::HashSeed const hashSeed = Qen::hashSeed();
  Qen::String8 const hashSeedText =
      Qen::format("QEN_HASH_SEED=%016llx%016llx", static_cast<unsigned long long>(hashSeed.high),
                  static_cast<unsigned long long>(hashSeed.low));
  std::cout << hashSeedText << '\n';
  // Each is printed before it runs, so that a crash or a hang names its seed as well.
  std::cout << "seeds:";
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    std::cout << ' ' << seed << std::flush;
    EXPECT_NO_THROW(run(seed));
    if (!testing::Test::HasFailure()) continue;
    ADD_FAILURE() << "To repeat: " << hashSeedText << " DOT1X_FIRST_SEED=" << seed
                  << " DOT1X_SEEDS=1";
    break;
  }
  std::cout << '\n';
  return count;
}

}  // namespace Dot1x::Test
