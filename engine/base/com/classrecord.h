// One static record per service implementation class. Name, factory and size are
// fixed data; the singleton and interface-name words are written when the class's
// object is registered as a service and cleared when it is released.
#pragma once

#include "keel/core/types.h"

namespace com {

class Interface;

struct ClassRecord {
  // Constructs the object in the given memory, or takes memory of its own when
  // given null. Answers null when no memory could be had.
  using Factory = Interface* (*)(void* memory);

  const char* className;
  Factory factory;
  u32 objectSize;
  Interface* singleton;
  const char* interfaceName;
  ClassRecord* next;

  void Register(Interface* object, const char* name) {
    singleton = object;
    interfaceName = name;
  }
  void Unregister() {
    singleton = nullptr;
    interfaceName = nullptr;
  }
};

}  // namespace com
