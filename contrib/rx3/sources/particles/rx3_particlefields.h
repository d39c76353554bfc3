// Particle force fields and colliders: the record the renderer keeps in its table (list 0),
// the force a field exerts at a point, and the crossing of a particle's step with an
// oriented box collider. The simulation queries the table twice per particle step (force
// fields, then colliders) through RX3_Renderer::QueryParticleFields.
// Threads: the helpers are pure; the table is changed between frames (main thread, or
// under the renderer lock) and read by the particle update without a lock.
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

// One force field or collider. Force fields: kind 0 spherical, 1 axial (along the axis,
// half length each side of the centre). Colliders: kind 0 sphere (centre, radius), 1
// capsule (centre, unit axis, half length, radius), 2 quad (corners 0 to 3), 3 oriented box
// (half-axis i = corner i - centre, for i = 0 to 2).
struct RX3_ParticleField {
  static constexpr u8 kFlagForceField = 0x01;  // clear: a collider

  u32 kind = 0;
  f32 radius = 0.0f;
  f32 halfLength = 0.0f;
  u32 mask = 0;  // selection mask, compared with a modifier's include and exclude masks
  mth::Vector3 axis{0.0f, 0.0f, 1.0f};
  mth::Vector3 centre{0.0f, 0.0f, 0.0f};
  mth::Vector3 corners[4] = {};
  u8 flags = 0;
  u32 mode = 0;  // force fields: 0 towards the centre or axis, 1 along the axis
  f32 strength = 0.0f;
};
using RX3_ParticleCollider = RX3_ParticleField;

// The force of a field at a point; zero outside the field and for other kinds or modes.
void EvaluateForceField(mth::Vector3& out, const RX3_ParticleField& field, const mth::Vector3& point);

// 1 when the step from start to start + delta crosses the box's surface in the sense the
// mode tests (1: entering or leaving, 2: leaving only), else 0. With 1, point is the crossing
// moved 0.001 off the surface along normal, the crossed face's unit outward normal.
u32 IntersectSegmentOrientedBox(const RX3_ParticleField& box, const mth::Vector3& start, const mth::Vector3& delta,
                                mth::Vector3& point, mth::Vector3& normal, u32 mode);

// The cast of a particle's step against a collider of kind 3 (the oriented box).
inline bool RX3_ParticleRayCast(const RX3_ParticleCollider& collider, const mth::Vector3& start,
                                const mth::Vector3& segment, mth::Vector3& hit, mth::Vector3& normal, u32 mode) {
  return IntersectSegmentOrientedBox(collider, start, segment, hit, normal, mode) != 0;
}
