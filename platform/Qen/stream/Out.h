#pragma once

#include <Qen/stream/In.h>

#include <memory>

namespace Qen::NboAttrLog {

class Demuxer;
struct FlowIn;

/// The bytes on their way to a peer.
///
/// A write always succeeds: the buffer grows if it must. Writers keep it at its nominal size by
/// asking for room first, so only a value that cannot be split makes it grow.
class QEN_EXPORT Out final : public PtrInterface {
 public:
  static constexpr std::size_t minBufferSize = 64 * 1024;
  /// The room that a text needs to start outside a flush.
  static constexpr std::size_t bufferBlockSize = 48 * 1024;
  /// The size of a record that carries a full piece of text.
  static constexpr std::size_t maxMessageSize() { return 32 * 1024; }

  explicit Out(std::size_t bufferSize = minBufferSize, String8 peerName = {});

  String8 const& peerName() const { return peerName_; }
  /// The return direction of the same connection; both are null unless one is open.
  Demuxer* demuxer() const { return demuxer_; }
  In* reverseLog() const { return reverseLog_; }
  void connectionIs(Demuxer* demuxer, In* reverseLog) {
    demuxer_ = demuxer;
    reverseLog_ = reverseLog;
  }

  /// How many sweeps of the peer's are under way on the link. While none is, no member waits for
  /// the sweep of its owner's collection to name it.
  std::size_t peerSweeps() const { return peerSweeps_; }

  std::size_t freeSpace() const { return end_ < nominalSize_ ? nominalSize_ - end_ : 0; }
  bool hasSufficientBuffer() const { return end_ + maxMessageSize() <= nominalSize_; }

  /// What has been written and not taken. Further writes leave these bytes where they are; the
  /// next `pending` or `taken` may move them.
  std::span<std::byte const> pending();
  /// The first `count` pending bytes have been sent. Raises `RangeException` if fewer are pending.
  void taken(std::size_t count);
  std::size_t pendingSize() const { return end_ - begin_; }

  /// Writes one record of these values, or nothing if a writer throws.
  template <class... Values>
  void record(MsgHeader const& header, Values const&... values);

  /// The same for one number, whose length is known beforehand: by far the commonest record.
  template <std::unsigned_integral Number>
  void numberRecord(MsgHeader const& header, Number number) {
    constexpr std::size_t size = MsgHeader::size + sizeof number;
    if (size > capacity_ - end_) [[unlikely]]
      return grownNumberRecord(header, number);
    std::byte* const at = extend(size);
    storeBigEndian(at, U32{sizeof number});
    header.store(at);
    storeBigEndian(at + MsgHeader::size, number);
  }

  /// The next `count` bytes, for the caller to fill.
  std::byte* extend(std::size_t count) {
    if (count > capacity_ - end_) [[unlikely]] {
      reallocate(count);
    }
    return buffer_.get() + std::exchange(end_, end_ + count);
  }
  void write(std::span<std::byte const> bytes) {
    if (!bytes.empty()) std::memcpy(extend(bytes.size()), bytes.data(), bytes.size());
  }

 private:
  friend FlowIn;

  void reallocate(std::size_t extra);
  /// A number record that needs room first, out of line: the common one is then free of a call.
  template <class Number>
  [[gnu::noinline]] void grownNumberRecord(MsgHeader header, Number number) {
    record(header, number);
  }

  std::unique_ptr<std::byte[]> buffer_;
  std::size_t capacity_;
  std::size_t nominalSize_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // Beside the fields that `hasSufficientBuffer` reads, as each change that goes out at once reads
  // it with them.
  std::size_t peerSweeps_ = 0;
  // The buffer that `pending` last pointed into, if it has been outgrown since.
  std::unique_ptr<std::byte[]> outgrown_;
  String8 peerName_;
  Demuxer* demuxer_ = nullptr;
  In* reverseLog_ = nullptr;
};

template <std::integral Number>
Out& operator<<(Out& out, Number number) {
  if constexpr (std::same_as<Number, bool>) {
    return out << U8{number};
  } else {
    storeBigEndian(out.extend(sizeof number), static_cast<std::make_unsigned_t<Number>>(number));
    return out;
  }
}

template <class Type>
concept Enumerated = std::is_enum_v<Type>;

template <Enumerated Enumeration>
Out& operator<<(Out& out, Enumeration value) {
  return out << static_cast<std::underlying_type_t<Enumeration>>(value);
}

inline Out& operator<<(Out& out, double seconds) {
  return out << std::bit_cast<std::uint64_t>(seconds);
}

inline Out& operator<<(Out& out, EntityId id) { return out << id.first << id.second; }

inline Out& operator<<(Out& out, std::string_view text) {
  (out << static_cast<U32>(text.size())).write(std::as_bytes(std::span(text)));
  return out;
}

template <std::derived_from<String8> Text>
Out& operator<<(Out& out, Text const& text) {
  return out << text.view();
}

inline Out& operator<<(Out& out, TextPiece const& piece) {
  (out << piece.last).write(std::as_bytes(std::span(piece.bytes)));
  return out;
}

template <class Value>
Ptr<Out> const& operator<<(Ptr<Out> const& out, Value const& value) {
  *out << value;
  return out;
}

template <class... Values>
void Out::record(MsgHeader const& header, Values const&... values) {
  std::size_t const start = end_;
  header.store(extend(MsgHeader::size));
  try {
    (void)(*this << ... << values);
  } catch (...) {
    end_ = start;
    throw;
  }
  storeBigEndian(buffer_.get() + start, static_cast<U32>(end_ - start - MsgHeader::size));
}

}  // namespace Qen::NboAttrLog
