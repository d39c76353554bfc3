// The physics section's lines of the sample physics scene.
#pragma once

class PhysicsModule;

namespace tour {

void ReportPhysicsScene(PhysicsModule* physics);

}  // namespace tour
