#pragma once

#include <Bridging/Export.h>
#include <Qen/stream/Out.h>
#include <Qen/text/Text.h>

#include <utility>

namespace Bridging {

/// A VLAN identifier from 1 to `maxValue`, or 0 for none, which a default one holds.
///
/// Every way of making one, from a number, a text or a stream, refuses a number above `maxValue`
/// (or below 0) with `Qen::RangeException` "VlanIdOrNone::value > 4094 not allowed". So a setter
/// that takes one stores nothing that a copy would refuse.
class BRIDGING_EXPORT VlanIdOrNone {
 public:
  static constexpr std::uint16_t maxValue = 4094;

  constexpr VlanIdOrNone() = default;
  /// Any integer, so that a wide one is refused rather than cut to 16 bits.
  template <std::integral Number>
  requires(!std::same_as<Number, bool>) constexpr VlanIdOrNone(Number value)
      : value_(checked(value)) {}
  VlanIdOrNone(Qen::NboAttrLog::In* in, Qen::StreamBogon);

  static Qen::QenType* _fwkType();

  constexpr std::uint16_t value() const { return value_; }
  bool operator==(VlanIdOrNone const&) const = default;

 private:
  template <class Number>
  static constexpr std::uint16_t checked(Number value) {
    if (std::cmp_less(value, 0) || std::cmp_greater(value, maxValue)) refuse();
    return static_cast<std::uint16_t>(value);
  }
  [[noreturn]] static void refuse();

  std::uint16_t value_ = 0;
};

BRIDGING_EXPORT Qen::String8 valueToStrep(VlanIdOrNone const& vlan);
/// Refuses what the constructor refuses, however many digits the number has.
BRIDGING_EXPORT VlanIdOrNone sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end,
                                             VlanIdOrNone*);
BRIDGING_EXPORT std::ostream& operator<<(std::ostream& stream, VlanIdOrNone const& vlan);

inline Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, VlanIdOrNone const& vlan) {
  return out << vlan.value();
}

}  // namespace Bridging
