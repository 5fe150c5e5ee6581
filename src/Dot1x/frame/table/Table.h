#pragma once

// Turns an entity type's declaration into its attribute table, at compile time. Only the library
// includes this, so its users compile none of it.

#include <Dot1x/frame/table/Access.h>

namespace Dot1x::Frame {

template <class T>
struct TableOf;

/// Makes one row for each kind of declaration; `T::qenRows` calls these.
template <class T>
struct Rows {
  template <class Value, auto get>
  static constexpr Attribute key(char const* name) {
    Attribute row{name, AttributeKind::key, &Qen::typeOf<Value>};
    row.scalar = readableAccess<T, Value, get>();
    return row;
  }

  template <class Value, auto get>
  static constexpr Attribute constant(char const* name) {
    Attribute row{name, AttributeKind::constant, &Qen::typeOf<Value>};
    row.scalar.read = [](EntityBase const&, void* value) { *static_cast<Value*>(value) = get(); };
    return row;
  }

  /// `initial()` makes the value that a new entity holds; `field(entity)` is the field, in place.
  template <class Value, auto get, auto set, class Initial, class Field>
  static constexpr Attribute settable(char const* name, Initial /*initial*/, Field /*field*/) {
    Attribute row{name, AttributeKind::settable, &Qen::typeOf<Value>};
    row.scalar = settableAccess<T, Value, get, set, Initial, Field>();
    if constexpr (std::unsigned_integral<Value>) row.numberWidth = sizeof(Value);
    return row;
  }

  template <class Value, auto get, auto set, class Initial, class Field>
  static constexpr Attribute counter(char const* name, Initial initial, Field field) {
    Attribute row = settable<Value, get, set>(name, initial, field);
    row.counter = true;
    return row;
  }

  template <class Child, Child T::*field>
  static constexpr Attribute child(char const* name) {
    Attribute row{name, AttributeKind::singleChild, &Qen::typeOf<typename Child::Member>};
    row.collection = &instance<ChildAccess<T, Child, field>>;
    row.memberTable = &TableOf<typename Child::Member>::table;
    row.marksAdapters = true;
    return row;
  }

  template <class Members, Members T::*field>
  static constexpr Attribute members(char const* name, char const* indexName = nullptr) {
    using Member = typename Members::Member;
    Attribute row{name, AttributeKind::entityCollection, &Qen::typeOf<Member>};
    row.collection = &instance<MembersAccess<T, Members, field>>;
    row.memberTable = &TableOf<Member>::table;
    row.key = &keyType<typename Members::Key>;
    row.keyName = row.memberTable->parameters[0].name;
    row.indexName = indexName ? indexName : row.keyName;
    row.memberNodes = Members::throughNodes;
    row.marksAdapters = !row.memberNodes;
    return row;
  }

  /// `keyName` is the field that a self-keyed value is kept under.
  template <class Values, Values T::*field>
  static constexpr Attribute values(char const* name, char const* keyName = nullptr) {
    Attribute row{
        name, keyName ? AttributeKind::memberKeyedValueCollection : AttributeKind::valueCollection,
        &Qen::typeOf<typename Values::Value>};
    row.collection = &instance<ValuesAccess<T, Values, field>>;
    row.key = &keyType<typename Values::Key>;
    row.keyName = keyName;
    row.indexName = keyName ? keyName : "qen_index";
    row.valuesInPieces = std::same_as<typename Values::Value, Qen::String8>;
    static_assert(!std::same_as<typename Values::Value, Qen::String8> ||
                      std::same_as<typename Values::Key, Qen::String8>,
                  "texts travel under text keys");
    return row;
  }

 private:
  template <class Access>
  static constexpr Access instance{};
};

/// Gives the rows their identifiers and dirty bits.
template <std::size_t count>
constexpr std::array<Attribute, count> numbered(std::array<Attribute, count> rows) {
  AttributeId id = Qen::firstEntityAttributeId;
  int place = 0;
  for (Attribute& row : rows) {
    row.id = id++;
    // Too many for the dirty word do not compile: the shift is then no constant.
    if (row.kind != AttributeKind::key && row.kind != AttributeKind::constant) {
      row.bit = U32{1} << ++place;
    }
  }
  return rows;
}

constexpr U32 bitsOf(std::span<Attribute const> rows, bool (*test)(AttributeKind)) {
  U32 bits = 0;
  for (Attribute const& row : rows) bits |= test(row.kind) ? row.bit : 0;
  return bits;
}

constexpr AttributeSet scalarsOf(std::span<Attribute const> rows) {
  AttributeSet scalars;
  for (Attribute const& row : rows) {
    if (row.kind == AttributeKind::settable) scalars.add(row.id);
  }
  return scalars;
}

template <class T>
struct TableOf {
  static constexpr auto attributes = numbered(T::template qenRows<Rows<T>>());
  static_assert(attributes.size() <= AttributeSet::maxAttributes, "too many to name in a record");
  static constexpr bool hasSecond = requires { typename T::SecondArgument; };

  /// The name, or the leading `key` and `argument` rows.
  static constexpr auto parameters = [] {
    using Parameter = EntityTable::Parameter;
    constexpr KeyType const* key = &keyType<typename T::Key>;
    if constexpr (std::is_default_constructible_v<T>) {
      return std::array<Parameter, 0>{};
    } else if constexpr (T::qenTraits.named) {
      return std::array{Parameter{"name", key}};
    } else if constexpr (hasSecond) {
      return std::array{Parameter{attributes[0].name, key},
                        Parameter{attributes[1].name, &keyType<typename T::SecondArgument>}};
    } else {
      return std::array{Parameter{attributes[0].name, key}};
    }
  }();

  static Qen::Ptr<EntityBase> construct(Arguments const& arguments) {
    return withArguments<T>(arguments, [](auto const&... typed) { return Qen::make<T>(typed...); });
  }

  static Arguments peekArguments([[maybe_unused]] EntityBase const& entity) {
    Arguments arguments;
    if constexpr (!parameters.empty()) arguments.key = static_cast<T const&>(entity).qenKey();
    if constexpr (hasSecond) arguments.second = static_cast<T const&>(entity).qenSecondArgument();
    return arguments;
  }

  /// The settable scalars by their identifiers, as the first word of a set, and by their bits.
  static constexpr U32 scalarIds = scalarsOf(attributes).firstWord();
  static constexpr U32 scalarBits =
      bitsOf(attributes, [](AttributeKind kind) { return kind == AttributeKind::settable; });
  static_assert(scalarsOf(attributes).within(AttributeSet::ofFirstWord(scalarIds)),
                "an entity's changed scalars are kept in one word");

  /// Each scalar's test of its initial value and its bit, at the place of its identifier.
  struct Scalar {
    bool (*initial)(EntityBase const& entity) = nullptr;
    U32 bit = 0;
  };
  static constexpr auto scalarAt = [] {
    std::array<Scalar, 32> at{};
    for (Attribute const& row : attributes) {
      if (row.kind == AttributeKind::settable) {
        at[static_cast<std::size_t>(row.id - Qen::firstEntityAttributeId)] = {row.scalar.initial,
                                                                              row.bit};
      }
    }
    return at;
  }();

  /// Only a scalar that has changed since the entity was made is compared, but each counts the
  /// access that reading it would.
  static InitialValues initialOf(EntityBase const& entity, U32 among) {
    U32 ids = scalarIds;
    U32 bits = scalarBits & among;
    if (bits != scalarBits) [[unlikely]] {
      ids = 0;
      for (std::size_t place = 0; place < scalarAt.size(); ++place) {
        if ((bits & scalarAt[place].bit) != 0) ids |= U32{1} << place;
      }
    }
    entity.qenCountAccesses(static_cast<U32>(std::popcount(ids)));
    for (U32 changed = entity.qenChanged() & ids; changed != 0; changed &= changed - 1) {
      auto const place = static_cast<std::size_t>(std::countr_zero(changed));
      if (!scalarAt[place].initial(entity)) {
        ids &= ~(U32{1} << place);
        bits &= ~scalarAt[place].bit;
      }
    }
    return {AttributeSet::ofFirstWord(ids), bits};
  }

  static Qen::Ptr<Qen::StreamAdapter> newAdapter(U32 flags, EntityBase& entity,
                                                 Qen::Ptr<Qen::NboAttrLog::Out> const& out,
                                                 Qen::ChannelEntry* channel) {
    return Qen::make<typename T::QenNboAttrLogSa>(flags, entity, T::_fwkType(), table, out,
                                                  channel);
  }

  static constexpr EntityTable table{
      .name = T::qenName,
      .size = sizeof(T),
      .traits = T::qenTraits,
      .attributes = attributes,
      .parameters = parameters,
      .replicatedBits = bitsOf(attributes, [](AttributeKind) { return true; }),
      .keyedBits = bitsOf(attributes,
                          [](AttributeKind kind) {
                            return kind != AttributeKind::settable &&
                                   kind != AttributeKind::singleChild;
                          }),
      .scalars = scalarsOf(attributes),
      .scalarCount = static_cast<U32>(std::popcount(scalarIds)),
      .initialOf = &initialOf,
      .ownsMembers = std::ranges::any_of(attributes, &Attribute::holdsMembers),
      .construct = &construct,
      .peekArguments = &peekArguments,
      .newAdapter = &newAdapter,
  };
};

}  // namespace Dot1x::Frame
