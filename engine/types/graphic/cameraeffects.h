// The camera effects' operations (orient-to, rumble, shake; the classes are declared with the
// world, engine/world/cameraorienteffect.h) and their factory, which engine creation installs
// as the world's seam. Main thread.
#pragma once

#include "engine/world/cameraorienteffect.h"

// The effect of the kind (1 orient-to, 2 rumble, 3 shake) from the engine allocator, with its
// parameter defaults; null for any other kind or when memory runs out. Delete it with delete.
CameraOrientEffect* CreateCameraOrientEffect(u32 kind);

// Runs the effect on the camera object, elapsed seconds into a span of duration seconds, as a
// camera key of a player that has just started (no remainder) would. Nothing without an
// effect or a camera. The camera script functions reach it through the world's seam.
void RunCameraOrientEffect(CameraOrientEffect* effect, GameObject* camera, f32 elapsed, f32 duration);
