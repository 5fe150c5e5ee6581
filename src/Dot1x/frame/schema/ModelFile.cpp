#include <Dot1x/frame/schema/ModelFile.h>

#include <Dot1x/frame/schema/TypeObject.h>
#include <Qen/type/IntrospectionReactor.h>

#include <algorithm>

namespace Dot1x::Frame {
namespace {

using Qen::IntrospectionReactor;
using Qen::QenAttr;

constexpr char const* nameSpace = "Dot1x";

/// How an attribute of one kind is recorded.
struct Recording {
  QenAttr::AttrFlags flags;
  U32 introspectionFlags = 0;
  /// Not zero for the kinds that are recorded step by step, as collections.
  U32 collectionFlags = 0;
};

constexpr Recording recordingOf(AttributeKind kind) {
  using enum AttributeKind;
  switch (kind) {
    case settable: return {{0x00220143, 0x01000400}, 2};
    case constant: return {{0x00220001, 0x40000410}, 0};
    case key: return {{0x00220109, 0x40000400}, 2};
    case referenceKey: return {{0x08220109, 0x40000400}, 2};
    case field: return {{0x00220107, 0x00000400}, 2};
    case layoutField: return {{0x00220103, 0x00000400}, 2};
    case derivedField: return {{0x00220007, 0x00000400}, 0};
    case layoutPointer: return {{0x18020101, 0x00000400}, 2};
    case handler: return {{0x00020000, 0x00000400}, 8};
    case valueCollection: return {{0x01a20143, 0x01000400}, 2};
    case memberKeyedValueCollection: return {{0x01a20143, 0x01000400}, 0, 0x22};
    case entityCollection: return {{0x09a20143, 0x11000400}, 0, 0x22};
    case singleChild: return {{0x08220143, 0x11000400}, 0, 0x2};
    case marker: return {{0x00022001, 0x00000400}, 8};
    case keyAlias: return {{0x00200001, 0x00000400}, 0};
    case enumerator: return {{0x00020001, 0x40200400}, 0};
  }
  return {};
}

TypeObject& objectOf(ModelFile::Type const& type) {
  return *static_cast<TypeObject*>(type.object());
}

void recordArguments(Qen::ConstructorArgs& target, std::vector<ArgumentSchema> const& arguments) {
  for (ArgumentSchema const& argument : arguments) {
    target.constructorArgNameQEnq(argument.name);
    target.constructorArgTypeQEnq(argument.typeName);
  }
}

void enqueue(IntrospectionReactor& reactor, TypeObject& owner, Qen::Ptr<QenAttr> const& attr) {
  owner.attributeQEnq(attr);
  reactor.handleAttr(attr);
  reactor.handleAttrContextExit();
}

void recordAttribute(IntrospectionReactor& reactor, TypeObject& owner,
                     AttributeSchema const& schema) {
  Recording const recording = recordingOf(schema.kind);
  Qen::QenType* const keyType = schema.keyType ? schema.keyType() : nullptr;
  if (recording.collectionFlags == 0) {
    Qen::Ptr<QenAttr> const attr =
        reactor.defNoninstantiatingAttr(&owner, schema.name, schema.type(), keyType,
                                        recording.flags, recording.introspectionFlags, schema.id);
    if (schema.counter) {
      QenAttr::Settings settings = attr->settings();
      settings.counter = true;
      attr->settingsIs(std::move(settings));
    }
    return;
  }

  Qen::Ptr<QenAttr> const attr =
      owner.attrTable().attrIs(schema.name, schema.type(), recording.flags, schema.id);
  attr->settingsIs({.keyType = keyType,
                    .keyName = schema.keyName ? schema.keyName : "",
                    .keyAttr = schema.keyName ? owner.attr(schema.keyName) : nullptr,
                    .collectionFlags = recording.collectionFlags});
  recordArguments(*attr, schema.memberArguments);
  enqueue(reactor, owner, attr);
}

void recordType(IntrospectionReactor& reactor, TypeObject& type) {
  TypeSchema const schema = type.schema();
  bool const isEnumeration = schema.kind == TypeKind::enumeration;

  reactor.handleType(&type, type.base());
  type.sizeIs(schema.size);
  type.isValueIs(isEnumeration || schema.kind == TypeKind::value);
  type.isEnumTypeIs(isEnumeration);
  type.isEntityIs(schema.kind == TypeKind::entity);
  type.hasGenericIfSupportIs(true);
  recordArguments(type, schema.arguments);

  if (type.base()) {
    for (auto const& attr : type.base()->attributeQ()) enqueue(reactor, type, attr->copyFor(type));
  }
  for (auto const& attribute : schema.attributes) recordAttribute(reactor, type, attribute);
  if (isEnumeration) type.valAttrIs(type.attr("value"));
  reactor.handleScopeExit();
}

}  // namespace

void ModelFile::registerSchema() {
  if (registered_) return;
  Qen::Ptr<IntrospectionReactor> const reactor = IntrospectionReactor::global();
  if (!reactor->ready()) return;
  registered_ = true;

  std::vector<Type> byName(types_.begin(), types_.end());
  std::ranges::sort(byName, {}, [](Type const& type) { return std::string_view(type.name); });
  for (Type const& type : byName) type.object();

  reactor->handleNameSpace(nameSpace);
  for (Type const& type : types_) recordType(*reactor, objectOf(type));
  reactor->handleScopeExit();
}

void ModelFile::initialise() {
  for (Type const& type : types_) {
    Qen::QenType::typeNodeIs(type.object(), Qen::concat(nameSpace, "::", type.name));
    objectOf(type).keepDescriptions();
  }
  registerSchema();
}

}  // namespace Dot1x::Frame
