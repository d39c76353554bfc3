// What the engine shell and the world reach of the event, logic and path-network types:
// the rotation-angle factor that event tracks set and that script angles and object
// rotations apply, and the forced frame time the option parser sets. Main thread only.
#pragma once

#include "keel/core/types.h"

// A flag and a factor: angles are multiplied by the factor while the flag is set, by 1
// otherwise.
class RotationAngleFactor {
 public:
  static void Set(bool active, f32 factor);
  static void SetActive(bool active);
  static bool IsActive();
  // The factor in force: the set factor while active, else 1.
  static f32 Get();
  static f32 Apply(f32 angle) { return angle * Get(); }
};

namespace logic {

// The option that fixes the frame time ("forcedtframes", in seconds; 0 none). Engine
// creation installs the option's variable; the logic types read it through here, so they
// see the option's current value.
void SetForcedFrameTimeOption(const f32* option);
f32 ForcedFrameTime();

}  // namespace logic
