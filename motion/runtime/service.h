// The interface of every object a module creates and owns (the worker pool, the
// scratch pool, the block-pool set, the observer, the GPU program registry, the joint
// defaults, the cast manager, the solver object registry): the module calls Initialize right
// after construction and destroys the service through its deleting destructor.
#pragma once

#include "motion/runtime/allocator.h"

namespace Motion {

class Service : public LibraryObject {
 public:
  virtual ~Service() = default;
  virtual void Initialize() {}
};

}  // namespace Motion
