#pragma once

#include <Ovrix/Export.h>
#include <Qen/core/Hash.h>
#include <Qen/stream/Out.h>
#include <Qen/text/Text.h>

#include <array>

namespace Ovrix {

/// A MAC address; all zero by default. Its object is exactly the six bytes, at any alignment.
class OVRIX_EXPORT EthAddr {
 public:
  using Bytes = std::array<std::uint8_t, 6>;

  constexpr EthAddr() = default;
  constexpr explicit EthAddr(Bytes const& bytes) : bytes_(bytes) {}
  EthAddr(Qen::NboAttrLog::In* in, Qen::StreamBogon) {
    std::memcpy(bytes_.data(), in->nextBytes(sizeof bytes_).data(), sizeof bytes_);
  }

  static Qen::QenType* _fwkType();

  constexpr Bytes const& bytes() const { return bytes_; }

  /// Keyed with the process's seed (`Qen/core/Hash.h`).
  Qen::U32 hash() const { return Qen::bitReversed(reversedHash()); }
  /// `hash()` bit-reversed, which tables order by: what they compute on every look-up.
  Qen::U32 reversedHash() const {
    std::uint32_t head;
    std::uint16_t tail;
    std::memcpy(&head, bytes_.data(), sizeof head);
    std::memcpy(&tail, bytes_.data() + sizeof head, sizeof tail);
    return Qen::hashNarrowReversed(std::uint64_t{tail} << 32 | head);
  }

  bool operator==(EthAddr const& other) const {
    return std::memcmp(bytes_.data(), other.bytes_.data(), sizeof bytes_) == 0;
  }
  std::strong_ordering operator<=>(EthAddr const&) const = default;

 private:
  Bytes bytes_{};
};

/// "02:00:00:00:0a:02". The text form is the same in single quotes.
OVRIX_EXPORT Qen::String8 stringValue(EthAddr const& address);
OVRIX_EXPORT Qen::String8 valueToStrep(EthAddr const& address);
OVRIX_EXPORT EthAddr sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end, EthAddr*);
OVRIX_EXPORT std::ostream& operator<<(std::ostream& stream, EthAddr const& address);

inline Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, EthAddr const& address) {
  out.write(std::as_bytes(std::span(address.bytes())));
  return out;
}

}  // namespace Ovrix

template <>
struct std::hash<Ovrix::EthAddr> {
  std::size_t operator()(Ovrix::EthAddr const& address) const noexcept {
    return address.reversedHash();
  }
};
