#pragma once

// The byte form of a stream; docs/byte-form.md tells it in full.

#include <Qen/core/Exception.h>
#include <Qen/core/Ptr.h>

#include <array>
#include <bit>
#include <cstring>

namespace Qen {

/// A record that cannot be used. The stream goes on behind it.
class QEN_EXPORT AttrLogRecordException : public Exception {
  using Exception::Exception;
};

/// A stream in which the next record cannot be found.
class QEN_EXPORT BrokenStreamException : public Exception {
  using Exception::Exception;
};

/// A peer built from another declaration of the model: it would misread what this end sends, and
/// this end what it sends. The link gives it up.
class QEN_EXPORT OtherModelException : public BrokenStreamException {
  using BrokenStreamException::BrokenStreamException;
};

/// Selects the constructor that reads a value from a stream.
struct StreamBogon {};

/// Names an entity on one link.
///
/// Each end numbers the entities that it attaches, and says in a bit of every identifier that it
/// writes whose numbering that is: "mine" or "yours". The reader flips the bit. So the two ends
/// never collide, and need not agree on who is who.
struct EntityId {
  static constexpr U32 assignedBit = 1;
  static constexpr U32 peersBit = 2;
  static constexpr int flagBits = 2;
  static constexpr std::uint64_t maxSerial = ~std::uint64_t{0} >> flagBits;

  U32 first = 0;
  U32 second = 0;

  /// One of this end's. Serial 0 is the address of announcements, (1, 0).
  static constexpr EntityId own(std::uint64_t serial) {
    return {static_cast<U32>(serial >> 32) << flagBits | assignedBit, static_cast<U32>(serial)};
  }

  bool assigned() const { return first & assignedBit; }
  bool fromPeer() const { return first & peersBit; }
  std::uint64_t serial() const { return std::uint64_t{first >> flagBits} << 32 | second; }
  /// What the other end calls the same entity.
  EntityId mirrored() const { return {first ^ peersBit, second}; }

  bool operator==(EntityId const&) const = default;
};

namespace NboAttrLog {

/// "QENL" and the format version.
inline constexpr std::array<U8, 8> streamOpening{'Q', 'E', 'N', 'L', 0, 0, 0, 4};

inline constexpr EntityId announcer = EntityId::own(0);

template <std::unsigned_integral Number>
Number networkOrder(Number number) {
  if constexpr (std::endian::native == std::endian::big || sizeof number == 1) {
    return number;
  } else if constexpr (sizeof number == 2) {
    return __builtin_bswap16(number);
  } else if constexpr (sizeof number == 4) {
    return __builtin_bswap32(number);
  } else {
    return __builtin_bswap64(number);
  }
}

template <std::unsigned_integral Number>
void storeBigEndian(std::byte* at, Number number) {
  number = networkOrder(number);
  std::memcpy(at, &number, sizeof number);
}

template <std::unsigned_integral Number>
Number loadBigEndian(std::byte const* at) {
  Number number;
  std::memcpy(&number, at, sizeof number);
  return networkOrder(number);
}

/// What stands before every record's body, behind the body's length.
struct MsgHeader {
  /// With the length.
  static constexpr std::size_t size = 16;

  EntityId entityId;
  AttributeId attributeId = 0;
  /// Clear if the body is a bool, an unsigned number or nothing: exactly `width` bytes.
  bool flag = true;
  U8 width = 0;
  /// `FrameworkId::entityId` if the body ends in a member's entity identifier, else 0.
  U8 trailer = 0;

  /// Leaves the length as it is.
  void store(std::byte* at) const {
    storeBigEndian(at + 4, std::uint64_t{entityId.first} << 32 | entityId.second);
    storeBigEndian(
        at + 12, static_cast<U32>(attributeId) << 16 | U32{flag} << 15 | U32{width} << 8 | trailer);
  }

  static MsgHeader load(std::byte const* at) {
    auto const form = loadBigEndian<U32>(at + 12);
    return {{loadBigEndian<U32>(at + 4), loadBigEndian<U32>(at + 8)},
            static_cast<std::int16_t>(form >> 16),
            (form >> 15 & 1) != 0,
            static_cast<U8>(form >> 8 & 0x7f),
            static_cast<U8>(form)};
  }
};

}  // namespace NboAttrLog
}  // namespace Qen
