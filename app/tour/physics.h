// What the physics tour shares: the sample ground mesh (the navigation tour's character walks
// on the navigation meshes over it) and the fixed step.
#pragma once

namespace Motion {
class TriangleMesh;
}

namespace tour {

// The ground mesh loaded in the frame the load ended (null before, or when it failed).
Motion::TriangleMesh* GroundMesh();
// The physics worlds' fixed step, 1/60 s.
float FixedPhysicsStep();

}  // namespace tour
