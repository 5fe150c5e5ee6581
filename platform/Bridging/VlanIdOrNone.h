#pragma once

#include <Bridging/Export.h>
#include <Qen/stream/Out.h>
#include <Qen/text/Text.h>

namespace Bridging {

/// A VLAN identifier, or 0 for none. It holds any 16-bit number; only a stream's reader checks.
class BRIDGING_EXPORT VlanIdOrNone {
 public:
  static constexpr std::uint16_t maxValue = 4094;

  constexpr VlanIdOrNone(std::uint16_t value = 0) : value_(value) {}
  /// Raises `Qen::RangeException` above `maxValue`.
  VlanIdOrNone(Qen::NboAttrLog::In* in, Qen::StreamBogon);

  static Qen::QenType* _fwkType();

  constexpr std::uint16_t value() const { return value_; }
  bool operator==(VlanIdOrNone const&) const = default;

 private:
  std::uint16_t value_;
};

BRIDGING_EXPORT Qen::String8 valueToStrep(VlanIdOrNone const& vlan);
BRIDGING_EXPORT VlanIdOrNone sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end,
                                             VlanIdOrNone*);
BRIDGING_EXPORT std::ostream& operator<<(std::ostream& stream, VlanIdOrNone const& vlan);

inline Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, VlanIdOrNone const& vlan) {
  return out << vlan.value();
}

}  // namespace Bridging
