#pragma once

#include <Qen/Link.h>

#include <string>
#include <vector>

namespace Dot1x::Test {

/// Carries up to `most` bytes of one link's output to another; returns how many.
inline std::size_t carry(Qen::Link& from, Qen::Link& to, std::size_t most = ~std::size_t{0}) {
  auto bytes = from.output();
  bytes = bytes.first(std::min(most, bytes.size()));
  to.receive(bytes);
  from.outputTaken(bytes.size());
  return bytes.size();
}

/// Two links with the smallest output, of which `copy` mounts in `dir`.
struct Connection {
  explicit Connection(Qen::Ptr<Qen::Dir> mounts = Qen::dirFactory("copies"),
                      std::size_t maxValueSize = Qen::LinkOptions().maxValueSize)
      : dir(std::move(mounts)),
        source({.peerName = "monitor", .bufferSize = 0, .onRefused = noteIn(sourceRefusals)}),
        copy({.peerName = "agent",
              .mounts = dir,
              .bufferSize = 0,
              .maxValueSize = maxValueSize,
              .onRefused = noteIn(copyRefusals)}) {}

  /// Carries bytes both ways until there are none.
  void drain() {
    while (carry(source, copy) + carry(copy, source) != 0) {
    }
  }

  /// Publishes a root, drains, and gives its copy.
  template <class T>
  Qen::Ptr<T> replicate(Qen::Ptr<T> const& root,
                        Qen::Link::Access access = Qen::Link::Access::readOnly) {
    source.publish(root, access);
    drain();
    return dir->entity<T>(root->qenHasKey() ? root->qenKeyText() : T::qenName);
  }

  static std::function<void(Qen::Exception const&)> noteIn(std::vector<std::string>& texts) {
    return [&texts](Qen::Exception const& error) { texts.emplace_back(error.what()); };
  }

  std::vector<std::string> sourceRefusals;
  std::vector<std::string> copyRefusals;
  Qen::Ptr<Qen::Dir> dir;
  Qen::Link source;
  Qen::Link copy;
};

}  // namespace Dot1x::Test
