#pragma once

#include <Qen/core/String8.h>
#include <Qen/stream/Record.h>

#include <span>

namespace Qen::NboAttrLog {

/// One record's share of a text.
struct TextPiece {
  std::string_view bytes;
  bool last = true;
};

/// Reads values from the body of one record, whose bytes it borrows. A read past the end raises
/// `AttrLogRecordException` and allocates nothing.
class QEN_EXPORT In final : public PtrInterface {
 public:
  explicit In(std::span<std::byte const> body = {}) : body_(body) {}

  void bodyIs(std::span<std::byte const> body) {
    body_ = body;
    position_ = 0;
  }

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return body_.size() - position_; }

  std::span<std::byte const> nextBytes(std::size_t count) {
    if (count > remaining()) throwShortRecord();
    return body_.subspan(std::exchange(position_, position_ + count), count);
  }
  /// Skips forward; a position that has been passed is an error as well.
  void skipTo(std::size_t position);

  bool nextbool() { return nextU8() != 0; }
  U8 nextU8() { return nextNumber<U8>(); }
  U16 nextU16() { return nextNumber<U16>(); }
  U32 nextU32() { return nextNumber<U32>(); }
  double nextSeconds() { return std::bit_cast<double>(nextNumber<std::uint64_t>()); }
  /// Valid as long as the body is.
  std::string_view nextStringView() { return nextChars(nextU32()); }
  String8 nextString() { return nextStringView(); }
  /// As this end calls it.
  EntityId nextEntityId() { return EntityId{nextU32(), nextU32()}.mirrored(); }
  /// The rest of the body.
  TextPiece nextPiece() {
    bool const last = nextbool();
    return {nextChars(remaining()), last};
  }

  /// Any of the above by type, or a type with a stream constructor.
  template <class Value>
  Value next() {
    if constexpr (std::same_as<Value, bool>) {
      return nextbool();
    } else if constexpr (std::unsigned_integral<Value>) {
      return nextNumber<Value>();
    } else if constexpr (std::same_as<Value, double>) {
      return nextSeconds();
    } else if constexpr (std::derived_from<Value, String8>) {
      return nextString();
    } else {
      return Value(this, StreamBogon{});
    }
  }

 private:
  template <class Number>
  Number nextNumber() {
    return loadBigEndian<Number>(nextBytes(sizeof(Number)).data());
  }
  std::string_view nextChars(std::size_t count) {
    return {reinterpret_cast<char const*>(nextBytes(count).data()), count};
  }
  [[noreturn]] static void throwShortRecord();

  std::span<std::byte const> body_;
  std::size_t position_ = 0;
};

}  // namespace Qen::NboAttrLog
