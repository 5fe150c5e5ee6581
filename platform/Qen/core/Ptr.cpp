#include <Qen/core/Ptr.h>

#include <Qen/core/Exception.h>

namespace Qen {

bool VFPtrInterface::enableThreadSafePointers = false;

void PtrInterface::handleZeroRef() const noexcept {
  countAdd(word_, pinnedBit);
  try {
    const_cast<PtrInterface*>(this)->zeroReferencesIs(true);
  } catch (...) {
    // The last reference goes in a destructor, which has nobody to tell.
  }
  if (references() == 0) {
    delete this;
  } else {
    bitIs(pinnedBit, false);
  }
}

void PtrInterface::handleTaken() const noexcept {
  bitIs(toldWhenTakenBit, false);
  try {
    const_cast<PtrInterface*>(this)->zeroReferencesIs(false);
  } catch (...) {
    // A reference is taken in a constructor or an assignment, which may not fail.
  }
}

void throwNullValidPtr() { throwRangeException("null ValidPtr"); }

}  // namespace Qen
