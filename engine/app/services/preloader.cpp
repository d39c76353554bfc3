/*
 * Registers loa::Implementation with the class records and creates it in given memory or a new
 * allocation.
 */
#include "engine/app/services/preloader.h"

#include <new>

namespace loa {

com::ClassRecord Implementation::s_ClassRecord = {"loa::Implementation", &Implementation::Create,
                                                  sizeof(Implementation), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_Link(Implementation::s_ClassRecord);
}  // namespace

com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new Implementation();
}

Implementation::~Implementation() {
  // An instance published in the meantime stays in place.
  if (GetInterface() == this) SetInterface(nullptr);
}

}  // namespace loa
