#pragma once

#include <Qen/stream/Record.h>

#include <span>
#include <vector>

namespace Qen::NboAttrLog {

/// Finds the records in a stream, however its bytes are split. It copies only a record that lies
/// across a split, and takes memory as bytes arrive, never on a length's say-so.
class RecordSplitter {
 public:
  using Bytes = std::span<std::byte const>;

  explicit RecordSplitter(std::size_t maxBodySize) : maxBodySize_(maxBodySize) {}

  /// Takes the next whole record, with its header, off the front of `bytes`. It is valid until the
  /// next call. Empty when `bytes` has been used up. Raises `BrokenStreamException`.
  Bytes next(Bytes& bytes) {
    if (between_ && bytes.size() >= MsgHeader::size) {
      std::size_t const size = recordSize(bytes.data());
      if (size <= bytes.size()) return std::exchange(bytes, bytes.subspan(size)).first(size);
    }
    // Through a copy, so that the caller's bytes can stay in registers on the way above.
    Bytes rest = bytes;
    Bytes const record = gather(rest);
    bytes = rest;
    return record;
  }

 private:
  std::size_t recordSize(std::byte const* at) const {
    std::size_t const bodySize = loadBigEndian<U32>(at);
    MsgHeader const header = MsgHeader::load(at);
    if (bodySize > maxBodySize_) throwBroken("a record is longer than maxValueSize");
    if (!header.entityId.assigned()) throwBroken("a record has no entity identifier");
    return MsgHeader::size + bodySize;
  }

  Bytes gather(Bytes& bytes);
  bool fill(std::size_t size, Bytes& bytes);
  [[noreturn]] static void throwBroken(std::string_view why);

  std::size_t maxBodySize_;
  std::size_t openingSeen_ = 0;
  // The opening has been seen and no part of a record is held.
  bool between_ = false;
  std::vector<std::byte> held_;
};

}  // namespace Qen::NboAttrLog
