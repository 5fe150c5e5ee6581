// How long keys chosen to collide take, beside random keys of the same number.
//
// The colliding keys are those that an attacker could compute offline for hashes that take no
// seed: MAC addresses under a fixed mix, texts under the standard library's string hash, and a
// peer's entity identifiers under a fixed xor-shift. A hash that takes the process's seed spreads
// them like any others. It prints one line per case: the seconds for the colliding keys and for
// random (or consecutive) ones.
//
//   cmake --build --preset bench --target dot1x_flood && build-release/bench/dot1x_flood

#include <Dot1x/Dot1x.h>
#include <Qen/Link.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A table of this many entries has this many buckets; its keys collide if they share them all.
constexpr std::uint64_t bucketsFor(std::size_t entries) { return std::bit_ceil(entries); }

// The hash that MAC addresses had before it took a seed.
std::uint32_t unseededMacHash(std::uint64_t address) {
  constexpr std::uint64_t goldenRatio = 0x9e3779b97f4a7c15;
  std::uint64_t const once = address * goldenRatio;
  return static_cast<std::uint32_t>((once ^ once >> 32) * goldenRatio >> 32);
}

// The first `count` numbers from 0 up that `fits`, searched on several threads.
std::vector<std::uint64_t> search(std::size_t count, std::function<bool(std::uint64_t)> fits) {
  unsigned const threads = 5;
  std::mutex mutex;
  std::vector<std::uint64_t> found;
  std::atomic<std::uint64_t> next = 0;
  std::vector<std::jthread> workers;
  for (unsigned thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&] {
      constexpr std::uint64_t chunk = 1 << 20;
      while (true) {
        {
          std::scoped_lock const lock(mutex);
          if (found.size() >= count) return;
        }
        std::uint64_t const start = next.fetch_add(chunk);
        std::vector<std::uint64_t> mine;
        for (std::uint64_t number = start; number < start + chunk; ++number) {
          if (fits(number)) mine.push_back(number);
        }
        std::scoped_lock const lock(mutex);
        found.insert(found.end(), mine.begin(), mine.end());
      }
    });
  }
  workers.clear();
  std::ranges::sort(found);
  found.resize(count);
  return found;
}

Ovrix::EthAddr macOf(std::uint64_t number) {
  Ovrix::EthAddr::Bytes bytes;
  for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = std::uint8_t(number >> at * 8);
  return Ovrix::EthAddr(bytes);
}

std::vector<Ovrix::EthAddr> collidingMacs(std::size_t count) {
  std::uint64_t const mask = bucketsFor(count) - 1;
  std::vector<Ovrix::EthAddr> macs;
  for (std::uint64_t number :
       search(count, [mask](std::uint64_t n) { return (unseededMacHash(n) & mask) == 0; })) {
    macs.push_back(macOf(number));
  }
  return macs;
}

std::vector<Ovrix::EthAddr> randomMacs(std::size_t count) {
  std::mt19937_64 random(1);
  std::vector<Ovrix::EthAddr> macs;
  while (macs.size() < count) macs.push_back(macOf(random() >> 16));
  return macs;
}

std::string textOf(char const* prefix, std::uint64_t number) {
  return prefix + std::to_string(number);
}

std::vector<std::string> collidingTexts(char const* prefix, std::size_t count) {
  std::uint64_t const mask = bucketsFor(count) - 1;
  std::vector<std::string> texts;
  auto const fits = [prefix, mask](std::uint64_t number) {
    std::uint32_t const hash = std::hash<std::string_view>()(textOf(prefix, number));
    return (hash & mask) == 0;
  };
  for (std::uint64_t number : search(count, fits)) texts.push_back(textOf(prefix, number));
  return texts;
}

std::vector<std::string> randomTexts(char const* prefix, std::size_t count) {
  std::mt19937_64 random(2);
  std::vector<std::string> texts;
  while (texts.size() < count) texts.push_back(textOf(prefix, random()));
  return texts;
}

template <class Work>
double seconds(Work work) {
  auto const start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds that a copy's `receive` takes for the first state of `root`.
double receiving(Qen::Ptr<Qen::Entity> const& root) {
  auto const copies = Qen::dirFactory("copies");
  Qen::Link source({.peerName = "copy"});
  Qen::Link copy({.peerName = "source", .mounts = copies});
  source.publish(root, Qen::Link::Access::readOnly);
  double taken = 0;
  for (auto bytes = source.output(); !bytes.empty(); bytes = source.output()) {
    taken += seconds([&] { copy.receive(bytes); });
    source.outputTaken(bytes.size());
  }
  return taken;
}

Qen::Ptr<Qen::Entity> hosts(std::vector<Ovrix::EthAddr> const& macs) {
  auto table = Dot1x::hostTableFactory("hosts");
  Ovrix::IntfId const port("swp1");
  for (auto const& mac : macs) table->hostEntryIs({mac, 10, port});
  return table;
}

Qen::Ptr<Qen::Entity> sessions(std::vector<std::string> const& keys) {
  auto store = Dot1x::aaaSessionIdStoreFactory("sessions");
  for (auto const& key : keys) store->acctSessionIdIs(key, "x");
  return store;
}

Qen::Ptr<Qen::Entity> ports(std::vector<std::string> const& names) {
  auto config = Dot1x::configFactory("config");
  for (auto const& name : names) config->dot1xIntfConfigIs(Ovrix::IntfId(name));
  return config;
}

double inserting(std::vector<Ovrix::EthAddr> const& macs) {
  auto const table = Dot1x::hostTableFactory("hosts");
  Ovrix::IntfId const port("swp1");
  return seconds([&] {
    for (auto const& mac : macs) table->hostEntryIs({mac, 10, port});
  });
}

// Seconds that a copy's `receive` takes for `count` new ports, under entity identifiers that the
// source forges: consecutive ones, or ones that the copy's old bucket formula for its adapter table
// (the identifier's low word xor itself shifted right by 12, xor its high word) piles together.
double receivingMembers(std::uint32_t count, bool colliding) {
  auto const config = Dot1x::configFactory("config");
  auto const copies = Qen::dirFactory("copies");
  Qen::Link source({.peerName = "copy"});
  Qen::Link copy({.peerName = "source", .mounts = copies});
  source.publish(config, Qen::Link::Access::readOnly);
  for (auto bytes = source.output(); !bytes.empty(); bytes = source.output()) {
    copy.receive(bytes);
    source.outputTaken(bytes.size());
  }

  Qen::EntityId const owner = config->qenNboAttrLogSa(source.demuxer().out())->entityId();
  double taken = 0;
  for (std::uint32_t number = 1; number <= count; ++number) {
    std::uint32_t const low = number << 16;
    std::uint32_t const serial = colliding ? low ^ low >> 12 ^ low >> 24 : (1U << 20) + number;
    source.demuxer().out()->record({.entityId = owner,
                                    .attributeId = Dot1x::Config::Attr::dot1xIntfConfig,
                                    .trailer = Qen::FrameworkId::entityId},
                                   Ovrix::IntfId("port" + std::to_string(number)),
                                   Qen::EntityId::own(serial));
    if (number % 1000 != 0 && number != count) continue;
    for (auto bytes = source.output(); !bytes.empty(); bytes = source.output()) {
      taken += seconds([&] { copy.receive(bytes); });
      source.outputTaken(bytes.size());
    }
  }
  auto const copied = copies->entity<Dot1x::Config>("config");
  if (!copied || copied->dot1xIntfConfigRange().size() != count) std::puts("members missing");
  return taken;
}

void report(char const* what, double colliding, double random) {
  std::printf("%-52s %9.3f s  %9.3f s\n", what, colliding, random);
  std::fflush(stdout);
}

}  // namespace

int main() {
  std::printf("%-52s %11s  %11s\n", "", "colliding", "random");
  report("50,000 ports under forged entity identifiers", receivingMembers(50'000, true),
         receivingMembers(50'000, false));
  auto const macs = collidingMacs(50'000);
  auto const otherMacs = randomMacs(50'000);
  report("50,000 MAC addresses into a copy's receive", receiving(hosts(macs)),
         receiving(hosts(otherMacs)));

  auto const sessionIds = collidingTexts("session-", 30'000);
  report("30,000 session identifiers into a copy's receive", receiving(sessions(sessionIds)),
         receiving(sessions(randomTexts("session-", 30'000))));

  auto const names = collidingTexts("Ethernet", 50'000);
  report("50,000 interface names into a copy's receive", receiving(ports(names)),
         receiving(ports(randomTexts("Ethernet", 50'000))));

  std::vector<Ovrix::EthAddr> const local(macs.begin(), macs.begin() + 20'000);
  report("20,000 local inserts of MAC addresses", inserting(local),
         inserting({otherMacs.begin(), otherMacs.begin() + 20'000}));
}
