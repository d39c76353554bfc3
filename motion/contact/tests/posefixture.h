#pragma once

// Poses and points for the contact tests: a point with w 0, a rotation about an axis
// followed by a translation, a pure translation, and a local point placed by a pose.

#include "motion/runtime/math.h"

namespace contact_poses {

inline Motion::Vector4 V(f32 x, f32 y, f32 z) { return Motion::Vector4{x, y, z, 0.0f}; }

// A rotation of angle radians about axis (normalised here), then a translation to at.
inline Motion::Transform Pose(Motion::Vector4 axis, f32 angle, Motion::Vector4 at) {
  Motion::Transform t;
  axis.Normalize3();
  t.rotation.SetFromAxisAngle(axis, angle);
  for (u32 i = 0; i < 3; ++i) t.rotation.Row(i).w = 0.0f;
  t.translation = at;
  return t;
}

inline Motion::Transform At(f32 x, f32 y, f32 z) { return Pose(V(1, 0, 0), 0.0f, V(x, y, z)); }

inline Motion::Vector4 World(const Motion::Transform& t, Motion::Vector4 p) {
  p.TransformPoint(t);
  p.w = 0.0f;
  return p;
}

}  // namespace contact_poses
