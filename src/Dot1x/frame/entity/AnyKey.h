#pragma once

#include <Dot1x/frame/schema/Schema.h>
#include <Ovrix/EthAddr.h>
#include <Ovrix/IntfId.h>

#include <array>
#include <memory>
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
///
/// Keys are made, compared and dropped several times for every record, so this is a union with a
/// tag of its own: only a text needs anything done when it goes.
class DOT1X_EXPORT AnyKey {
 public:
  AnyKey() noexcept {}
  template <ModelKey Key>
  AnyKey(Key const& key) : kind_(kindOf<Key>()) {
    if constexpr (std::derived_from<Key, Qen::String8>) {
      std::construct_at(&text_, key);
    } else {
      std::construct_at(&field<Key>(), key);
    }
  }
  AnyKey(AnyKey const& other) { copyFrom(other); }
  AnyKey(AnyKey&& other) noexcept { moveFrom(other); }
  AnyKey& operator=(AnyKey const& other) {
    if (this != &other) {
      reset();
      copyFrom(other);
    }
    return *this;
  }
  AnyKey& operator=(AnyKey&& other) noexcept {
    if (this != &other) {
      reset();
      moveFrom(other);
    }
    return *this;
  }
  ~AnyKey() { reset(); }

  bool empty() const { return kind_ == Kind::none; }
  /// Raises `std::bad_variant_access` if the key is of another type.
  template <class Key>
  Key const& as() const {
    if (kind_ != kindOf<Key>()) throw std::bad_variant_access();
    return field<Key>();
  }

  /// Without quotes.
  Qen::String8 text() const;
  Qen::Ptr<Qen::GenericIf> handle(bool isConst) const;
  /// Writes the key's stream form; nothing for none.
  void write(Qen::NboAttrLog::Out& out) const;

  U32 hash() const;
  /// Keys of different types differ, and order by type, none first.
  bool operator==(AnyKey const& other) const;
  bool operator<(AnyKey const& other) const;

  /// Calls `use` with the key, or with `std::monostate` for none.
  template <class Use>
  decltype(auto) visit(Use&& use) const {
    switch (kind_) {
      case Kind::intf: return use(intf_);
      case Kind::eth: return use(eth_);
      case Kind::name: return use(text_);
      case Kind::text: return use(static_cast<Qen::String8 const&>(text_));
      case Kind::none: break;
    }
    return use(std::monostate{});
  }

 private:
  enum class Kind : U8 { none, intf, eth, name, text };

  template <class Key>
  static constexpr Kind kindOf() {
    if constexpr (std::same_as<Key, Ovrix::IntfId>) {
      return Kind::intf;
    } else if constexpr (std::same_as<Key, Ovrix::EthAddr>) {
      return Kind::eth;
    } else if constexpr (std::same_as<Key, Qen::Name>) {
      return Kind::name;
    } else {
      return Kind::text;
    }
  }
  bool holdsText() const { return kind_ >= Kind::name; }
  template <class Key>
  Key& field() {
    if constexpr (std::same_as<Key, Ovrix::IntfId>) {
      return intf_;
    } else if constexpr (std::same_as<Key, Ovrix::EthAddr>) {
      return eth_;
    } else {
      return text_;
    }
  }
  template <class Key>
  Key const& field() const {
    return const_cast<AnyKey&>(*this).field<Key>();
  }

  void copyFrom(AnyKey const& other) {
    if (other.holdsText()) {
      std::construct_at(&text_, other.text_);
    } else if (other.kind_ == Kind::intf) {
      std::construct_at(&intf_, other.intf_);
    } else if (other.kind_ == Kind::eth) {
      std::construct_at(&eth_, other.eth_);
    }
    kind_ = other.kind_;
  }
  void moveFrom(AnyKey& other) noexcept {
    if (other.holdsText()) {
      std::construct_at(&text_, std::move(other.text_));
      kind_ = other.kind_;
    } else {
      copyFrom(other);
    }
  }
  void reset() noexcept {
    // The interface and the address need nothing done.
    if (holdsText()) std::destroy_at(&text_);
    kind_ = Kind::none;
  }

  union {
    Ovrix::IntfId intf_;
    Ovrix::EthAddr eth_;
    // Either kind of text, as a name is one that differs only in its type.
    Qen::Name text_;
  };
  Kind kind_ = Kind::none;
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
