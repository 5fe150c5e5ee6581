#pragma once

// A layout is a protocol header laid over a frame's bytes. Its one table of fields drives the
// schema and the by-name access of both the layout and its packet holder.

#include <Dot1x/frame/generic/ScalarOp.h>
#include <Dot1x/frame/values/Value.h>

namespace Dot1x::Frame {

/// Reads a field, at any alignment.
template <class Stored>
Presented<Stored> loadField(std::byte const* at) {
  Stored stored;
  std::memcpy(static_cast<void*>(&stored), at, sizeof stored);
  return stored;
}

template <class Stored>
void storeField(std::byte* at, Presented<Stored> const& value) {
  Stored const stored = value;
  std::memcpy(at, &stored, sizeof stored);
}

/// One row of a layout's table.
struct LayoutField {
  char const* name;
  /// What the packet holder calls the field, or `notInHolder`.
  char const* nameInHolder;
  AttributeKind kind;
  std::size_t offset;
  std::size_t size;
  TypeFn type;
  Qen::Ptr<Qen::GenericIf> (*read)(std::byte const* at, bool isConst);
  /// `value` points to an object of `type`.
  void (*write)(std::byte* at, void const* value);
};

inline constexpr char const* notInHolder = nullptr;

template <class Stored>
constexpr LayoutField layoutField(AttributeKind kind, std::size_t offset, char const* name,
                                  char const* nameInHolder) {
  using Value = Presented<Stored>;
  return {
      name,
      nameInHolder,
      kind,
      offset,
      sizeof(Stored),
      &Qen::typeOf<Value>,
      [](std::byte const* at, bool isConst) { return handleOn(loadField<Stored>(at), isConst); },
      [](std::byte* at, void const* value) {
        storeField<Stored>(at, *static_cast<Value const*>(value));
      }};
}

template <class Stored>
constexpr LayoutField layoutField(AttributeKind kind, std::size_t offset, char const* name) {
  return layoutField<Stored>(kind, offset, name, name);
}

}  // namespace Dot1x::Frame
