#pragma once

#include <Ovrix/Export.h>
#include <Qen/core/Ptr.h>

#include <memory>
#include <span>

namespace Ovrix {

/// A packet, which owns a copy of its bytes.
class OVRIX_EXPORT Pkt final : public Qen::PtrInterface {
 public:
  /// How many zero bytes follow the data, so that a header laid over a short packet can be read.
  static constexpr std::size_t paddingSize = 64;

  /// Data and its padding. Copies share the bytes, which never move and live as long as any copy.
  class OVRIX_EXPORT Buffer {
   public:
    /// Holds no bytes, not even padding.
    Buffer() = default;
    explicit Buffer(std::span<std::byte const> data);

    std::span<std::byte> data() const { return {bytes_.get(), size_}; }
    /// Whether `address` is that of a byte of the data or of the padding.
    bool contains(std::byte const* address) const;

   private:
    std::shared_ptr<std::byte[]> bytes_;
    std::size_t size_ = 0;
  };

  explicit Pkt(std::span<std::byte const> data) : buffer_(data) {}

  static Qen::QenType* _fwkType();
  Qen::QenType* fwkType() const override { return _fwkType(); }

  std::span<std::byte> data() { return buffer_.data(); }
  std::span<std::byte const> data() const { return buffer_.data(); }
  /// Moves on to a new buffer. Whoever has kept the old one goes on seeing the old data.
  void dataIs(std::span<std::byte const> data) { buffer_ = Buffer(data); }
  Buffer const& buffer() const { return buffer_; }

 private:
  Buffer buffer_;
};

OVRIX_EXPORT Qen::Ptr<Pkt> pktFactory(std::span<std::byte const> data);

}  // namespace Ovrix
