// The default limit values that joint descriptors start from: one record per process,
// made by the "Interface" module at start-up and published in g_JointDefaults. Reset
// (the module's Initialize) writes the defaults and copies them into the current
// block, which is what the joint descriptors read.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/service.h"

namespace Motion {

class JointDefaults final : public Service {
 public:
  struct Values {
    f32 lowerLimit;  // the first joint-descriptor kind's default lower limit
    f32 upperLimit;  // its default upper limit
    f32 maximumA;    // a default maximum of the first kind
    f32 maximumB;    // a default maximum of the second kind
  };

  void Initialize() override { Reset(); }
  virtual void Reset();

  Values defaults{};
  Values current{};
};

// The published record (null outside the running state).
JointDefaults* GetJointDefaults();

}  // namespace Motion
