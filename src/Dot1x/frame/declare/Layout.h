#pragma once

// DOT1X_LAYOUT(Type, size, rows...) makes a class a frame layout of that many bytes, zero at first.
// The rows, in the order of their identifiers:
//
//   (field,   name, offset, Stored)  read by `name()` and written by `nameIs()`
//   (derived, name, offset, Stored)  a part of another field; it has no setter but by name
//
// A fifth column gives the field another name in the packet holder, or `Frame::notInHolder`.
//
// DOT1X_HOLDER(Type, Layout, pointer) makes a `Frame::Holder` the packet holder of a layout, which
// `pointer()` gives and `pointerIs()` moves.

#include <Dot1x/frame/declare/ForEach.h>
#include <Dot1x/frame/layouts/Holder.h>

// clang-format off
#define DOT1X_LAYOUT_GETTER(name, offset, Stored) \
  Frame::Presented<Stored> name() const { return Frame::loadField<Stored>(bytes_ + offset); }

#define DOT1X_LAYOUT_field(PICK, name, offset, Stored, ...) PICK( \
  (DOT1X_LAYOUT_GETTER(name, offset, Stored) \
   void name##Is(Frame::Presented<Stored> const& value) { Frame::storeField<Stored>(bytes_ + offset, value); }), \
  (Frame::layoutField<Stored>(Frame::AttributeKind::layoutField, offset, #name __VA_OPT__(, __VA_ARGS__)),))

#define DOT1X_LAYOUT_derived(PICK, name, offset, Stored, ...) PICK( \
  (DOT1X_LAYOUT_GETTER(name, offset, Stored)), \
  (Frame::layoutField<Stored>(Frame::AttributeKind::derivedField, offset, #name __VA_OPT__(, __VA_ARGS__)),))

#define DOT1X_PICK_LAYOUT_MEMBERS(members, row) DOT1X_UNWRAP members
#define DOT1X_PICK_LAYOUT_ROW(members, row) DOT1X_UNWRAP row

#define DOT1X_LAYOUT(L, size, ...) \
  std::byte bytes_[size]{}; \
 public: \
  DOT1X_FOR_EACH(DOT1X_ROW, (DOT1X_LAYOUT_, DOT1X_PICK_LAYOUT_MEMBERS), __VA_ARGS__) \
  static Qen::QenType* _fwkType(); \
  Qen::QenType* fwkType() const { return _fwkType(); } \
  static constexpr char const* qenName = #L; \
  static constexpr Frame::LayoutField qenFields[] = { \
    DOT1X_FOR_EACH(DOT1X_ROW, (DOT1X_LAYOUT_, DOT1X_PICK_LAYOUT_ROW), __VA_ARGS__)};

#define DOT1X_HOLDER(H, Layout, pointer) \
 public: \
  using Holder::Holder; \
  Layout* pointer() { return static_cast<Layout*>(layout()); } \
  Layout const* pointer() const { return static_cast<Layout const*>(layout()); } \
  Layout const* qen##pointer##Const() const { return pointer(); } \
  void pointer##Is(Layout* pointer) { layoutIs(pointer); } \
  static Qen::QenType* _fwkType(); \
  Qen::QenType* fwkType() const override { return _fwkType(); } \
  using QenLayout = Layout; \
  static constexpr char const* qenName = #H; \
  static constexpr char const* qenPointerName = #pointer;

// The library's side of the above; see startup/ModelFiles.cpp.
#define DOT1X_DEFINE_layout(L, registrar) \
  Qen::QenType* L::_fwkType() { return Frame::typeObject<Frame::LayoutTypeOf<L>>(registrar); }
#define DOT1X_DEFINE_holder(H, registrar) \
  Qen::QenType* H::_fwkType() { return Frame::typeObject<Frame::HolderTypeOf<H>>(registrar); }
// clang-format on
