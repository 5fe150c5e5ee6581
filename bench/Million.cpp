// A million hosts, as a switch's table holds them: beside the tables a user would pick for keys
// from the wire, and the longest single call while the table grows, shrinks and replicates.

#include "Bench.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace Dot1x::Bench {
namespace {

constexpr std::size_t million = 1'000'000;

std::uint64_t numberOf(Ovrix::EthAddr const& address) {
  std::uint64_t number = 0;
  for (U8 const byte : address.bytes()) number = number << 8 | byte;
  return number;
}

/// Distinct random addresses under 16 random three-byte prefixes, in the order of insertion, and
/// the same addresses in another random order, that of the look-ups.
struct Addresses {
  std::vector<Ovrix::EthAddr> inserted;
  std::vector<Ovrix::EthAddr> lookedUp;

  static Addresses const& ofAMillion() {
    static Addresses const made = [] {
      std::mt19937_64 generator(25);
      std::vector<std::uint64_t> prefixes(16);
      for (std::uint64_t& prefix : prefixes) prefix = (generator() & 0xfcffff) << 24;
      std::unordered_set<std::uint64_t> seen;
      Addresses addresses;
      while (addresses.inserted.size() < million) {
        std::uint64_t const number = prefixes[generator() % 16] | (generator() & 0xffffff);
        if (!seen.insert(number).second) continue;
        Ovrix::EthAddr::Bytes bytes;
        for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = U8(number >> (40 - at * 8));
        addresses.inserted.emplace_back(bytes);
      }
      addresses.lookedUp = addresses.inserted;
      std::ranges::shuffle(addresses.lookedUp, generator);
      return addresses;
    }();
    return made;
  }
};

HostEntry hostAt(Ovrix::EthAddr const& address) { return {address, 10, port(1)}; }

/// The finaliser of SplitMix64: a strong mix that a user might pick for 48-bit keys.
struct Mixing {
  std::size_t operator()(std::uint64_t key) const {
    key = (key ^ key >> 30) * 0xbf58476d1ce4e5b9;
    key = (key ^ key >> 27) * 0x94d049bb133111eb;
    return key ^ key >> 31;
  }
};

struct Ours {
  Ours() {
    for (Ovrix::EthAddr const& address : Addresses::ofAMillion().inserted) {
      table->hostEntryIs(hostAt(address));
    }
  }
  HostEntry find(Ovrix::EthAddr const& address) const { return table->hostEntry(address); }
  template <class Visit>
  void walk(Visit visit) const {
    for (auto const& [address, host] : table->hostEntryRange()) visit(host);
  }

  Qen::Ptr<HostTable> table = hostTableFactory("hosts");
};

template <class Map>
struct ByNumber {
  ByNumber() {
    for (Ovrix::EthAddr const& address : Addresses::ofAMillion().inserted) {
      table.emplace(numberOf(address), hostAt(address));
    }
  }
  HostEntry find(Ovrix::EthAddr const& address) const {
    auto const found = table.find(numberOf(address));
    return found == table.end() ? HostEntry() : found->second;
  }
  template <class Visit>
  void walk(Visit visit) const {
    for (auto const& [number, host] : table) visit(host);
  }

  Map table;
};

using Standard = ByNumber<std::unordered_map<std::uint64_t, HostEntry, Mixing>>;
using Flat = ByNumber<absl::flat_hash_map<std::uint64_t, HostEntry>>;

template <class Table>
Setup lookUps() {
  return [] {
    return [table = std::make_shared<Table const>()] {
      std::vector<Ovrix::EthAddr> const& order = Addresses::ofAMillion().lookedUp;
      return nanosecondsEach(million, [&] {
        for (Ovrix::EthAddr const& address : order) benchmark::DoNotOptimize(table->find(address));
      });
    };
  };
}

template <class Table>
Setup walks() {
  return [] {
    return [table = std::make_shared<Table const>()] {
      return nanosecondsEach(million, [&] {
        table->walk([](HostEntry const& host) { benchmark::DoNotOptimize(host); });
      });
    };
  };
}

/// The longest of the calls that `each` makes, in milliseconds.
template <class Each>
double longestMs(Each each) {
  std::chrono::steady_clock::duration longest{};
  each([&longest](auto call) {
    auto const start = std::chrono::steady_clock::now();
    call();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  });
  return std::chrono::duration<double, std::milli>(longest).count();
}

double longestInsert() {
  Qen::Ptr<HostTable> const table = hostTableFactory("hosts");
  return longestMs([&](auto timed) {
    for (Ovrix::EthAddr const& address : Addresses::ofAMillion().inserted) {
      timed([&] { table->hostEntryIs(hostAt(address)); });
    }
  });
}

double longestRemoval() {
  Ours const full;
  return longestMs([&](auto timed) {
    for (Ovrix::EthAddr const& address : Addresses::ofAMillion().lookedUp) {
      timed([&] { full.table->hostEntryDel(address); });
    }
  });
}

/// Each `receive()` of the copy, which gets the source's output in the chunks that it comes in.
double longestReceiveOfAFirstCopy() {
  Ours const full;
  Qen::Link source({});
  Qen::Link copy({.mounts = Qen::dirFactory("copies")});
  source.publish(full.table, Qen::Link::Access::readOnly);
  return longestMs([&](auto timed) {
    for (auto bytes = source.output(); !bytes.empty(); bytes = source.output()) {
      timed([&] { copy.receive(bytes); });
      source.outputTaken(bytes.size());
    }
  });
}

/// Insertions of every host at a source, then their removals, with a copy that takes each change
/// as it comes: each change at the source, and each passing of its record to the copy.
double longestChangeWithACopyInStep() {
  Qen::Ptr<HostTable> const table = hostTableFactory("hosts");
  Qen::Link source({});
  Qen::Link copy({.mounts = Qen::dirFactory("copies")});
  source.publish(table, Qen::Link::Access::readOnly);
  carry(source, copy);
  return longestMs([&](auto timed) {
    auto const inStep = [&](auto change) {
      timed(change);
      timed([&] { carry(source, copy); });
    };
    for (Ovrix::EthAddr const& address : Addresses::ofAMillion().inserted) {
      inStep([&] { table->hostEntryIs(hostAt(address)); });
    }
    for (Ovrix::EthAddr const& address : Addresses::ofAMillion().lookedUp) {
      inStep([&] { table->hostEntryDel(address); });
    }
  });
}

/// Removals of every host at a source whose copy, synchronised first, takes nothing more.
double longestRemovalWithACopyBehind() {
  Ours const full;
  Qen::Link source({});
  Qen::Link copy({.mounts = Qen::dirFactory("copies")});
  source.publish(full.table, Qen::Link::Access::readOnly);
  carry(source, copy);
  return longestMs([&](auto timed) {
    for (Ovrix::EthAddr const& address : Addresses::ofAMillion().lookedUp) {
      timed([&] { full.table->hostEntryDel(address); });
    }
  });
}

}  // namespace

void addMillionCases() {
  std::string const hosts = "million hosts/";
  // A round here is a million look-ups or a walk of a million hosts, and on a shared machine a
  // few rounds of either side can meet another tenant's load: so many rounds, for the medians.
  int const rounds = 15;
  compare(hosts + "look-up against unordered_map, mixing hash", 1, rounds, lookUps<Ours>(),
          lookUps<Standard>());
  compare(hosts + "look-up against flat_hash_map", 2, rounds, lookUps<Ours>(), lookUps<Flat>());
  compare(hosts + "walk against unordered_map, mixing hash", 1, rounds, walks<Ours>(),
          walks<Standard>());
  count(hosts + "longest insert, ms", 2, longestInsert);
  count(hosts + "longest removal, ms", 2, longestRemoval);
  count(hosts + "longest receive of a first copy, ms", 10, longestReceiveOfAFirstCopy);
  count(hosts + "longest change or its receipt, copy in step, ms", 2, longestChangeWithACopyInStep);
  count(hosts + "longest removal, copy behind, ms", 2, longestRemovalWithACopyBehind);
}

}  // namespace Dot1x::Bench
