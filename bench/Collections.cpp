// The host table beside std::unordered_map with the same key, value and hash, and heap use.

#include "Bench.h"

#include <algorithm>
#include <random>
#include <unordered_map>

namespace Dot1x::Bench {
namespace {

struct Ours {
  void insert(HostEntry const& host) const { table->hostEntryIs(host); }
  HostEntry find(Ovrix::EthAddr const& address) const { return table->hostEntry(address); }
  void erase(Ovrix::EthAddr const& address) const { table->hostEntryDel(address); }

  Qen::Ptr<HostTable> table = hostTableFactory("hosts");
};

struct Standard {
  void insert(HostEntry const& host) { table.insert_or_assign(host.macAddr, host); }
  HostEntry find(Ovrix::EthAddr const& address) const {
    auto const found = table.find(address);
    return found == table.end() ? HostEntry() : found->second;
  }
  void erase(Ovrix::EthAddr const& address) { table.erase(address); }

  std::unordered_map<Ovrix::EthAddr, HostEntry> table;
};

enum class Operation { insert, find, erase };

/// Gives new addresses for each table: a branch predictor learns a thousand by heart.
class Hosts {
 public:
  Hosts(std::size_t size, bool random) : hosts_(size, {{}, 10, port(1)}), random_(random) {}

  std::vector<HostEntry> const& next() {
    for (HostEntry& host : hosts_) host.macAddr = mac(random_ ? generator_() : ++serial_);
    return hosts_;
  }

 private:
  std::vector<HostEntry> hosts_;
  bool random_;
  std::mt19937_64 generator_;
  std::uint64_t serial_ = 0;
};

template <class Table>
Sample hostTable(Operation operation, std::size_t size, bool random) {
  return [operation, size, source = Hosts(size, random)]() mutable {
    std::vector<HostEntry> const& hosts = source.next();
    Table table;
    auto const timed = [&](auto step) {
      return nanosecondsEach(size, [&] { std::ranges::for_each(hosts, step); });
    };
    double const insert = timed([&](HostEntry const& host) { table.insert(host); });
    double const find =
        timed([&](HostEntry const& host) { benchmark::DoNotOptimize(table.find(host.macAddr)); });
    double const erase = timed([&](HostEntry const& host) { table.erase(host.macAddr); });
    return operation == Operation::insert ? insert : operation == Operation::find ? find : erase;
  };
}

constexpr std::size_t peak = 1'000'000;
constexpr std::size_t held = 3;

/// A table that holds `held` hosts, after holding `peak` if `afterPeak`.
Qen::Ptr<HostTable> hostsHeld(bool afterPeak) {
  Qen::Ptr<HostTable> table = hostTableFactory("hosts");
  std::size_t const most = afterPeak ? peak : held;
  for (std::uint64_t number = 0; number < most; ++number) {
    table->hostEntryIs({mac(number), 10, port(1)});
  }
  for (std::uint64_t number = held; number < most; ++number) table->hostEntryDel(mac(number));
  return table;
}

/// Does `once` `times` over to the table that `hostsHeld` gives; the time of one.
Setup onHostsHeld(bool afterPeak, std::size_t times, std::function<void(HostTable&)> once) {
  return [=] {
    return [=, table = hostsHeld(afterPeak)] {
      return nanosecondsEach(times, [&] {
        for (std::size_t done = 0; done < times; ++done) once(*table);
      });
    };
  };
}

void walkOfHosts(HostTable& table) {
  for (auto const& host : table.hostEntryRange()) benchmark::DoNotOptimize(host);
}

/// Over a link in the same process.
void firstCopyOfHosts(HostTable& table) {
  Qen::Link source({});
  Qen::Link copy({.mounts = Qen::dirFactory("copies")});
  source.publish(Qen::Ptr<HostTable>(&table), Qen::Link::Access::readOnly);
  carry(source, copy);
  benchmark::DoNotOptimize(copy.synced());
}

/// Heap bytes that a table keeps after its peak. (Those of a fresh table cannot be told: it takes
/// the blocks that the allocator keeps at hand, which count as used.)
double bytesOfPeakedHosts() {
  double const before = heapBytes();
  Qen::Ptr<HostTable> const table = hostsHeld(true);
  return heapBytes() - before;
}

template <class Table>
double bytesPerHost(std::size_t size) {
  Hosts source(size, true);
  std::vector<HostEntry> const& hosts = source.next();
  Table table;
  double const before = heapBytes();
  for (HostEntry const& host : hosts) table.insert(host);
  return (heapBytes() - before) / static_cast<double>(size);
}

double bytesPerSupplicant(int size) {
  double const before = heapBytes();
  Qen::Ptr<Status> const status = populatedStatus(1, size, false);
  return (heapBytes() - before) / size;
}

}  // namespace

void addCollectionCases() {
  std::pair<Operation, char const*> const operations[] = {
      {Operation::insert, "insert"}, {Operation::find, "look-up"}, {Operation::erase, "delete"}};
  for (int const size : {1000, 1'000'000}) {
    std::string const sized = Qen::concat("/", std::to_string(size));
    for (bool const random : {false, true}) {
      for (auto const& named : operations) {
        compare(
            Qen::concat("hosts/", named.second, sized, random ? "/random" : "/consecutive"), 1,
            size == 1000 ? 2001 : 7, [=] { return hostTable<Ours>(named.first, size, random); },
            [=] { return hostTable<Standard>(named.first, size, random); });
      }
    }
    count("hosts/bytes each" + sized, 80, [size] { return bytesPerHost<Ours>(size); });
    count("hosts/bytes each" + sized + " against unordered_map", 1.25,
          [size] { return bytesPerHost<Ours>(size) / bytesPerHost<Standard>(size); });
    count("supplicants/bytes each" + sized, 256, [size] { return bytesPerSupplicant(size); });
  }
  // What a table costs after a peak, against a table that has always held as few.
  std::string const afterPeak =
      Qen::concat("/", std::to_string(held), " after ", std::to_string(peak), " against fresh");
  compare("hosts/walk" + afterPeak, 2, 5, onHostsHeld(true, 100, walkOfHosts),
          onHostsHeld(false, 100, walkOfHosts));
  compare("hosts/first copy" + afterPeak, 2, 5, onHostsHeld(true, 20, firstCopyOfHosts),
          onHostsHeld(false, 20, firstCopyOfHosts));
  count(Qen::concat("hosts/bytes kept/", std::to_string(held), " after ", std::to_string(peak)),
        4096, bytesOfPeakedHosts);
  count("empty collections/allocations", 0, [] {
    Ovrix::IntfId const id = port(1);
    std::uint64_t const before = allocations();
    auto const withTwoCollections = dot1xIntfStatusFactory(id);
    return static_cast<double>(allocations() - before - 1);
  });
}

}  // namespace Dot1x::Bench
