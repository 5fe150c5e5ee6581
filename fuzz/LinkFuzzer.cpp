// Feeds a link whatever a peer might send. LinkScene.h gives the form of an input.

#include "LinkScene.h"

#include <support/Shadow.h>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace Dot1x::Test {
namespace {

using Qen::NboAttrLog::MsgHeader;

/// Small, so that short inputs overrun it.
constexpr std::size_t maxValueSize = 256;

void requireEqual(Shadow const& found, Shadow const& expected, std::string_view subject) {
  std::string const difference = found.differenceFrom(expected);
  require(difference.empty(), Qen::concat(subject, ": ", difference));
}

/// `manner` gives the size of the splits, and whether output is taken between them.
void feed(Qen::Link& link, Bytes stream, std::uint8_t manner) {
  bool const takesOutput = manner % 2 == 0;
  std::size_t const split = manner / 2 == 0 ? stream.size() : manner / 2;
  link.receive(std::as_bytes(std::span(streamOpening)));
  try {
    while (!stream.empty()) {
      if (takesOutput) takeOutput(link);
      // A copy of its own, so that the sanitizer sees a read beyond it or after the call.
      std::vector const part(stream.begin(), stream.begin() + std::min(split, stream.size()));
      link.receive(part);
      stream = stream.subspan(part.size());
    }
  } catch (Qen::BrokenStreamException const&) {
  }
  takeOutput(link);
}

/// Whatever a peer has done to a copy, an honest one puts it right.
void attackMounting(Scene const& scene, Bytes stream, std::uint8_t manner) {
  {
    Qen::Link link({.mounts = scene.dir, .bufferSize = 0, .maxValueSize = maxValueSize});
    feed(link, stream, manner);
    if (auto const copy = scene.dir->entity(rootName)) edit(*copy, 4);
    takeOutput(link);
  }
  Qen::Ptr<Qen::Entity> const copy = scene.dir->entity(rootName);
  if (!copy || copy->fwkType() != scene.source->fwkType()) return;
  scene.mountHonestly();
  requireEqual(Shadow(*copy), Shadow(*scene.source), "the copy after resynchronising");
}

/// A read-only peer changes nothing, and reactors hear whatever a writable one changes.
void attackPublishing(Scene const& scene, Bytes stream, std::uint8_t manner) {
  bool const mayWrite = scene.role == Role::publishingWritable;
  bool heardAny = false;
  Shadow::Listener const listener = [&heardAny](Slot const&) { heardAny = true; };
  Shadow const heard(*scene.source, &listener);
  scene.dir->entityIs(scene.source);

  Qen::Link link({.mounts = scene.dir, .bufferSize = 0, .maxValueSize = maxValueSize});
  link.publish(scene.source, mayWrite ? writable : readOnly);
  feed(link, stream, manner);
  require(mayWrite || !heardAny, "a read-only peer changed the source");
  requireEqual(heard, Shadow(*scene.source), "what the source's reactors heard");
  edit(*scene.source, 4);
  takeOutput(link);
}

/// A relay cut off from its source changes nothing of its copy for a writable peer, and its output
/// drains; once a new link from the source makes the copy whole, the copy is the source's.
void attackRelaying(Scene const& scene, Bytes stream, std::uint8_t manner) {
  Qen::Ptr<Qen::Entity> const copy = scene.dir->entity(rootName);
  bool heardAny = false;
  Shadow::Listener const listener = [&heardAny](Slot const&) { heardAny = true; };
  Shadow const heard(*copy, &listener);

  Qen::Link link({.bufferSize = 0, .maxValueSize = maxValueSize});
  link.publish(copy, writable);
  feed(link, stream, manner);
  require(!heardAny, "a fenced peer changed the relay's copy");
  scene.mountHonestly();
  requireEqual(Shadow(*copy), Shadow(*scene.source), "the relay's copy once whole");
  takeOutput(link);
}

/// The whole records at the front of a stream, without their lengths.
std::vector<std::string> recordsOf(std::string_view stream) {
  std::vector<std::string> records;
  while (stream.size() >= MsgHeader::size) {
    std::size_t const size = MsgHeader::size + Qen::NboAttrLog::loadBigEndian<U32>(
                                                   std::as_bytes(std::span(stream)).data());
    if (size > stream.size()) break;
    records.emplace_back(stream.substr(sizeof(U32), size - sizeof(U32)));
    stream.remove_prefix(size);
  }
  return records;
}

std::string streamOf(std::vector<std::string> const& records) {
  std::string stream;
  for (std::string const& record : records) {
    std::array<std::byte, sizeof(U32)> length;
    Qen::NboAttrLog::storeBigEndian(length.data(),
                                    U32(length.size() + record.size() - MsgHeader::size));
    stream.append(reinterpret_cast<char const*>(length.data()), length.size()).append(record);
  }
  return stream;
}

/// Drops, repeats or alters one record.
void mutate(std::vector<std::string>& records, Dice& dice) {
  auto const chosen = records.begin() + dice.below(records.size());
  if (dice.oneIn(6)) return void(records.erase(chosen));
  if (dice.oneIn(5)) return void(records.insert(chosen, dice.among(records)));

  std::size_t const size = chosen->size();
  chosen->resize(size + maxValueSize);
  std::size_t const mutated =
      LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(chosen->data()), size, chosen->size());
  chosen->resize(std::max(mutated, MsgHeader::size - sizeof(U32)));
}

}  // namespace
}  // namespace Dot1x::Test

using namespace Dot1x::Test;

// Most changes to single bytes only break the framing, so most changes are made to whole records.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned seed) {
  Dice dice(seed);
  std::string_view const input(reinterpret_cast<char const*>(data), size);
  auto records = recordsOf(input.substr(std::min(size, prefixSize)));
  if (records.empty() || dice.oneIn(4)) return LLVMFuzzerMutate(data, size, maxSize);
  mutate(records, dice);
  return prefixSize +
         streamOf(records).copy(reinterpret_cast<char*>(data) + prefixSize, maxSize - prefixSize);
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < prefixSize) return 0;
  Scene const scene(data[0]);
  Bytes const stream = std::as_bytes(std::span(data, size)).subspan(prefixSize);
  if (scene.role == Role::relaying) {
    attackRelaying(scene, stream, data[1]);
  } else {
    (scene.mounts() ? attackMounting : attackPublishing)(scene, stream, data[1]);
  }
  return 0;
}
