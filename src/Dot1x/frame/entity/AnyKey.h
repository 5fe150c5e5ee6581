#pragma once

#include <Dot1x/frame/schema/Schema.h>
#include <Ovrix/EthAddr.h>
#include <Ovrix/IntfId.h>

#include <array>
#include <variant>

namespace Dot1x::Frame {

template <class Key>
concept ModelKey = std::same_as<Key, Ovrix::IntfId> || std::same_as<Key, Ovrix::EthAddr> ||
    std::same_as<Key, Qen::Name> || std::same_as<Key, Qen::String8>;

/// How a key is passed to a callback. This names the parameter of an exported function template,
/// so it is a specialisation rather than a condition: compilers mangle a concept inside template
/// arguments each in their own way, and a caller built by the other one could not link.
template <class Key>
struct KeyPassing {
  using Argument = Key;
};
template <>
struct KeyPassing<Ovrix::EthAddr> {
  using Argument = Ovrix::EthAddr const&;
};
template <class Key>
using KeyArgument = typename KeyPassing<Key>::Argument;

/// A key or constructor argument of any of the model's key types, or none. It lets the code that
/// only carries keys about be written without templates.
class DOT1X_EXPORT AnyKey {
  using Variant =
      std::variant<std::monostate, Ovrix::IntfId, Ovrix::EthAddr, Qen::Name, Qen::String8>;

 public:
  AnyKey() = default;
  template <ModelKey Key>
  AnyKey(Key const& key) : key_(std::in_place_type<Key>, key) {}

  bool empty() const { return key_.index() == 0; }
  template <class Key>
  Key const& as() const {
    return std::get<Key>(key_);
  }

  /// Without quotes.
  Qen::String8 text() const;
  Qen::Ptr<Qen::GenericIf> handle(bool isConst) const;
  /// Writes the key's stream form; nothing for none.
  void write(Qen::NboAttrLog::Out& out) const;

  U32 hash() const;
  bool operator==(AnyKey const& other) const;
  bool operator<(AnyKey const& other) const;

 private:
  Variant key_;
};

inline Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, AnyKey const& key) {
  key.write(out);
  return out;
}

/// Makes `AnyKey`s of one type.
struct KeyType {
  TypeFn type;
  AnyKey (*at)(void const* address);
  AnyKey (*read)(Qen::NboAttrLog::In& in);
  /// As `read`, for a look-up or a removal: a key that no entry can have, an interface name that
  /// the process has never held, gives none. So such a record adds nothing to the table of names.
  AnyKey (*readHeld)(Qen::NboAttrLog::In& in);
  /// The same for a key's text form without its quotes, as a step of a path holds it. Raises the
  /// parse error of the key's type.
  AnyKey (*parseHeld)(Qen::String8 const& text);

  /// The key that `handle` holds. Raises the type error `name` if there is no handle.
  AnyKey of(Qen::GenericIf const* handle, char const* name) const;
};

// Where a look-up reads a key from: a stream, or a text without its quotes. An interface name has
// the same bytes in both.
inline std::string_view nameIn(Qen::NboAttrLog::In& in) { return in.nextStringView(); }
inline std::string_view nameIn(Qen::String8 const& text) { return text.view(); }
template <class Key>
Key keyIn(Qen::NboAttrLog::In& in) {
  return in.next<Key>();
}
template <class Key>
Key keyIn(Qen::String8 const& text) {
  return Qen::strepToValue<Key>(Qen::valueToStrep(text));
}

template <class Key, class Source>
AnyKey heldKey(Source& source) {
  if constexpr (std::same_as<Key, Ovrix::IntfId>) {
    std::optional<Ovrix::IntfId> const held = Ovrix::IntfId::find(nameIn(source));
    return held ? AnyKey(*held) : AnyKey();
  } else {
    return AnyKey(keyIn<Key>(source));
  }
}

template <class Key>
inline constexpr KeyType keyType{
    &Qen::typeOf<Key>,
    [](void const* address) { return AnyKey(*static_cast<Key const*>(address)); },
    [](Qen::NboAttrLog::In& in) { return AnyKey(in.next<Key>()); },
    &heldKey<Key, Qen::NboAttrLog::In>, &heldKey<Key, Qen::String8 const>};

/// The constructor arguments of an entity. The first, if there is one, is its key.
struct Arguments {
  AnyKey key;
  AnyKey second;

  bool operator==(Arguments const&) const = default;
};

}  // namespace Dot1x::Frame
