/*
 * Builds a packet's buffer as one zeroed allocation, data first and padding after it, and
 * registers the packet's runtime type. That type wraps packets for generic access through their
 * `PtrInterface` base.
 */
#include <Ovrix/Pkt.h>

#include <Qen/generic/GenericIfPtrInterface.h>

#include <algorithm>

namespace Ovrix {
namespace {

class PktType final : public Qen::QenType {
 public:
  using QenType::QenType;

  Qen::Ptr<Qen::GenericIf> genericIf_(PtrInterface* object, bool isConst) const override {
    return Qen::make<Qen::GenericIfPtrInterface>(this, object, isConst);
  }
};

}  // namespace

// Zeroed, padding included. Not `make_shared<std::byte[]>`, which libstdc++ 11 lacks.
Pkt::Buffer::Buffer(std::span<std::byte const> data)
    : bytes_(new std::byte[data.size() + paddingSize]()), size_(data.size()) {
  // Copies only the data, so the 64 bytes after it stay zero.
  std::ranges::copy(data, bytes_.get());
}

bool Pkt::Buffer::contains(std::byte const* address) const {
  // Unlike `<`, this orders addresses within different objects too.
  std::less<std::byte const*> const before;
  // With 10 bytes of data, offsets 0 to 73 are inside and 74 is not. The null test comes first
  // because a default buffer has no padding either, yet the range would still span 64 addresses.
  return bytes_ && !before(address, bytes_.get()) &&
         before(address, bytes_.get() + size_ + paddingSize);
}

Qen::QenType* Pkt::_fwkType() {
  static Qen::QenType* const type =
      Qen::newPlatformType<PktType>("Ovrix::Pkt", PtrInterface::_fwkType());
  return type;
}

Qen::Ptr<Pkt> pktFactory(std::span<std::byte const> data) { return Qen::make<Pkt>(data); }

}  // namespace Ovrix
