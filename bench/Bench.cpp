#include "Bench.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace Dot1x::Bench {
namespace {

std::vector<std::string> summary;

void summarise(std::string const& name, double figure, double target, Qen::String8 const& detail) {
  summary.emplace_back(Qen::format("%-48s %8.2f %8.2f  %-6s %s", name.c_str(), figure, target,
                                   figure <= target ? "met" : "MISSED",
                                   std::string(detail.view()).c_str())
                           .view());
}

double median(std::vector<double> samples) {
  auto const middle = samples.begin() + std::ssize(samples) / 2;
  std::ranges::nth_element(samples, middle);
  return *middle;
}

}  // namespace

void compare(std::string const& name, double target, int rounds, Setup ours, Setup baseline) {
  auto const run = [=](benchmark::State& state) {
    Sample const sampleOurs = ours();
    Sample const sampleBaseline = baseline();
    std::vector<double> ourTimes;
    std::vector<double> baselineTimes;
    for (auto round : state) {
      benchmark::DoNotOptimize(round);
      baselineTimes.push_back(sampleBaseline());
      ourTimes.push_back(sampleOurs());
      state.SetIterationTime(ourTimes.back() * 1e-9);
    }
    double const ourTime = median(ourTimes);
    double const baselineTime = median(baselineTimes);
    state.counters["baseline_ns"] = baselineTime;
    state.counters["ratio"] = ourTime / baselineTime;
    summarise(name, ourTime / baselineTime, target,
              Qen::format("%.1f ns against %.1f ns", ourTime, baselineTime));
  };
  benchmark::RegisterBenchmark(name.c_str(), run)->Iterations(rounds)->UseManualTime();
}

void count(std::string const& name, double target, std::function<double()> measure) {
  auto const run = [=](benchmark::State& state) {
    while (state.KeepRunning()) state.counters["count"] = measure();
    summarise(name, state.counters["count"], target, {});
  };
  benchmark::RegisterBenchmark(name.c_str(), run)->Iterations(1)->Unit(benchmark::kMillisecond);
}

Ovrix::EthAddr mac(std::uint64_t number) {
  return Ovrix::EthAddr(
      {2, U8(number >> 32), U8(number >> 24), U8(number >> 16), U8(number >> 8), U8(number)});
}

std::size_t carry(Qen::Link& from, Qen::Link& to) {
  std::size_t carried = 0;
  for (auto bytes = from.output(); !bytes.empty(); bytes = from.output()) {
    to.receive(bytes);
    carried += bytes.size();
    from.outputTaken(bytes.size());
  }
  return carried;
}

Ovrix::IntfId port(int number) { return Ovrix::IntfId("swp" + std::to_string(number)); }

Qen::Ptr<Status> populatedStatus(int ports, int each, bool identified) {
  Qen::Ptr<Status> status = statusFactory("status");
  std::uint64_t serial = 0;
  for (int number = 0; number < ports; ++number) {
    Qen::Ptr<Dot1xIntfStatus> const intf = status->dot1xIntfStatusIs(port(number));
    for (int made = 0; made < each; ++made) {
      Qen::Ptr<Dot1xSupplicant> const supplicant = intf->supplicantIs(mac(++serial));
      if (identified) supplicant->identityIs("user" + std::to_string(serial) + "@example.com");
    }
  }
  return status;
}

}  // namespace Dot1x::Bench

int main(int argc, char** argv) {
  using namespace Dot1x::Bench;
  constexpr std::string_view counting = "--count-first-copy=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(counting)) {
    return countFirstCopy(std::string_view(argv[1]).substr(counting.size()));
  }
  if (argc == 5 && std::string_view(argv[1]) == "--tables-filled") return tablesFilled(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  addEntityCases();
  addReplicationCases();
  addCollectionCases();
  addMillionCases();
  addMemoryCases();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%-48s %8s %8s\n", "", "figure", "at most");
  for (std::string const& line : summary) std::puts(line.c_str());
}
