#pragma once

// What a peer may write that an honest one never would, and what a link has written.

#include <support/Connection.h>
#include <support/Model.h>

namespace Dot1x::Test {

using Qen::NboAttrLog::MsgHeader;
using Marker = Qen::StreamAdapter::AttrTransactionType;

inline Qen::AttributeId attributeId(Qen::QenType const& type, char const* name) {
  return type.attr(name)->id();
}

/// The identifier under which `entity` travels on the link; unassigned if it does not.
inline Qen::EntityId idOn(Qen::Link const& link, Qen::Entity const& entity) {
  auto const adapter = entity.qenNboAttrLogSa(link.demuxer().out());
  return adapter ? adapter->entityId() : Qen::EntityId{};
}

/// Records written by hand, as the link's peer would write them: under the peer's own identifiers.
class Forged {
 public:
  template <class... Values>
  Forged& record(MsgHeader const& header, Values const&... values) {
    out_->record(header, values...);
    return *this;
  }
  Forged& marker(Qen::EntityId entity, Qen::AttributeId id, Marker type) {
    return record({entity, Qen::FrameworkId::transactionMarker}, id, type, U32{0});
  }

  /// Names the member under `key` of the owner's collection `id`, as one of the peer's entities.
  Forged& member(Qen::EntityId owner, Qen::AttributeId id, Frame::AnyKey const& key,
                 Qen::EntityId member) {
    return record({.entityId = owner, .attributeId = id, .trailer = Qen::FrameworkId::entityId},
                  key, member);
  }

  /// Hands what has been written since the last time to the link.
  void sendTo(Qen::Link& link) {
    auto const bytes = out_->pending();
    link.receive(bytes);
    out_->taken(bytes.size());
  }

 private:
  Qen::Ptr<Qen::NboAttrLog::Out> out_ = Qen::make<Qen::NboAttrLog::Out>();
};

/// The headers of the whole records in a stretch of a stream.
inline std::vector<MsgHeader> headersOf(std::span<std::byte const> bytes) {
  std::vector<MsgHeader> headers;
  while (bytes.size() >= MsgHeader::size) {
    std::size_t const size = MsgHeader::size + Qen::NboAttrLog::loadBigEndian<U32>(bytes.data());
    if (size > bytes.size()) break;
    headers.push_back(MsgHeader::load(bytes.data()));
    bytes = bytes.subspan(size);
  }
  return headers;
}

/// Carries all that a link has to send, and gives the headers of its records. The link must have
/// sent the opening of its stream already.
inline std::vector<MsgHeader> headersCarried(Qen::Link& from, Qen::Link& to) {
  std::vector<std::byte> taken;
  for (auto bytes = from.output(); !bytes.empty(); bytes = from.output()) {
    taken.insert(taken.end(), bytes.begin(), bytes.end());
    to.receive(bytes);
    from.outputTaken(bytes.size());
  }
  return headersOf(taken);
}

}  // namespace Dot1x::Test
