#pragma once

// Every figure is a ratio to a baseline that is measured in the same run, or a count of bytes or
// allocations. The run ends with a table of them beside their targets.

#include <Dot1x/Dot1x.h>
#include <Qen/Link.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace Dot1x::Bench {

/// Does a batch of work and returns how long one unit of it took, in nanoseconds.
using Sample = std::function<double()>;
/// Sets up what a sample needs, which lives as long as the sample does.
using Setup = std::function<Sample()>;

/// Samples the two in turn, `rounds` times. The figure is the ratio of their median times.
void compare(std::string const& name, double target, int rounds, Setup ours, Setup baseline);
/// A figure that is not a time, such as bytes.
void count(std::string const& name, double target, std::function<double()> measure);

template <class Work>
double nanosecondsEach(std::size_t units, Work work) {
  auto const start = std::chrono::steady_clock::now();
  work();
  std::chrono::duration<double, std::nano> const taken = std::chrono::steady_clock::now() - start;
  return taken.count() / static_cast<double>(units);
}

/// What the process has taken from the heap, the allocator's own overhead included.
double heapBytes();
/// Has the kernel map that much more heap, which the process keeps for later allocations.
void mapHeap(std::size_t bytes);
/// Calls of `operator new` on the calling thread so far.
std::uint64_t allocations();

/// The locally administered address that ends in `number`.
Ovrix::EthAddr mac(std::uint64_t number);
/// `ports` ports with `each` supplicants, which all have an identity of their own if `identified`.
Qen::Ptr<Status> populatedStatus(int ports, int each, bool identified);
Ovrix::IntfId port(int number);
/// Moves what `from` has to send into `to`, in the same process, until it has nothing more; returns
/// how many bytes.
std::size_t carry(Qen::Link& from, Qen::Link& to);

void addEntityCases();
void addCollectionCases();
void addMillionCases();
void addReplicationCases();
void addMemoryCases();
/// Fills host tables as `tablesFilled <threads> <hosts> <rounds>` asks, in a process of their own,
/// and prints the nanoseconds that a host took.
int tablesFilled(char** argv);

/// Makes, sends or receives ("make", "send", "receive") a first copy of 100,000 supplicants, and
/// runs the other phases that it needs uncounted: a run under callgrind that collects only
/// `counted` counts the instructions of that phase alone. Nonzero if the phase is unknown or the
/// copy is incomplete.
int countFirstCopy(std::string_view phase);

}  // namespace Dot1x::Bench
