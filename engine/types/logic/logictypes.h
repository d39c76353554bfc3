// What the engine shell and the world reach of the event, logic and path-network types:
// the rotation-angle factor that event tracks set and that script angles and object
// rotations apply, the forced frame time the option parser sets, and the logic-graph
// node factory. Main thread only.
#pragma once

#include "keel/core/types.h"

class StreamReader;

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

// A logic-graph node: it reads itself through a reader (operation 13; false when its data
// are bad or cut short) and answers its name (operation 5; may be null).
class GraphNode {
 public:
  virtual ~GraphNode() = default;
  virtual const char* GetName() const = 0;
  virtual bool Read(StreamReader* reader, void* context) = 0;
};

// The node of that kind and subkind, or null for a kind no logic type provides.
GraphNode* CreateGraphNode(u8 kind, u8 subkind);

}  // namespace logic
