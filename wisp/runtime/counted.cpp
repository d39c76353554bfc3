#include "wisp/runtime/counted.h"

#include <new>

namespace Wisp {

void CountedObject::DestroyAndFree() {
  this->~CountedObject();
  Heap::Free(this);
}

LivenessToken* LivenessToken::Create(void* target) { return NewCounted<LivenessToken>(target); }

}  // namespace Wisp
