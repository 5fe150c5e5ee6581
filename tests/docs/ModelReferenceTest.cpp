// docs/model.md is the library's account of itself: every type that it lists in its .qen.type
// section, with what its type object says of each attribute and what a new instance holds. This
// test fails when the file differs from the library, and rewrites it when
// DOT1X_WRITE_MODEL_REFERENCE is set.

#include <support/TypeSection.h>

#include <Dot1x/Dot1x.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Dot1x::Test {
namespace {

using Handle = Qen::Ptr<Qen::GenericIf>;
using Qen::QenAttr;
using Qen::QenType;

constexpr char const* preamble = R"(# The model

Made by the library from its own type objects; do not edit. After changing a declaration, run the
test `ModelReference.MatchesTheLibrary` with `DOT1X_WRITE_MODEL_REFERENCE=1` to rewrite it.

Types are listed in the order of their declaration, which is the order of their model files
(`Dot1xEapKey`, `Supplicant`, `Dot1x`). Identifiers of an entity's own attributes count from 258
in the order of its declaration; those of packet holders and frame layouts from 130, those of
value types from 2; an enumerator's identifier is its value.

## How operations are named

For an attribute `name`:

| kind | operations | reactor callback |
|---|---|---|
| settable | `name()`, `nameIs(value)` | `onName()` |
| counter | as settable, and `nameInc(amount)`, which wraps | `onName()` |
| constant | `static constexpr name()` | |
| key | `name()`; set by the constructor | |
| entity collection | `name(key)`, `nameIs(key)` finds or creates, `newName(key)`, `nameDel(key)`, `nameDelAll()`, `nameRange()`, `nameNotify(key)` | `onName(key)` |
| value collection | `name(key)`, `nameIs(key, value)`, `newName(key, value)`, `nameDel(key)`, `nameDelAll()`, `nameRange()`, `nameNotify(key)` | `onName(key)` |
| child | `name()`, `nameIs()` finds or creates, `newName()`, `nameDel()` | `onName()` |

A factory is the type's name with a lower-case first letter and `Factory`: `statusFactory(name)`.
An enumeration `E` has `stringValue`, `valueToStrep`, `sequenceToValue`, `EInstance(number)` and
`operator<<`.
)";

/// The kind of an attribute, from the flags that the library records for it.
std::string kindOf(QenType const& owner, QenAttr const& attr) {
  if (owner.isEnumType()) return attr.name().view() == "value" ? "value" : "enumerator";
  if (attr.settings().keyType) {
    return attr.type()->isEntity() ? "entity collection" : "value collection";
  }
  switch (attr.flags().first) {
    case 0x00220143: return attr.type()->isEntity() ? "child" : "settable";
    case 0x08220143: return "child";
    case 0x00220001: return "constant";
    case 0x00220109:
    case 0x08220109: return "key";
    case 0x00220107:
    case 0x00220103: return "field";
    case 0x00220007: return "derived field";
    case 0x18020101: return "pointer";
    case 0x00200001: return "key alias";
    default: return "framework";
  }
}

std::string typeName(QenType const* type) {
  if (!type) return "";
  return std::string(type->qualifiedName().empty() ? type->name().view()
                                                   : type->qualifiedName().view());
}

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

std::string initialValue(Handle const& instance, QenAttr const& attr, std::string const& kind) {
  if (!instance || kind.find("collection") != std::string::npos) return "";
  if (kind == "child") return "none";
  try {
    Handle const value =
        instance->attributeOp({attr.id(), Qen::GenericIf::AttributeOp::read}, nullptr, nullptr);
    return value ? std::string(value->strRep().view()) : "";
  } catch (Qen::Exception const&) {
    return "";
  }
}

std::string kindOfType(QenType const& type) {
  if (type.isEnumType()) return "enumeration";
  if (type.isEntity()) return "entity";
  if (type.isValue()) return "value";
  return "object";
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
  out << "\n\n| id | attribute | kind | type | key | initial |\n|---|---|---|---|---|---|\n";
  Handle const instance = instanceOf(type);
  for (auto const& attr : type.attributeQ()) {
    std::string const kind = kindOf(type, *attr);
    std::string initial = initialValue(instance, *attr, kind);
    for (std::size_t at = initial.find('|'); at != std::string::npos;
         at = initial.find('|', at + 2))
      initial.replace(at, 1, "\\|");
    out << "| " << attr->id() << " | `" << attr->name().view() << "` | " << kind << " | "
        << typeName(attr->type()) << " | " << typeName(attr->settings().keyType) << " | "
        << (initial.empty() ? "" : "`" + initial + "`") << " |\n";
  }
}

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
  EXPECT_TRUE(written == made) << path << " differs from the library: rewrite it with "
                               << "DOT1X_WRITE_MODEL_REFERENCE=1";
}

}  // namespace
}  // namespace Dot1x::Test
