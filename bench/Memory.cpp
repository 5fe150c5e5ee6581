// Each source of memory that the platform picks beside the plain alternative, measured in turn:
// slab blocks against the C library's allocator, alone and on eight threads at once, and a small
// table's bucket array against a page mapped for it and against the heap, and the longest take of
// such an array just after the process freed a million small blocks, which the heap merges all at
// once before it gives a block of 1 KiB or more.

#include "Bench.h"

#include <Qen/core/Memory.h>
#include <Qen/core/Slabs.h>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace Dot1x::Bench {
namespace {

// The sizes of value entries, owed keys and their like.
constexpr std::array<std::size_t, 6> blockSizes = {16, 32, 48, 64, 96, 128};
constexpr std::size_t blocksHeld = 4096;
constexpr int roundsEach = 40;

struct Slabs {
  static void* taken(std::size_t size) { return Qen::SlabPool::taken(size); }
  static void given(void* block, std::size_t size) { Qen::SlabPool::given(block, size); }
};

struct Heap {
  static void* taken(std::size_t size) { return std::malloc(size); }
  static void given(void* block, std::size_t) { std::free(block); }
};

// Rounds of taking blocks of each size in turn, writing each, and giving them back in another
// order, as a table's entries come and go.
template <class Source>
void churn(std::vector<std::size_t> const& order) {
  std::vector<void*> blocks(blocksHeld);
  for (int round = 0; round < roundsEach; ++round) {
    for (std::size_t at = 0; at < blocksHeld; ++at) {
      blocks[at] = Source::taken(blockSizes[at % blockSizes.size()]);
      *static_cast<std::size_t*>(blocks[at]) = at;
    }
    for (std::size_t const at : order)
      Source::given(blocks[at], blockSizes[at % blockSizes.size()]);
  }
}

template <class Source>
Setup blocks(int threads) {
  return [threads] {
    std::vector<std::size_t> order(blocksHeld);
    std::iota(order.begin(), order.end(), 0);
    std::ranges::shuffle(order, std::mt19937(5));
    return [threads, order] {
      return nanosecondsEach(std::size_t{blocksHeld} * roundsEach * threads, [&] {
        std::vector<std::thread> running;
        for (int thread = 1; thread < threads; ++thread) running.emplace_back(churn<Source>, order);
        churn<Source>(order);
        for (std::thread& thread : running) thread.join();
      });
    };
  };
}

struct Arrays {
  static void* taken(std::size_t bytes) { return Qen::Memory::arrayTaken(bytes); }
  static void given(void* array, std::size_t bytes) { Qen::Memory::arrayGiven(array, bytes); }
};

struct Pages {
  static void* taken(std::size_t bytes) {
    return mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  static void given(void* array, std::size_t bytes) { munmap(array, bytes); }
};

// Bucket arrays of a table that grows and shrinks through `bytes`, each written whole as its
// buckets move in.
template <class Source>
Setup arrays(std::size_t bytes) {
  return [bytes] {
    return [bytes] {
      constexpr int count = 500;
      return nanosecondsEach(count, [&] {
        for (int made = 0; made < count; ++made) {
          void* const array = Source::taken(bytes);
          std::memset(array, 0, bytes);
          benchmark::DoNotOptimize(array);
          Source::given(array, bytes);
        }
      });
    };
  };
}

// The longest of a few takes of a bucket array right after the process freed a million small
// blocks to the heap, as a program does that has just let go of a large table of its own.
template <class Source>
Setup longestArrayAfterSmallFrees(std::size_t bytes) {
  return [bytes] {
    return [bytes] {
      std::vector<void*> small(1'000'000);
      for (void*& block : small) block = std::malloc(32);
      for (void* const block : small) std::free(block);
      std::array<void*, 16> taken{};
      double longest = 0;
      for (void*& array : taken) {
        longest = std::max(longest, nanosecondsEach(1, [&] { array = Source::taken(bytes); }));
        benchmark::DoNotOptimize(array);
      }
      for (void* const array : taken) Source::given(array, bytes);
      return longest;
    };
  };
}

// Each of eight threads fills a host table of 300,000 hosts and empties it.
void eightTablesFilled() {
  std::vector<std::thread> running;
  for (std::uint64_t thread = 0; thread < 8; ++thread) {
    running.emplace_back([thread] {
      Qen::Ptr<HostTable> const table = hostTableFactory("hosts");
      for (std::uint64_t number = 0; number < 300'000; ++number) {
        table->hostEntryIs(HostEntry(mac(thread << 32 | number), 10, port(1)));
      }
      for (std::uint64_t number = 0; number < 300'000; ++number) {
        table->hostEntryDel(mac(thread << 32 | number));
      }
    });
  }
  for (std::thread& thread : running) thread.join();
}

// Each of `threads` threads fills a host table of `hosts` hosts and empties it, `rounds` times, in
// a process started afresh, whose layer takes its memory from the system or, if `heap`, from the
// heap: the nanoseconds that a host took.
double tablesFilledApart(bool heap, int threads, std::uint64_t hosts, int rounds) {
  std::vector<std::string> environment;
  for (char** variable = environ; *variable; ++variable) {
    if (!std::string_view(*variable).starts_with("QEN_MEMORY_FROM_HEAP=")) {
      environment.emplace_back(*variable);
    }
  }
  if (heap) environment.emplace_back("QEN_MEMORY_FROM_HEAP=1");
  std::vector<std::string> arguments = {"dot1x_bench", "--tables-filled", std::to_string(threads),
                                        std::to_string(hosts), std::to_string(rounds)};
  auto const pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> each;
    for (std::string& string : strings) each.push_back(string.data());
    each.push_back(nullptr);
    return each;
  };
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = 0;
  int const spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr,
                                  pointers(arguments).data(), pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string said;
  char chunk[64];
  for (ssize_t read; spawned == 0 && (read = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    said.append(chunk, std::size_t(read));
  }
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the filling process failed: " + said);
  }
  return std::stod(said);
}

template <bool heap>
Setup tablesApart(int threads, std::uint64_t hosts, int rounds) {
  return [=] { return [=] { return tablesFilledApart(heap, threads, hosts, rounds); }; };
}

}  // namespace

int tablesFilled(char** argv) {
  int const threads = std::stoi(argv[2]);
  std::uint64_t const hosts = std::stoull(argv[3]);
  int const rounds = std::stoi(argv[4]);
  double const nanoseconds = nanosecondsEach(std::size_t(threads) * hosts * rounds, [&] {
    std::vector<std::thread> running;
    for (std::uint64_t thread = 0; thread < std::uint64_t(threads); ++thread) {
      running.emplace_back([thread, hosts, rounds] {
        // Named once: a name is looked up under a guard that every thread shares.
        Ovrix::IntfId const on = port(1);
        for (int round = 0; round < rounds; ++round) {
          Qen::Ptr<HostTable> const table = hostTableFactory("hosts");
          for (std::uint64_t number = 0; number < hosts; ++number) {
            table->hostEntryIs(HostEntry(mac(thread << 32 | number), 10, on));
          }
          for (std::uint64_t number = 0; number < hosts; ++number) {
            table->hostEntryDel(mac(thread << 32 | number));
          }
        }
      });
    }
    for (std::thread& thread : running) thread.join();
  });
  // The heap's runs must not have reached the system through the layer.
  if (Qen::Memory::fromHeap() && Qen::Memory::mappingCalls() != 0) {
    std::printf("the layer mapped memory while asked to use the heap\n");
    return 1;
  }
  std::printf("%.17g\n", nanoseconds);
  return 0;
}

void addMemoryCases() {
  // Host tables filled and emptied by one thread and by eight at once, each run in a process of
  // its own, with the layer's memory against the heap's: large tables, and small ones many times.
  for (int const threads : {1, 8}) {
    std::string const on =
        Qen::concat(std::to_string(threads), threads == 1 ? " thread" : " threads");
    compare(Qen::concat("memory/host tables of 1,000,000 filled and emptied, ", on,
                        ", against the heap"),
            1, 3, tablesApart<false>(threads, 1'000'000, 1),
            tablesApart<true>(threads, 1'000'000, 1));
    compare(Qen::concat("memory/host tables of 100 filled and emptied 20,000 times, ", on,
                        ", against the heap"),
            1, 3, tablesApart<false>(threads, 100, 20'000),
            tablesApart<true>(threads, 100, 20'000));
  }
  // The calls to the system that map, unmap or give back memory for eight threads' host tables,
  // against four times the mapping calls that the same fill makes with `std::unordered_map` on the
  // C library's heap, counted by tracing the system calls of a run of each (138 of them).
  count("memory/mapping calls of eight threads' host tables of 300,000", 4 * 138, [] {
    std::size_t const before = Qen::Memory::mappingCalls();
    eightTablesFilled();
    return double(Qen::Memory::mappingCalls() - before);
  });
  for (int const threads : {1, 8}) {
    compare(Qen::concat("memory/slab blocks against malloc, ", std::to_string(threads),
                        threads == 1 ? " thread" : " threads"),
            1, 15, blocks<Slabs>(threads), blocks<Heap>(threads));
  }
  // Tables of 65 to some thousands of entries.
  for (std::size_t const bytes :
       {std::size_t{1} << 10, std::size_t{4} << 10, Qen::Memory::mappedArrayBytes / 2}) {
    std::string const sized = Qen::concat("memory/bucket array of ", std::to_string(bytes >> 10));
    compare(sized + " KiB against a mapped one", 1, 15, arrays<Arrays>(bytes),
            arrays<Pages>(bytes));
    compare(sized + " KiB against the heap's", 1, 15, arrays<Arrays>(bytes), arrays<Heap>(bytes));
    compare(sized + " KiB, longest after a million small frees, against the heap's", 1, 9,
            longestArrayAfterSmallFrees<Arrays>(bytes), longestArrayAfterSmallFrees<Heap>(bytes));
  }
}

}  // namespace Dot1x::Bench
