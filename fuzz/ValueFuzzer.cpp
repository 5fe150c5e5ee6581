// Feeds the parsers and stream readers of every enumeration and value type, and the packet
// holders, whatever bytes come. ValueTargets.h gives the form of an input.

#include "ValueTargets.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using namespace Dot1x::Test;
  if (size == 0) return 0;
  std::vector<Target> const& all = targets();
  all[data[0] % all.size()].feed(std::as_bytes(std::span(data + 1, size - 1)));
  return 0;
}
