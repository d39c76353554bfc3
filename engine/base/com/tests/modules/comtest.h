// What the test module libraries share with the module-list tests.
#pragma once

#include "engine/base/modules/modulelist.h"

namespace comtest {

// Written by a module's main object: the argument of its load and unload calls.
struct Events {
  int loads = 0;
  int unloads = 0;
};

}  // namespace comtest
