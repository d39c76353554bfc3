/*
 * Defines the service's class record and its factory. Create builds the object in the caller's
 * memory, which must hold sizeof(UtilsImplementation) bytes, or on the heap when given null.
 */
#include "engine/app/services/blackboardutils.h"

#include <new>

namespace blackboard {

com::ClassRecord UtilsImplementation::s_ClassRecord = {"blackboard::UtilsImplementation", &UtilsImplementation::Create,
                                                       sizeof(UtilsImplementation), nullptr, nullptr, nullptr};

com::Interface* UtilsImplementation::Create(void* memory) {
  return memory ? new (memory) UtilsImplementation() : new UtilsImplementation();
}

}  // namespace blackboard
