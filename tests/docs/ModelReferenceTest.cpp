// docs/model.md is the library's account of itself: every type that it lists in its .qen.type
// section, with what its type object and its schema say of each attribute, the C++ that a caller
// writes for it, and what a new instance holds. This test fails when the file differs from the
// library, and rewrites it when DOT1X_WRITE_MODEL_REFERENCE is set.

#include <support/TypeSection.h>

#include <Dot1x/frame/schema/TypeObject.h>
#include <Dot1x/startup/ModelFiles.h>
#include <Qen/generic/GenericIfEntity.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace Dot1x::Test {
namespace {

using Handle = Qen::Ptr<Qen::GenericIf>;
using Frame::AttributeKind;
using Frame::AttributeSchema;
using Qen::QenAttr;
using Qen::QenType;

constexpr char const* preamble = R"(# The model

Made by the library from its own type objects; do not edit. After changing a declaration, run the
test `ModelReference.MatchesTheLibrary` with `DOT1X_WRITE_MODEL_REFERENCE=1` to rewrite it.

Types are listed in the order of their declaration, which is the order of their model files
(`Dot1xEapKey`, `Supplicant`, `Dot1x`). Identifiers of an entity's own attributes count from 258
in the order of its declaration; those of packet holders and frame layouts from 130, those of
value types from 2; an enumerator's identifier is its value.

## Reading the tables

Each attribute has a row: its identifier and name; its kind; its type object, which for a
collection is that of its members or values, and a collection's key type; the C++ that a caller
writes; the callback that a reactor overrides; and what a new instance holds. The C++ is written as
inside `namespace Dot1x`, where `U8`, `U16` and `U32` are the fixed-width unsigned integers.

| kind | what it is |
|---|---|
| key, argument | a constructor argument, which never changes |
| constant | the same in every instance |
| settable | a value that its setter changes; an equal value changes nothing |
| counter | a settable with an increment, which wraps, calls the reactors unless the amount is 0, and returns what it stored |
| text | a settable `Qen::String8`, which travels in pieces |
| child | at most one member, made on demand |
| entity collection | members by key, which the owner makes |
| value collection | copied values by key; an absent key reads as the default value |
| self-keyed value collection | the same, kept under a field of the value, so that its setter takes the value alone |
| field | a public field of a value type, or a part of a frame layout; a packet holder's are its layout's, by name within the packet's data |
| derived field | a part of another field of a frame layout; it has no setter, but may be written by name |
| number | the value type's one number, which is also its whole text form |
| pointer, handler | a packet holder's layout, and `handlePkt()`, which lays it over the packet's current data |
| enumerator | one value of an enumeration |
| marker, key alias, framework | what the framework reads; `fwkKey` is the key |

A packet holder has no typed access of its own to the fields: its rows give the read through its
layout pointer, which checks nothing, while by name a field beyond the packet's data reads as 0 and
a write to it is refused.

Every collection `name` also has `nameDel(iterator)`; `nameDelAll()`; `nameNotify(key)`, which
calls the reactors as a change of that key does; and `nameRange()`, which works in a range-`for`,
has `size()`, and yields the members, or `std::pair`s of key and value. `nameIs` of an entity
collection or a child finds or creates; it counts a modification either way, and calls the reactors
if it created. `newName` of a collection makes an entry of a key that it does not hold as `nameIs`
does, counting the modification and calling the reactors, so that links carry it too; on a key that
the collection holds already it changes nothing, keeps the held member or value, and gives what is
held under the key. For members that the owner holds through nodes, and for values,
it gives the node: `qenKey()` is its key, and `qenElement()` its member or `value()` its
value, which only `nameIs` and the other operations of the collection change. `newName()` of a child
makes one that the owner does not hold, and never will: `nameIs()` makes the one that it holds.

An entity's `parent()` is what holds it, or null: the owner whose collection or child it is, or a
directory. Only that holder sets it, and `parentAttrId()`, the attribute that holds it, which links
follow; it clears the parent when it lets the entity go or goes itself. A
loose entity, such as a removed member or a child from `newName()`, belongs to no owner; a
directory may take it in (`Qen::Dir::entityIs`).

A reactor derives from the type's `NotifieeConst` (or from `Notifiee`, whose `notifier()` may also write),
overrides the callbacks that it wants, and registers with the entity. A key comes to a callback by
value or by constant reference according to its type, as the table gives it: an override with the
other form overrides nothing, and with `override` does not compile; without it, it is never called.

A change is told to the reactors that were registered when it was made, in order, over a snapshot
that holds no references, neither to them nor to the entity. So a callback or a reactor's
destructor may do anything that a caller may: let go of any reactor or entity, its own too, take
one up again, make reactors and change any entity.

- A reactor unregistered meanwhile is still told; one that has been given another notifier, or
  none, is not. Once a callback has let go of the entity's last reference, the entity is destroyed,
  and no later reactor hears that change.
- A delivery tells a reactor only while the reactor's notifier is the entity that changed: it
  compares the notifier with that entity's address, which no other entity has while it lives. Once
  the entity has been destroyed, the delivery calls no one further, so a new entity made where it
  was, and the reactors moved onto that one, hear only their own changes.
- A change that a callback makes is told in full, to every reactor, before the delivery under way
  goes on: a later reactor hears the newer change first.
- While an entity is being destroyed, its weak reactors hear its members go, each with its key,
  and `notifier()` gives null, as nothing may hold it any more. Then they are left without a
  notifier.
- Once a reactor's last reference has gone, no delivery calls it, not even one that its own
  destruction starts, nor tells it that its callback threw. If that happens while a delivery runs
  on the thread, the reactor is kept until the outermost delivery has passed it, or has ended, and
  is destroyed then. A reference taken to it meanwhile, from a plain pointer, brings it back: it is
  not destroyed, and hears as before, its `onNotificationException` too.
- A callback may hand its own reactor to another thread once it has given it no notifier
  (`notifierIs(nullptr)`) and holds a reference to it: from then on the delivery neither calls it,
  nor reads it, nor lets go of it, whether the callback returns or throws. A callback that has let
  go of the reactor's last reference takes one again, from a plain pointer on its own thread,
  before or after `notifierIs(nullptr)`: that reference takes the reactor back from the delivery
  at once. A kept reactor that nobody takes up again stays the delivery's, to be destroyed on this
  thread.
- A change to an entity with more than 16 reactors first has room for their snapshot: if that room
  cannot be had, the operation raises `std::bad_alloc` and changes nothing. The room is the
  change's own, and is handed to its delivery: the changes that callers' code makes before that
  delivery, such as those of the old member's weak reactors when `memberIs` replaces it, have
  rooms of their own, and one that needs no room hides the others' from its delivery. The room goes
  with the change, whether it was used or the change turned out to be none. `nameDelAll()` removes
  one entry at a time, each a change of its own, so those before such a failure stay removed. Only
  a destructor, which cannot raise, removes a member untold then.
- A call on a reactor, such as `notifierIs`, may let go of its last reference through what it sets
  off, as when it destroys the old notifier: a caller holds a `Qen::Ptr` to the reactor across it.

A factory is the type's name with a lower-case first letter and `Factory`: `statusFactory(name)`.
An enumeration `E` has `stringValue`, `valueToStrep`, `sequenceToValue`, `EInstance(number)` and
`operator<<`.
)";

/// What the type objects do not say of a type, from its C++ declaration.
struct Declared {
  /// Of a value type: its one key is its number, which an accessor reads.
  bool bareNumber = false;
  /// Of a layout: a handle on one as its default constructor makes it.
  Handle sample{};
  /// Of a packet holder: the fields of its layout.
  std::span<Frame::LayoutField const> layoutFields{};
};

template <class Layout>
Handle sampleOf() {
  static Layout const sample;
  return Layout::_fwkType()->genericIf(&sample, true);
}

// clang-format off
#define DOT1X_DECLARED_enumeration(T)
#define DOT1X_DECLARED_value(T) {"Dot1x::" #T, {.bareNumber = Frame::BareNumber<T>}},
#define DOT1X_DECLARED_layout(T) {"Dot1x::" #T, {.sample = sampleOf<T>()}},
#define DOT1X_DECLARED_holder(T) {"Dot1x::" #T, {.layoutFields = T::QenLayout::qenFields}},
#define DOT1X_DECLARED_entity(T)
#define DOT1X_DECLARED(file, kind, T) DOT1X_DECLARED_##kind(T)
// clang-format on

Declared declaredOf(std::string const& name) {
  static std::map<std::string, Declared> const declared{DOT1X_ALL_TYPES(DOT1X_DECLARED)};
  auto const found = declared.find(name);
  return found == declared.end() ? Declared{} : found->second;
}

/// How a callback takes a key of each of the model's key types.
template <class... Keys>
std::map<QenType const*, std::string> keyArgumentsOf() {
  std::map<QenType const*, std::string> spelled;
  ((spelled[Qen::typeOf<Keys>()] =
        Qen::concat(Qen::typeOf<Keys>()->qualifiedName().view(),
                    std::is_reference_v<Frame::KeyArgument<Keys>> ? " const&" : "")),
   ...);
  return spelled;
}

std::string keyArgument(QenType const* key) {
  static auto const spelled =
      keyArgumentsOf<Ovrix::IntfId, Ovrix::EthAddr, Qen::Name, Qen::String8>();
  auto const found = spelled.find(key);
  if (found != spelled.end()) return found->second;
  ADD_FAILURE() << "no callback argument for the key type " << key->qualifiedName().view();
  return "?";
}

std::string typeName(QenType const* type) {
  if (!type) return "";
  return std::string(type->qualifiedName().empty() ? type->name().view()
                                                   : type->qualifiedName().view());
}

/// As written inside namespace Dot1x.
std::string cpp(QenType const* type) {
  std::string name = typeName(type);
  if (name.starts_with("Dot1x::")) name.erase(0, 7);
  return name;
}

std::string capitalised(std::string name) {
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(name[0]));
  return name;
}

/// One row of a type's table, but for the identifier, the name and the types.
struct Row {
  std::string kind;
  std::vector<std::string> forms{};
  std::string callback{};
  std::string initial{};
};

/// A new entity made of default arguments, or a default value; null for other types.
Handle instanceOf(QenType const& type) {
  if (type.isEnumType()) return nullptr;
  if (type.isValue()) return type.genericIf(nullptr, true);
  if (!type.isEntity()) return nullptr;
  Qen::GenericIf::List arguments;
  // Each argument is also an attribute, whose type object makes its default value.
  for (Qen::Name const& name : type.constructorArgNameQ()) {
    QenAttr const* const attr = type.attr(name);
    if (!attr) return nullptr;
    arguments.push_back(attr->type()->genericIf(nullptr, true));
  }
  return type.genericIf(Qen::make<Qen::GenericIf::List_>(arguments).get(), true);
}

std::string read(Handle const& instance, QenAttr const& attr) {
  if (!instance) return "";
  try {
    Handle const value =
        instance->attributeOp({attr.id(), Qen::GenericIf::AttributeOp::read}, nullptr, nullptr);
    return value ? std::string(value->strRep().view()) : "";
  } catch (Qen::Exception const&) {
    return "";
  }
}

/// The part of a type's schema that is about `attr`; null for one of the base type's.
AttributeSchema const* schemaOf(Frame::TypeSchema const& schema, QenAttr const& attr) {
  for (AttributeSchema const& own : schema.attributes) {
    if (own.id == attr.id() && own.name == attr.name().view()) return &own;
  }
  return nullptr;
}

std::string getter(QenAttr const& attr) {
  return Qen::concat(cpp(attr.type()), ' ', attr.name().view(), "() const");
}

std::string setter(QenAttr const& attr) {
  return Qen::concat("void ", attr.name().view(), "Is(", cpp(attr.type()), " const&)");
}

Row scalarRow(std::string kind, QenAttr const& attr, std::string const& name) {
  return {std::move(kind), {getter(attr), setter(attr)}, "void on" + capitalised(name) + "()"};
}

Row entityRow(QenType const& owner, Frame::EntityTable const& table, AttributeSchema const& schema,
              QenAttr const& attr) {
  using enum AttributeKind;
  std::string const name(attr.name().view());
  std::string const Name = capitalised(name);
  std::string const member = cpp(attr.type());
  std::string const node = Qen::concat(owner.name().view(), "::Qen", Name);
  Frame::Attribute const* const own = table.attribute(attr.id());
  switch (schema.kind) {
    case key: {
      bool const second = table.parameters.size() > 1 && name == table.parameters[1].name;
      return {second ? "argument" : "key", {getter(attr)}};
    }
    case constant:
      return {"constant", {Qen::concat("static constexpr ", cpp(attr.type()), ' ', name, "()")}};
    case settable: {
      if (own->scalar.text) return scalarRow("text", attr, name);
      Row row = scalarRow(own->counter ? "counter" : "settable", attr, name);
      if (own->counter) {
        row.forms.push_back(
            Qen::concat(cpp(attr.type()), ' ', name, "Inc(", cpp(attr.type()), " amount)"));
      }
      return row;
    }
    case singleChild:
      return {"child",
              {Qen::concat("Qen::Ptr<", member, "> ", name, "() const"),
               Qen::concat("Qen::ValidPtr<", member, "> ", name, "Is()"),
               Qen::concat("Qen::Ptr<", member, "> new", Name, "()"),
               Qen::concat("Qen::Ptr<", member, "> ", name, "Del()")},
              "void on" + Name + "()",
              "none"};
    case entityCollection: {
      std::string const key = cpp(own->key->type());
      std::string arguments;
      for (auto const& [argument, type] : own->memberTable->parameters) {
        arguments +=
            Qen::concat(arguments.empty() ? "" : ", ", cpp(type->type()), " const& ", argument);
      }
      return {"entity collection",
              {Qen::concat("Qen::Ptr<", member, "> ", name, "(", key, " const&) const"),
               Qen::concat("Qen::ValidPtr<", member, "> ", name, "Is(", arguments, ")"),
               Qen::concat("Qen::Ptr<", own->memberNodes ? node : member, "> new", Name, "(",
                           arguments, ")"),
               Qen::concat("Qen::Ptr<", member, "> ", name, "Del(", key, " const&)")},
              Qen::concat("void on", Name, "(", keyArgument(own->key->type()), ")")};
    }
    case valueCollection:
    case memberKeyedValueCollection: {
      bool const selfKeyed = schema.kind == memberKeyedValueCollection;
      std::string const key = cpp(own->key->type());
      std::string const entry =
          selfKeyed ? member + " const&" : Qen::concat(key, " const&, ", member, " const&");
      return {selfKeyed ? "self-keyed value collection" : "value collection",
              {Qen::concat(member, ' ', name, "(", key, " const&) const"),
               Qen::concat("void ", name, "Is(", entry, ")"),
               Qen::concat("Qen::Ptr<", node, "> new", Name, "(", entry, ")"),
               Qen::concat(member, ' ', name, "Del(", key, " const&)")},
              Qen::concat("void on", Name, "(", keyArgument(own->key->type()), ")")};
    }
    case marker: return {"marker"};
    case keyAlias: return {"key alias"};
    default: return {"?"};
  }
}

Row valueRow(Declared const& declared, AttributeSchema const& schema, QenAttr const& attr) {
  std::string const name(attr.name().view());
  switch (schema.kind) {
    case AttributeKind::key:
      if (declared.bareNumber) return {"number", {Qen::concat("constexpr ", getter(attr))}};
      return {"key", {"." + name}};
    case AttributeKind::field: return {"field", {"." + name}};
    case AttributeKind::constant:
      return {"constant", {Qen::concat("static constexpr ", cpp(attr.type()), ' ', name, "()")}};
    default: return {"?"};
  }
}

Row layoutRow(AttributeSchema const& schema, QenAttr const& attr) {
  if (schema.kind == AttributeKind::derivedField) return {"derived field", {getter(attr)}};
  return {"field", {getter(attr), setter(attr)}};
}

/// `pointer` is the schema of the holder's layout pointer.
Row holderRow(Declared const& declared, AttributeSchema const& schema,
              AttributeSchema const& pointer, QenAttr const& attr) {
  using enum AttributeKind;
  std::string const name(attr.name().view());
  std::string const layout = cpp(pointer.type());
  switch (schema.kind) {
    case referenceKey:
      return {"key", {Qen::concat("Qen::Ptr<", cpp(attr.type()), "> const& ", name, "() const")}};
    case layoutPointer:
      return {
          "pointer",
          {Qen::concat(layout, "* ", name, "()"), Qen::concat(layout, " const* ", name, "() const"),
           Qen::concat("void ", name, "Is(", layout, "*)")}};
    case handler: return {"handler", {Qen::concat("void ", name, "()")}};
    case derivedField:
      for (Frame::LayoutField const& field : declared.layoutFields) {
        if (field.nameInHolder && field.nameInHolder == name) {
          return {"field", {Qen::concat(pointer.name, "()->", field.name, "()")}};
        }
      }
      break;
    default: break;
  }
  return {"?"};
}

/// The library's own schema of a type; every type that it lists has one.
Frame::TypeSchema schemaOf(QenType const& type) {
  return static_cast<Frame::TypeObject const&>(type).schema();
}

/// What the table says of each of the type's attributes, but for the identifiers, names and types.
std::vector<Row> rowsOf(QenType const& type) {
  Frame::TypeSchema const schema = schemaOf(type);
  Declared const declared = declaredOf(typeName(&type));
  Handle const instance = declared.sample ? declared.sample : instanceOf(type);
  Frame::EntityTable const* table = nullptr;
  if (schema.kind == Frame::TypeKind::entity) {
    auto* const entity = static_cast<Qen::GenericIfEntity&>(*instance).obj();
    table = &dynamic_cast<Frame::EntityBase&>(*entity).qenTable();
  }
  auto const pointer =
      std::ranges::find(schema.attributes, AttributeKind::layoutPointer, &AttributeSchema::kind);

  auto const rowOf = [&](AttributeSchema const& own, QenAttr const& attr) -> Row {
    switch (schema.kind) {
      case Frame::TypeKind::enumeration:
        return {"enumerator", {Qen::concat(cpp(&type), "::", attr.name().view())}};
      case Frame::TypeKind::value: return valueRow(declared, own, attr);
      case Frame::TypeKind::layout: return layoutRow(own, attr);
      case Frame::TypeKind::holder: return holderRow(declared, own, *pointer, attr);
      case Frame::TypeKind::entity: return entityRow(type, *table, own, attr);
    }
    return {"?"};
  };

  std::vector<Row> rows;
  for (auto const& attr : type.attributeQ()) {
    // What the base type has is the framework's.
    AttributeSchema const* const own = schemaOf(schema, *attr);
    Row row = own ? rowOf(*own, *attr) : Row{"framework"};
    bool const collection = own && attr->settings().keyType;
    if (row.initial.empty() && !collection && schema.kind != Frame::TypeKind::holder) {
      row.initial = read(instance, *attr);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string kindOfType(QenType const& type) {
  switch (schemaOf(type).kind) {
    case Frame::TypeKind::enumeration: return "enumeration";
    case Frame::TypeKind::value: return "value";
    case Frame::TypeKind::layout: return "frame layout";
    case Frame::TypeKind::holder: return "packet holder";
    case Frame::TypeKind::entity: return "entity";
  }
  return "";
}

std::string cell(std::vector<std::string> const& forms) {
  std::string joined;
  for (std::string const& form : forms)
    joined += Qen::concat(joined.empty() ? "`" : "<br>`", form, '`');
  return joined;
}

void describe(std::ostream& out, QenType const& type) {
  out << "\n## " << typeName(&type) << "\n\n" << kindOfType(type);
  if (type.base()) out << ", derived from `" << typeName(type.base()) << '`';
  out << '.';
  auto const& names = type.constructorArgNameQ();
  if (!names.empty()) {
    out << " Constructed from";
    for (std::size_t at = 0; at != names.size(); ++at) {
      out << (at ? ", " : " ") << '`' << names[at].view() << "` ("
          << type.constructorArgTypeQ()[at].view() << ')';
    }
    out << '.';
  }
  out << "\n\n| id | attribute | kind | type | key | C++ | callback | initial |\n"
      << "|---|---|---|---|---|---|---|---|\n";
  std::vector<Row> const rows = rowsOf(type);
  for (std::size_t at = 0; at != rows.size(); ++at) {
    QenAttr const& attr = *type.attributeQ()[at];
    Row const& row = rows[at];
    std::string initial = row.initial;
    for (std::size_t bar = initial.find('|'); bar != std::string::npos;
         bar = initial.find('|', bar + 2))
      initial.replace(bar, 1, "\\|");
    out << "| " << attr.id() << " | `" << attr.name().view() << "` | " << row.kind << " | "
        << typeName(attr.type()) << " | " << typeName(attr.settings().keyType) << " | "
        << cell(row.forms) << " | " << (row.callback.empty() ? "" : "`" + row.callback + "`")
        << " | " << (initial.empty() ? "" : "`" + initial + "`") << " |\n";
  }
}

// The forms that the rows give, checked on one row of each kind, so that the reference says what
// the declarations make.
static_assert(std::is_same_v<decltype(&Dot1xStats::rxStart), U32 (Dot1xStats::*)() const>);
static_assert(std::is_same_v<decltype(&Dot1xStats::rxStartIs), void (Dot1xStats::*)(U32 const&)>);
static_assert(std::is_same_v<decltype(&Dot1xStats::rxStartInc), U32 (Dot1xStats::*)(U32)>);
static_assert(
    std::is_same_v<decltype(&HostTable::hostEntryIs), void (HostTable::*)(HostEntry const&)>);
static_assert(std::is_same_v<decltype(std::declval<Config&>().newSupplicantProfile(Qen::Name())),
                             Qen::Ptr<Config::QenSupplicantProfile>>);
static_assert(std::is_same_v<decltype(std::declval<Status&>().newDot1xIntfStatus({})),
                             Qen::Ptr<Dot1xIntfStatus>>);
static_assert(std::is_same_v<decltype(std::declval<Dot1xIntfStatus&>().newAuthSupplicant({}, {})),
                             Qen::Ptr<Dot1xIntfStatus::QenAuthSupplicant>>);
static_assert(std::is_same_v<decltype(&EapolWrapper::handlePkt), void (Frame::Holder::*)()>);
struct Hears : Status::NotifieeConst, Dot1xIntfStatus::NotifieeConst {
  void onDot1xIntfStatus(Ovrix::IntfId) override {}
  void onSupplicant(Ovrix::EthAddr const&) override {}
};

std::string reference() {
  std::ostringstream out;
  out << preamble;
  for (std::string const& name : typeSection()) describe(out, *QenType::typeNode(name));
  return std::move(out).str();
}

TEST(ModelReference, MatchesTheLibrary) {
  std::string const path = DOT1X_SOURCE_DIR "/docs/model.md";
  std::string const made = reference();
  if (std::getenv("DOT1X_WRITE_MODEL_REFERENCE")) std::ofstream(path) << made;

  std::ifstream file(path);
  std::string const written{std::istreambuf_iterator<char>(file), {}};
  if (written == made) return;
  std::istringstream writtenLines(written), madeLines(made);
  std::string was, is;
  int line = 0;
  while (std::getline(writtenLines, was) && std::getline(madeLines, is) && was == is) ++line;
  ADD_FAILURE() << path << " differs from the library at line " << line + 1
                << ":\n  file:    " << was << "\n  library: " << is
                << "\nRewrite it with DOT1X_WRITE_MODEL_REFERENCE=1.";
}

}  // namespace
}  // namespace Dot1x::Test
