#pragma once

#include <support/Slot.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

namespace Dot1x::Test {

/// Gives the same numbers for a seed under every compiler, as long as no expression rolls twice.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}

  std::size_t below(std::size_t bound) { return engine_() % bound; }
  bool oneIn(std::size_t count) { return below(count) == 0; }
  /// Below 2 to the power of `bits`, with small numbers as likely as large ones.
  std::size_t ofAnyScale(int bits) { return below(std::size_t{1} << below(bits + 1)); }

  template <class Choices>
  auto among(Choices const& choices) {
    return choices[below(choices.size())];
  }

 private:
  std::mt19937_64 engine_;
};

/// Makes random changes to any attribute of any entity, with values that a receiver accepts.
class Editor {
 public:
  struct Style {
    /// How many different keys of each type it uses.
    std::size_t keys = 4;
    /// Whether some texts and text keys take several records.
    bool longTexts = false;
  };

  Editor(Dice& dice, Style style) : dice_(dice), style_(style) {}

  /// The slots that it may write or erase; it looks below the others all the same.
  std::function<bool(Slot const&)> mayChange = [](Slot const&) { return true; };

  /// Changes something in the entity or below it.
  void edit(Handle const& entity) {
    auto const attrs = writableAttrs(*entity->type());
    Slot slot{entity, dice_.among(attrs)};
    // A second chance for what is not a scalar, since there is more to it.
    if (!slot.keyType() && !slot.holdsMember()) slot.attr = dice_.among(attrs);

    if (!slot.keyType()) return edit(slot);
    if (dice_.oneIn(40)) return clear(slot);
    slot.key = numbered(slot.keyType(), dice_.below(style_.keys));
    edit(slot);
  }

  /// Changes the slot, or something below it.
  void edit(Slot const& slot) {
    if (mayChange(slot)) {
      bool const erases = (slot.key || slot.holdsMember()) && dice_.oneIn(5);
      if (erases) slot.erase();
      if (erases && dice_.oneIn(2)) return;
      store(slot);
    }
    Handle const member = slot.holdsMember() ? slot.read() : nullptr;
    for (std::size_t edits = dice_.below(4); member && edits != 0; --edits) edit(member);
  }

  /// Gives a collection of the entity, or of one below it, its first `count` keys.
  void fill(Handle const& entity, std::size_t count) {
    auto attrs = writableAttrs(*entity->type());
    std::erase_if(attrs, [](Qen::QenAttr const* attr) { return !attr->settings().keyType; });
    if (attrs.empty()) return;

    Slot slot{entity, dice_.among(attrs)};
    bool const goesBelow = slot.holdsMember() && dice_.oneIn(2);
    for (std::size_t number = 0; number < (goesBelow ? 1 : count); ++number) {
      slot.key = numbered(slot.keyType(), number);
      if (mayChange(slot)) store(slot);
    }
    if (Handle const member = goesBelow ? slot.read() : nullptr) fill(member, count);
  }

 private:
  void store(Slot const& slot) {
    Qen::QenType const* const type = slot.attr->type();
    if (slot.holdsMember()) {
      slot.write(arguments(type, slot));
    } else {
      slot.write(slot.keyName().empty() ? value(type) : composite(type, arguments(type, slot)));
    }
  }

  void clear(Slot const& collection) {
    for (Slot const& slot : collection.all()) {
      if (mayChange(slot)) slot.erase();
    }
  }

  /// For the constructor of what `slot` holds.
  Handle arguments(Qen::QenType const* type, Slot const& slot) {
    Qen::GenericIf::List list;
    for (Qen::Name const& name : type->constructorArgNameQ()) {
      list.push_back(slot.key && name == slot.keyName() ? slot.key
                                                        : value(type->attr(name)->type()));
    }
    return handleOf(list);
  }

  Handle composite(Qen::QenType const* type, Handle const& arguments) {
    Handle const made = type->genericIf(arguments.get(), false);
    for (Qen::QenAttr const* field : writableAttrs(*type)) {
      Slot{made, field}.write(value(field->type()));
    }
    return made;
  }

  // Values often repeat, so that an attribute also returns to what the peer last saw.
  Handle value(Qen::QenType const* type) {
    if (type->isEnumType()) {
      return type->genericIf(Qen::valueToStrep(dice_.among(type->attributeQ())->name()), false);
    }
    if (isComposite(*type)) return composite(type, arguments(type, {}));
    if (type == Qen::typeOf<Qen::String8>()) return handleOf(text());
    bool const anyNumber = dice_.oneIn(2) && type != Qen::typeOf<Ovrix::IntfId>();
    return numbered(type, dice_.below(anyNumber ? std::size_t{1} << 32 : 3));
  }

  Handle numbered(Qen::QenType const* type, std::size_t number) const {
    using Bridging::VlanIdOrNone;
    if (type == Qen::typeOf<bool>()) return handleOf(number % 2 != 0);
    if (type == Qen::typeOf<U8>()) return handleOf(U8(number));
    if (type == Qen::typeOf<U16>()) return handleOf(U16(number));
    if (type == Qen::typeOf<U32>()) return handleOf(U32(number));
    if (type == Qen::typeOf<double>()) return handleOf(double(number) / 8);
    if (type == Qen::typeOf<Qen::String8>()) return handleOf(textKey(number));
    if (type == Qen::typeOf<Qen::Name>()) return handleOf(Qen::Name(textKey(number)));
    if (type == Qen::typeOf<VlanIdOrNone>()) {
      return handleOf(VlanIdOrNone(number % (VlanIdOrNone::maxValue + 1)));
    }
    if (type == Qen::typeOf<Ovrix::IntfId>()) {
      return handleOf(Ovrix::IntfId(number == 0 ? "" : "swp" + std::to_string(number)));
    }
    if (type == Qen::typeOf<Ovrix::EthAddr>()) {
      return handleOf(Ovrix::EthAddr({0, 0, U8(number >> 24), 0, U8(number >> 8), U8(number)}));
    }
    throw std::logic_error(Qen::concat("the editor cannot make a ", type->name()));
  }

  Qen::String8 textKey(std::size_t number) const {
    // One that leaves little of a record for its value, one that leaves nothing, and the longest.
    static std::array<Qen::String8, 3> const longKeys{
        noise().substr(0, 31711), noise().substr(0, 32735), noise().substr(0, 49118)};
    if (style_.longTexts && number % 2 != 0 && number / 2 < longKeys.size()) {
      return longKeys[number / 2];
    }
    return number == 0 ? "" : std::to_string(number);
  }

  Qen::String8 text() {
    constexpr std::size_t fullPiece = 32751;
    std::size_t size = dice_.ofAnyScale(6);
    if (style_.longTexts && dice_.oneIn(3)) {
      size = dice_.oneIn(3) ? fullPiece - 1 + dice_.below(3) : dice_.below(4 * fullPiece);
    }
    return noise().substr(dice_.below(100), size);
  }

  /// Bytes of every value, in which no stretch repeats.
  static std::string_view noise() {
    static std::string const bytes = [] {
      std::string made(256 * 1024, '\0');
      std::ranges::generate(made, [dice = Dice(0)]() mutable { return char(dice.below(256)); });
      return made;
    }();
    return bytes;
  }

  Dice& dice_;
  Style style_;
};

}  // namespace Dot1x::Test
