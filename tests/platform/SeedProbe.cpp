// Prints the process's hash seed and the hash of one text, for a test that compares processes.

#include <Qen/core/Hash.h>

#include <cstdio>

int main() {
  Qen::HashSeed const seed = Qen::hashSeed();
  std::printf("%016llx%016llx %08x\n", static_cast<unsigned long long>(seed.high),
              static_cast<unsigned long long>(seed.low), Qen::hashBytes("swp1"));
}
