/*
 * Holds what handles do unless a derived class overrides it, which is mostly to refuse, and the
 * functions that raise each kind of error with its wording. An attribute operation falls through
 * to the refusal here when nothing more specific took it. The iterator methods work on any
 * collection, since they only move between the states that its own `State` class supplies.
 */
#include <Qen/generic/GenericIf.h>

namespace Qen {

AttributeId GenericIf::attributeId(String8 const& name) const {
  QenAttr const* const attr = type()->attr(name);
  if (!attr) throwUnknownAttrException(concat(type()->name(), "::", quoted(name.view())));
  return attr->id();
}

// The order of the checks decides the error: constant handle first, then unknown attribute, then
// unsupported operation. Every number from 128 up counts as modifying, so a constant handle
// answers even 200 with the constant error.
Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const& op, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  checkAllowed(op);
  QenAttr const* const attr = type()->attrById(op.attributeId);
  if (!attr) throwUnknownAttrException(type()->name().view());
  throwOpNotSupportedException(attr->name().view(), op.operation);
}

String8 GenericIf::strRep() const { return concat("<", type()->qualifiedName(), ">"); }

// Never returns: the attribute is looked up only to choose between the two errors.
GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId id) const {
  QenAttr const* const attr = type()->attrById(id);
  if (!attr) throwUnknownAttrException(type()->name().view());
  throw OpNotSupportedException(concat(attr->name(), " is no collection"));
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(
    AttributeId id, Ptr<GenericIf const> const&) const {
  // The qualified name bypasses virtual dispatch, so a class that overrides only the unkeyed
  // iterator still refuses a key instead of starting at the first entry.
  return GenericIf::attributeIteratorConst(id);
}

bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  return it.state_ != nullptr;
}

Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const& it) const {
  return it.state_ ? it.state_->object() : nullptr;
}

Ptr<GenericIf> GenericIf::attributeIterator_iterKey(AttributeIteratorConst const& it) const {
  return it.state_ ? it.state_->key() : nullptr;
}

Ptr<GenericIf> GenericIf::attributeIterator_iterInc(AttributeIteratorConst const& it) const {
  // Replaces the pointer rather than changing the state, which is constant and may be shared, so a
  // clone keeps its own place. This works on a constant iterator because `state_` is mutable.
  if (it.state_) it.state_ = it.state_->next();
  return nullptr;
}

GenericIf::AttributeIteratorConst GenericIf::attributeIterator_iterClone(
    AttributeIteratorConst const& it) const {
  return it;
}

Ptr<GenericIf> GenericIf::attributeIterator_iterDel(AttributeIteratorConst const& it) const {
  // Null is also the end of a walk, so the iterator can still be asked afterwards and gives null
  // for member and key.
  it.state_ = nullptr;
  return nullptr;
}

void GenericIf::throwTypeException(std::string_view name) {
  throw TypeException(concat("type error: ", quoted(name)));
}

void GenericIf::throwConstException(std::string_view text) {
  throw ConstException(std::string(text));
}

void GenericIf::throwBadIndexAttrException(std::string_view name) {
  throw BadIndexException(concat("bad index: ", quoted(name)));
}

namespace {

// What a caller asked of the attribute, in its own words; empty for a number that names nothing.
std::string_view refusedAs(std::int32_t operation) {
  using Op = GenericIf::AttributeOp;
  switch (operation) {
    case Op::read: return "cannot read ";
    case Op::size: return "cannot count the entries of ";
    case Op::version: return "cannot give the change count of ";
    case Op::contains: return "cannot look up a key in ";
    case Op::equals: return "cannot compare ";
    case Op::write: return "cannot write ";
    case Op::erase: return "cannot erase from ";
    // An empty text tells `throwOpNotSupportedException` to fall back on the bare number.
    default: return {};
  }
}

}  // namespace

void GenericIf::throwOpNotSupportedException(std::string_view name, std::int32_t operation) {
  std::string const number = std::to_string(operation);
  std::string_view const refused = refusedAs(operation);
  // Operation 129 reads "cannot erase from", the quoted name and "(operation 129)"; operation 5,
  // which has no words, reads "no operation 5 on" and the name.
  throw OpNotSupportedException(refused.empty()
                                    ? concat("no operation ", number, " on ", quoted(name))
                                    : concat(refused, quoted(name), " (operation ", number, ")"));
}

void GenericIf::throwUnknownAttrException(std::string_view name) {
  throw UnknownAttrException(concat("unknown attribute: ", quoted(name)));
}

void GenericIf::throwUnknownArgException(std::string_view name) {
  throw UnknownArgException(concat("unknown argument: ", quoted(name)));
}

void GenericIf::throwOnNothing() const { throwTypeException(type()->name().view()); }

// Only a missing handle raises `name`; a wrong type raises the error of `voidPtrIs`. A null
// address is passed on to the caller, where `as` would raise an error.
void* GenericIf::required(GenericIf const* handle, QenType const* type, std::string_view name) {
  if (!handle) throwTypeException(name);
  return handle->voidPtrIs(type);
}

}  // namespace Qen
