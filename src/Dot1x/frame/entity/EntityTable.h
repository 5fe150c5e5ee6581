#pragma once

// The attribute table: an entity type's declaration as constant data. Generic access, replication
// and registration are plain code that reads it. frame/table/ builds it.

#include <Dot1x/frame/entity/EntityFrame.h>
#include <Qen/replication/StreamAdapter.h>

#include <array>
#include <bit>

namespace Dot1x::Frame {

/// Reaches a key, a constant or a settable attribute. All but `read` are null unless it is
/// settable.
struct ScalarAccess {
  void (*read)(EntityBase const& entity, void* value) = nullptr;
  void (*write)(EntityBase& entity, void const* value) = nullptr;
  /// A text travels in pieces, and has this in place of the two below.
  Qen::String8 (*text)(EntityBase const& entity) = nullptr;
  /// Writes a record of the current value.
  void (*send)(EntityBase const& entity, Qen::NboAttrLog::Out& out, Qen::EntityId entityId,
               AttributeId id) = nullptr;
  /// Reads and checks a value, and sets it if there is an entity.
  void (*receive)(Qen::NboAttrLog::In& in, Qen::StreamAdapter& adapter,
                  EntityBase* entity) = nullptr;
  /// Whether it holds what a new entity holds; and sets it back to that.
  bool (*initial)(EntityBase const& entity) = nullptr;
  void (*reset)(EntityBase& entity) = nullptr;
};

/// Reaches a collection. The single child is one with at most one entry, whose key is empty.
/// Changes go through the owner's ordinary operations; look-ups count no access.
class CollectionAccess {
 public:
  virtual U32 size(EntityBase const& owner) const = 0;
  /// Advances with every insertion and removal, and never comes round again.
  virtual std::uint64_t version(EntityBase const& owner) const = 0;
  virtual Qen::HashNode* find(EntityBase const& owner, AnyKey const& key) const = 0;
  /// The first entry after the position of `key`; the very first for null.
  virtual Qen::HashNode* after(EntityBase const& owner, AnyKey const* key) const = 0;
  /// The entry after `node`, which the collection holds; without a look-up.
  virtual Qen::HashNode* next(EntityBase const& owner, Qen::HashNode const& node) const = 0;
  virtual AnyKey keyOf(Qen::HashNode const& node) const = 0;
  /// The count of the peer's sweeps of the collection (`SweepCount`).
  virtual U32 sweep(EntityBase const& owner) const = 0;
  virtual U32 sweepInc(EntityBase& owner) const = 0;
  /// The stamp of the sweep that last named the entry, if the entry keeps it; a collection whose
  /// members are its nodes has their adapters keep it.
  virtual U32* sweptIn(Qen::HashNode&) const { return nullptr; }
  /// The removed entry, or null.
  virtual Qen::Ptr<Qen::HashNode> erase(EntityBase& owner, AnyKey const& key) const = 0;
  /// A handle on the entry's member or value. For no entry: null, or the default value.
  virtual Qen::Ptr<Qen::GenericIf> handle(Qen::HashNode* node, bool isConst) const = 0;
  /// Whether the entry is the `EntityBase` at `state`, or holds a value equal to the one there.
  /// Null for either is no entry.
  virtual bool holds(Qen::HashNode const* node, void const* state) const = 0;

  // Of members only.

  virtual EntityBase* member(Qen::HashNode*) const { return nullptr; }
  EntityBase* findMember(EntityBase const& owner, AnyKey const& key) const {
    return member(find(owner, key));
  }
  /// `made` hears of a member that this makes.
  virtual Qen::Ptr<EntityBase> findOrCreate(EntityBase&, Arguments const&,
                                            MadeHook /*made*/) const {
    return {};
  }
  /// The same, of a key that `find` has just found no entry of, with nothing changed since.
  virtual Qen::Ptr<EntityBase> makeAbsent(EntityBase& owner, Arguments const& arguments,
                                          MadeHook made) const {
    return findOrCreate(owner, arguments, made);
  }

  // Of values only.

  virtual void const* value(Qen::HashNode const&) const { return nullptr; }
  /// A self-keyed collection ignores the key.
  virtual void set(EntityBase&, AnyKey const&, void const* /*value*/) const {}
  virtual void sendEntry(Qen::HashNode const&, Qen::NboAttrLog::Out&,
                         Qen::NboAttrLog::MsgHeader const&) const {}
  /// Reads an entry whole, then gives its key and sets it if there is an owner. A record that is
  /// refused or ends early leaves the key as it was.
  virtual void receiveEntry(Qen::NboAttrLog::In&, AnyKey& /*key*/, EntityBase* /*owner*/) const {}

 protected:
  ~CollectionAccess() = default;
};

struct Attribute {
  char const* name;
  AttributeKind kind;
  /// Of a collection: the type of its members or values.
  TypeFn type;
  AttributeId id = 0;
  /// Its bit in a flow's dirty word; 0 if it is not replicated.
  U32 bit = 0;

  ScalarAccess scalar{};

  CollectionAccess const* collection = nullptr;
  /// Null for the single child.
  KeyType const* key = nullptr;
  /// The member's or the value's attribute that is the key.
  char const* keyName = nullptr;
  /// What the error for a missing key calls it.
  char const* indexName = nullptr;
  EntityTable const* memberTable = nullptr;
  /// Its members are held by nodes of their own, which is what `newName` gives.
  bool memberNodes = false;
  /// Its values are texts, which travel in pieces.
  bool valuesInPieces = false;
  /// A resynchronisation marks a member's adapter, and not the member or entry itself.
  bool marksAdapters = false;
  /// A settable with `nameInc`.
  bool counter = false;
  /// Of a settable unsigned number: the bytes of its value in a record, as the record declares; 0
  /// for any other attribute. Such a record has a size of its own, whatever the value.
  U8 numberWidth = 0;

  constexpr bool holdsMembers() const {
    return kind == AttributeKind::entityCollection || kind == AttributeKind::singleChild;
  }
};

/// Some of an entity type's attributes, as a record carries them: 32-bit words, of which bit b of
/// word w stands for the attribute `Qen::firstEntityAttributeId + 32 w + b`.
class AttributeSet {
 public:
  static constexpr std::size_t maxWords = 4;
  static constexpr std::size_t maxAttributes = maxWords * 32;

  /// The attributes `Qen::firstEntityAttributeId + b` for each bit b of `bits`.
  static constexpr AttributeSet ofFirstWord(U32 bits) {
    AttributeSet set;
    set.words_[0] = bits;
    set.used_ = bits != 0 ? 1 : 0;
    return set;
  }
  constexpr U32 firstWord() const { return words_[0]; }

  /// `id` is one of an entity type's own.
  constexpr void add(AttributeId id) {
    auto const index = static_cast<U32>(id - Qen::firstEntityAttributeId);
    words_[index / 32] |= U32{1} << (index % 32);
    used_ = std::max<std::size_t>(used_, index / 32 + 1);
  }
  bool empty() const { return used_ == 0; }
  /// Those of these that are not in `other`, from `first` on.
  AttributeSet without(AttributeSet const& other, AttributeId first) const {
    AttributeSet rest;
    auto const from = static_cast<std::size_t>(first - Qen::firstEntityAttributeId);
    for (std::size_t word = from / 32; word < used_; ++word) {
      U32 const below = word == from / 32 ? (U32{1} << (from % 32)) - 1 : 0;
      rest.words_[word] = words_[word] & ~other.words_[word] & ~below;
      if (rest.words_[word] != 0) rest.used_ = word + 1;
    }
    return rest;
  }
  /// The first of them; `empty()` has none.
  AttributeId first() const {
    for (std::size_t word = 0;; ++word) {
      if (words_[word] != 0) {
        return static_cast<AttributeId>(Qen::firstEntityAttributeId + 32 * word +
                                        static_cast<std::size_t>(std::countr_zero(words_[word])));
      }
    }
  }
  /// Whether each of these is one of `all`.
  constexpr bool within(AttributeSet const& all) const {
    U32 outside = 0;
    for (std::size_t word = 0; word < used_; ++word) outside |= words_[word] & ~all.words_[word];
    return outside == 0;
  }

  /// Calls `use(id)` for each, in the order of the identifiers.
  template <class Use>
  void forEach(Use use) const {
    for (std::size_t word = 0; word < used_; ++word) {
      for (U32 bits = words_[word]; bits != 0; bits &= bits - 1) {
        use(static_cast<AttributeId>(Qen::firstEntityAttributeId + 32 * word +
                                     static_cast<std::size_t>(std::countr_zero(bits))));
      }
    }
  }

  /// Writes the words up to the last that is not 0.
  friend Qen::NboAttrLog::Out& operator<<(Qen::NboAttrLog::Out& out, AttributeSet const& set) {
    for (std::size_t word = 0; word < set.used_; ++word) out << set.words_[word];
    return out;
  }
  /// Reads the rest of a body. Raises `Qen::AttrLogRecordException` for one that is not a whole
  /// number of words, or names an attribute beyond any type's.
  static AttributeSet read(Qen::NboAttrLog::In& in);

 private:
  std::array<U32, maxWords> words_{};
  std::size_t used_ = 0;
};

/// Scalars that hold their initial values, by their identifiers and by their bits.
struct InitialValues {
  AttributeSet ids;
  U32 bits = 0;
};

struct EntityTable {
  struct Parameter {
    char const* name;
    KeyType const* type;
  };

  char const* name;
  U32 size;
  EntityTraits traits;
  /// In the order of their identifiers, which is also that of a flush.
  std::span<Attribute const> attributes;
  /// Of the constructor.
  std::span<Parameter const> parameters;
  /// The bits of the replicated attributes, and of the keyed collections among them.
  U32 replicatedBits;
  U32 keyedBits;
  /// The settable scalars, texts included: those that have initial values to take.
  AttributeSet scalars;
  U32 scalarCount;
  /// Those of them whose bits are among `among` that hold their initial values now.
  InitialValues (*initialOf)(EntityBase const& entity, U32 among);
  bool ownsMembers;

  Qen::Ptr<EntityBase> (*construct)(Arguments const& arguments);
  /// Counts no access.
  Arguments (*peekArguments)(EntityBase const& entity);
  Qen::Ptr<Qen::StreamAdapter> (*newAdapter)(U32 flags, EntityBase& entity,
                                             Qen::Ptr<Qen::NboAttrLog::Out> const& out,
                                             Qen::ChannelEntry* channel);

  /// Null unless it is one of the type's own.
  Attribute const* attribute(AttributeId id) const {
    U32 const index = static_cast<U32>(id) - Qen::firstEntityAttributeId;
    return index < attributes.size() ? &attributes[index] : nullptr;
  }

  /// Reads the arguments as their accessors do.
  Arguments arguments(EntityBase const& entity) const;
  Arguments readArguments(Qen::NboAttrLog::In& in) const;
  /// From a handle on a `GenericIf::List`. The error for one too many names `subject`.
  Arguments argumentsOf(Qen::GenericIf const* handle, char const* subject) const;
};

/// Calls `use(key, node)` for each entry, in order. `use` may change the collection.
template <class Use>
void forEachEntry(CollectionAccess const& collection, EntityBase const& owner, Use use) {
  AnyKey key;
  for (auto* node = collection.after(owner, nullptr); node;) {
    key = collection.keyOf(*node);
    std::uint64_t const version = collection.version(owner);
    use(key, *node);
    // A collection that has not changed still holds the node, and its place.
    node = collection.version(owner) == version ? collection.next(owner, *node)
                                                : collection.after(owner, &key);
  }
}

template <class Use>
void forEachMember(Attribute const& attribute, EntityBase const& owner, Use use) {
  forEachEntry(*attribute.collection, owner, [&](AnyKey const&, Qen::HashNode& node) {
    if (EntityBase* const member = attribute.collection->member(&node)) use(*member);
  });
}

}  // namespace Dot1x::Frame
