#pragma once

#include <Dot1x/frame/layouts/Placement.h>

namespace Dot1x::Frame {

/// The base of the packet holders: a packet of any length, and a pointer to a layout over its data.
///
/// By name, through the holder or a layout handle read from it, a field that does not lie wholly
/// within the data reads as zero, and a write to it raises `Qen::RangeException`. The typed pointer
/// checks nothing: beyond the data it reads the packet's padding, and should not be written.
///
/// The pointer may be set to null, where no field is there; into the packet, as behind a VLAN tag,
/// where the data still bounds it; or anywhere else, where nothing is checked or kept alive.
class DOT1X_EXPORT Holder : public Qen::PtrInterface {
 public:
  /// Raises `Qen::RangeException` "null ValidPtr" for a null packet.
  explicit Holder(Qen::Ptr<Ovrix::Pkt> const& pkt) : pkt_(Qen::validPtr(pkt)) { handlePkt(); }

  Qen::Ptr<Ovrix::Pkt> const& pkt() const { return pkt_; }
  /// Lays the layout over the start of the packet's current data. Until this is called, the holder
  /// keeps, and goes on seeing, data that the packet has replaced.
  void handlePkt() { placement_ = {pkt_->data().data(), pkt_->buffer()}; }

  Placement const& qenPlacement() const { return placement_; }

 protected:
  void* layout() const { return placement_.address; }
  void layoutIs(void* layout) {
    placement_.address = static_cast<std::byte*>(layout);
    if (pkt_->buffer().contains(placement_.address)) placement_.buffer = pkt_->buffer();
  }

 private:
  Qen::Ptr<Ovrix::Pkt> pkt_;
  Placement placement_;
};

}  // namespace Dot1x::Frame
