#pragma once

// Reading and forging the records on a link, for tests that look at the bytes themselves.

#include <Qen/Link.h>
#include <support/Model.h>

#include <vector>

namespace Dot1x::Test {

using Qen::NboAttrLog::MsgHeader;
using Marker = Qen::StreamAdapter::AttrTransactionType;

/// One record, as a reader finds it.
struct Record {
  MsgHeader header;
  std::vector<std::byte> body;

  Qen::AttributeId id() const { return header.attributeId; }
  std::size_t size() const { return MsgHeader::size + body.size(); }
  Qen::NboAttrLog::In in() const { return Qen::NboAttrLog::In(body); }
  /// Of a transaction marker: the attribute and the kind.
  std::pair<Qen::AttributeId, Marker> marker() const {
    auto reader = in();
    auto const id = static_cast<Qen::AttributeId>(reader.nextU32());
    return {id, static_cast<Marker>(reader.nextU8())};
  }
};

/// Reads the records of one direction of a link, however it is split.
class Tap {
 public:
  /// `atStart` if the first bytes that it sees are the first of the stream.
  explicit Tap(bool atStart = false) : opened_(!atStart) {}

  void see(std::span<std::byte const> bytes) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    std::size_t used = opened_ ? 0 : Qen::NboAttrLog::streamOpening.size();
    if (held_.size() < used) return;
    opened_ = true;
    while (held_.size() - used >= MsgHeader::size) {
      std::size_t const size =
          MsgHeader::size + Qen::NboAttrLog::loadBigEndian<Qen::U32>(&held_[used]);
      if (held_.size() - used < size) break;
      auto const record = std::span(held_).subspan(used, size);
      records.push_back(
          {MsgHeader::load(record.data()), {record.begin() + MsgHeader::size, record.end()}});
      used += size;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(used));
  }

  /// Those about this attribute: its values and its markers.
  std::vector<Record> about(Qen::AttributeId id) const {
    std::vector<Record> found;
    for (Record const& record : records) {
      bool const marks = record.id() == Qen::FrameworkId::transactionMarker;
      if (record.id() == id || (marks && record.marker().first == id)) found.push_back(record);
    }
    return found;
  }

  std::vector<Record> records;

 private:
  std::vector<std::byte> held_;
  bool opened_;
};

/// The body of a record that holds these values, in the stream form.
template <class... Values>
std::vector<std::byte> body(Values const&... values) {
  Qen::NboAttrLog::Out out;
  (void)(out << ... << values);
  auto const bytes = out.pending();
  return {bytes.begin(), bytes.end()};
}

inline Qen::AttributeId attributeId(Qen::QenType const& type, char const* name) {
  return type.attr(name)->id();
}

/// What `link` calls the entity.
inline Qen::EntityId idOn(Qen::Link& link, Qen::Entity const& entity) {
  return entity.qenNboAttrLogSa(link.demuxer().out())->entityId();
}

/// Writes a record of the link's own into its output, as if the link had.
template <class... Values>
void forge(Qen::Link& link, MsgHeader const& header, Values const&... values) {
  link.demuxer().out()->record(header, values...);
}

/// Announces an entity of the type of that qualified name, with these constructor arguments, as
/// `id`. It declares that type alone, whose digest covers the types below: a forged announcement
/// needs no more.
template <class... Arguments>
void forgeAnnouncement(Qen::Link& link, std::string_view type, Qen::EntityId id,
                       Arguments const&... arguments) {
  using Section = Qen::NboAttrLog::PayloadSection;
  Qen::QenType const* const known = Qen::QenType::typeNode(Qen::String8(type));
  forge(link, {Qen::NboAttrLog::announcer, Qen::FrameworkId::announcement}, Section::type,
        Qen::String8(type), Section::declarations, Qen::U16{1}, Qen::String8(type),
        std::uint64_t{known ? known->declarationDigest() : 0}, Section::arguments, arguments...,
        Section::entityId, id);
}

inline void forgeMarker(Qen::Link& link, Qen::EntityId entity, Qen::AttributeId id, Marker kind) {
  forge(link, {entity, Qen::FrameworkId::transactionMarker}, id, kind, Qen::U32{0});
}

inline void forgePiece(Qen::Link& link, Qen::EntityId entity, Qen::AttributeId id,
                       std::string_view piece, bool last) {
  forge(link, {entity, id}, Qen::NboAttrLog::TextPiece{piece, last});
}

/// Names the member under `key` of the owner's collection `id` as `member`.
inline void forgeMember(Qen::Link& link, Qen::EntityId owner, Qen::AttributeId id,
                        Dot1x::Frame::AnyKey const& key, Qen::EntityId member) {
  forge(link, {.entityId = owner, .attributeId = id, .trailer = Qen::FrameworkId::entityId}, key,
        member);
}

}  // namespace Dot1x::Test
