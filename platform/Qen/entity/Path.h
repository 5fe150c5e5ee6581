#pragma once

// The text form of a reference to an entity is its full name, quoted: '/agent/status'. It is
// resolved by walking down from a live directory, so it can only ever give a live object.

#include <Qen/entity/Entity.h>
#include <Qen/text/Text.h>

namespace Qen {

/// Appends one step of a path, with a backslash before each slash and backslash in it.
void appendPathStep(std::string& path, String8 const& step);

/// The text form of a reference; that of null is ''.
QEN_EXPORT String8 referenceToStrep(Entity const* entity);

/// Null if the path leads to nothing.
QEN_EXPORT Ptr<PtrInterface> sequenceToValueOfPtr(TextIterator& it, TextIterator const& end);

/// Raises the type error for a reference to an object that is not of the type wanted.
[[noreturn]] QEN_EXPORT void cannotConvert(PtrInterface const& object, QenType const& wanted);

template <class T>
Ptr<T> sequenceToValue(TextIterator& it, TextIterator const& end, Ptr<T>*) {
  Ptr<PtrInterface> const object = sequenceToValueOfPtr(it, end);
  Ptr<T> typed = ptrCast<T>(object);
  if (object && !typed) cannotConvert(*object, *T::_fwkType());
  return typed;
}

}  // namespace Qen
