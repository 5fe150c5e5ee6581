#pragma once

// An input of the link fuzzer is one byte that chooses a `Scene`, one that chooses how the bytes
// are carried, and then a stream without its opening.

#include <support/Connection.h>
#include <support/Editor.h>

#include <iostream>

namespace Dot1x::Test {

using Bytes = std::span<std::byte const>;
using Qen::NboAttrLog::streamOpening;
using enum Qen::Link::Access;

/// Of the link under attack. Relaying, it publishes a copy whose own link is cut, so that a fence
/// is up: what the peer writes is answered, never applied.
enum class Role { mounting, remounting, publishingReadOnly, publishingWritable, relaying };
inline constexpr std::size_t roleCount = 5;
inline constexpr std::size_t prefixSize = 2;
inline constexpr char const* rootName = "root";

inline void require(bool holds, std::string_view fault) {
  if (holds) return;
  std::cerr << "fault: " << fault << std::endl;
  std::abort();
}

inline void edit(Qen::Entity& root, std::uint64_t seed) {
  constexpr int edits = 6;
  Dice dice(seed);
  Editor editor(dice, {.keys = 3});
  for (int count = 0; count < edits; ++count) editor.edit(handleOfEntity(&root));
}

/// Takes all of a link's output, which must come to an end.
inline std::string takeOutput(Qen::Link& link) {
  constexpr std::size_t tooMuch = 16 << 20;
  std::string taken;
  for (Bytes bytes; !(bytes = link.output()).empty(); link.outputTaken(bytes.size())) {
    taken.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    require(taken.size() < tooMuch, "the output does not drain");
  }
  return taken;
}

/// A role and a root with some content. It is the same every time, so that the entity identifiers
/// in an input go on fitting it.
struct Scene {
  explicit Scene(std::uint8_t choice)
      : role(Role(choice % roleCount)),
        source(rootTypes()[choice / roleCount % rootTypes().size()]->newEntity(rootName, nullptr)) {
    edit(*source, 1);
    if (role == Role::remounting || role == Role::relaying) {
      mountHonestly();
      edit(*source, 2);
    }
  }

  bool mounts() const { return role == Role::mounting || role == Role::remounting; }

  void mountHonestly() const {
    Connection connection(dir);
    connection.source.publish(source, readOnly);
    connection.drain();
    require(connection.copy.synced() && connection.copyRefusals.empty(), "a root did not arrive");
  }

  Role role;
  Qen::Ptr<Qen::Entity> source;
  Qen::Ptr<Qen::Dir> dir = Qen::dirFactory("copies");
};

}  // namespace Dot1x::Test
