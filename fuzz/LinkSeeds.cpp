// Writes what an honest peer sends in each scene, for the link fuzzer to start from.

#include "LinkScene.h"

#include <filesystem>
#include <fstream>

namespace Dot1x::Test {
namespace {

/// For a mounting link a first state and some changes; for a publishing one, write-backs, and for a
/// relaying one many, which name keys that the relay does not hold again and again.
std::string honestStream(Scene const& scene) {
  Connection connection;
  connection.source.publish(scene.source, writable);
  if (scene.mounts()) {
    std::string const firstState = takeOutput(connection.source);
    edit(*scene.source, 3);
    return firstState + takeOutput(connection.source);
  }
  while (carry(connection.source, connection.copy) != 0) {
  }
  std::uint64_t const edits = scene.role == Role::relaying ? 40 : 1;
  for (std::uint64_t seed = 3; seed < 3 + edits; ++seed)
    edit(*connection.dir->entity(rootName), seed);
  return takeOutput(connection.copy);
}

}  // namespace
}  // namespace Dot1x::Test

int main(int argc, char** argv) {
  using namespace Dot1x::Test;
  require(argc == 2, "usage: LinkSeeds FOLDER");
  for (std::size_t choice = 0; choice < roleCount * rootTypes().size(); ++choice) {
    std::ofstream file(std::filesystem::path(argv[1]) / ("seed-" + std::to_string(choice)));
    file << char(choice) << '\0' << honestStream(Scene(choice)).substr(streamOpening.size());
    require(file.flush().good(), "a seed could not be written");
  }
}
