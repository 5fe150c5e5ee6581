/*
 * Gives the VLAN number its runtime type, its text form and its reading from a stream. Stream and
 * text input both end in the converting constructor, whose range check calls `refuse`.
 */
#include <Bridging/VlanIdOrNone.h>

#include <Qen/generic/ValueHandle.h>

namespace Bridging {

VlanIdOrNone::VlanIdOrNone(Qen::NboAttrLog::In* in, Qen::StreamBogon)
    : VlanIdOrNone(in->nextU16()) {}

// Not constexpr, so a constant outside the range fails to compile instead of throwing.
void VlanIdOrNone::refuse() { Qen::throwRangeException("VlanIdOrNone::value > 4094 not allowed"); }

Qen::QenType* VlanIdOrNone::_fwkType() {
  static Qen::QenType* const type =
      Qen::newPlatformType<Qen::ValueType<VlanIdOrNone>>("Bridging::VlanIdOrNone");
  return type;
}

Qen::String8 valueToStrep(VlanIdOrNone const& vlan) { return Qen::valueToStrep(vlan.value()); }

VlanIdOrNone sequenceToValue(Qen::TextIterator& it, Qen::TextIterator const& end, VlanIdOrNone*) {
  // Parsed as a long long and range-checked by the conversion on return: 65537 is refused, where a
  // 16-bit read could have made it 1.
  return Qen::sequenceToValue(it, end, static_cast<long long*>(nullptr));
}

std::ostream& operator<<(std::ostream& stream, VlanIdOrNone const& vlan) {
  return stream << valueToStrep(vlan);
}

}  // namespace Bridging
