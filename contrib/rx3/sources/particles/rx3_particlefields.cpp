/*
 * Computes the force a field puts on a particle, tests a particle's step against an oriented box,
 * and keeps the renderer's table of fields. Force fields and colliders share one record type, told
 * apart by a flag bit, and the table stores pointers to records that others own.
 * QueryParticleFields picks the matching pointers, and SampleForceField hands a force field on to
 * EvaluateForceField. The box test works from its record alone, without the table.
 */
#include "contrib/rx3/sources/particles/rx3_particlefields.h"

#include <cmath>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/vector.h"

namespace {

constexpr f32 kFieldLargest = 3.402822e38f;
constexpr f32 kFieldOffset = 0.001f;

// The direction normalised and scaled, or zero when every component is within 0.001 of 0.
mth::Vector3 FieldPull(const mth::Vector3& direction, f32 scale) {
  // At a field's centre the falloff is 1 but there is no direction to pull in.
  if (mth::IsNearZero(direction, kFieldOffset)) return {0.0f, 0.0f, 0.0f};
  return mth::Normalize(direction) * scale;
}

// Whether the point lies strictly inside the box: its offset's projection on every half-axis
// is shorter than that half-axis.
bool FieldInsideBox(const RX3_ParticleField& box, const mth::Vector3& point) {
  const mth::Vector3 d = point - box.centre;
  for (u32 i = 0; i < 3; ++i) {
    const mth::Vector3 h = box.corners[i] - box.centre;
    mth::Vector3 projected;
    mth::VectorProjectOnAxis(projected, d, h);
    // A half-axis of zero length always fails here, so a flat box contains no point. The negated
    // form also counts a NaN as outside.
    if (!(mth::LengthSquared(projected) < mth::LengthSquared(h))) return false;
  }
  return true;
}

// Two triangles a face, as corner numbers (corner k: bit 2, 1, 0 set negates half-axis 0, 1, 2).
constexpr u8 kFieldBoxTriangles[12][3] = {{4, 0, 2}, {4, 2, 6}, {5, 1, 3}, {5, 3, 7}, {3, 2, 0}, {3, 0, 1},
                                          {7, 6, 2}, {7, 2, 3}, {5, 4, 6}, {5, 6, 7}, {1, 0, 4}, {1, 4, 5}};

}  // namespace

void EvaluateForceField(mth::Vector3& out, const RX3_ParticleField& field, const mth::Vector3& point) {
  out = {0.0f, 0.0f, 0.0f};
  const f32 radiusSquared = field.radius * field.radius;
  // A field without extent exerts nothing (the falloff would divide by zero).
  if (!(radiusSquared > 0.0f)) return;
  if (field.kind == 0) {
    const f32 d2 = mth::LengthSquared(point - field.centre);
    if (d2 >= radiusSquared) return;
    // Falls with the squared distance: 1 at the centre, 0.75 at half the radius. A negative
    // strength turns the pull into a push.
    const f32 falloff = 1.0f - d2 / radiusSquared;
    if (field.mode == 0)
      out = FieldPull(field.centre - point, field.strength * falloff);
    else if (field.mode == 1)
      out = field.axis * (field.strength * falloff);
  } else if (field.kind == 1) {
    const f32 s = mth::Dot(field.axis, point - field.centre);
    // s is a distance only if the axis has unit length. Points past the negative end are rejected
    // by the r2 check instead.
    if (s > field.halfLength + field.radius) return;
    mth::Vector3 nearest;
    // Clamps to the segment: with half length 2 and s = 3 the nearest point is the end at 2, so a
    // point on the axis has r2 = 1.
    if (std::fabs(s) <= field.halfLength)
      nearest = field.centre + field.axis * s;
    else
      nearest = field.centre + field.axis * (s > 0.0f ? field.halfLength : -field.halfLength);
    const mth::Vector3 r = point - nearest;
    const f32 r2 = mth::LengthSquared(r);
    if (r2 > radiusSquared) return;
    const f32 falloff = 1.0f - r2 / radiusSquared;
    if (field.mode == 0)
      out = FieldPull(r * -1.0f, field.strength * falloff);
    else if (field.mode == 1)
      out = field.axis * (field.strength * falloff);
  }
}

u32 IntersectSegmentOrientedBox(const RX3_ParticleField& box, const mth::Vector3& start, const mth::Vector3& delta,
                                mth::Vector3& point, mth::Vector3& normal, u32 mode) {
  const bool startInside = FieldInsideBox(box, start);
  const bool endInside = FieldInsideBox(box, start + delta);
  // A hit needs a change of side, so a step that both enters and leaves the box gives 0.
  if (startInside == endInside) return 0;
  if (endInside && mode == 2) return 0;
  mth::Vector3 half[3];
  for (u32 i = 0; i < 3; ++i) half[i] = box.corners[i] - box.centre;
  mth::Vector3 corners[8];
  // For example k = 5 (binary 101) is centre - half[0] + half[1] - half[2].
  for (u32 k = 0; k < 8; ++k)
    corners[k] = box.centre + half[0] * ((k & 4) ? -1.0f : 1.0f) + half[1] * ((k & 2) ? -1.0f : 1.0f) +
                 half[2] * ((k & 1) ? -1.0f : 1.0f);
  f32 best = kFieldLargest;
  // Drops hits almost at the step's end. A step whose squared length is 0.001 or less gets no hit,
  // as d2 cannot be below 0.
  const f32 limit = mth::LengthSquared(delta) - kFieldOffset;
  s32 hitTriangle = -1;
  mth::Vector3 hit{0.0f, 0.0f, 0.0f};
  for (u32 t = 0; t < 12; ++t) {
    const mth::Vector3& a = corners[kFieldBoxTriangles[t][0]];
    const mth::Vector3& b = corners[kFieldBoxTriangles[t][1]];
    const mth::Vector3& c = corners[kFieldBoxTriangles[t][2]];
    f32 along = 0.0f;
    mth::Vector3 at;
    if (!mth::IntersectSegmentTriangle(start, delta, a, b, c, &along, &at)) continue;
    const f32 d2 = mth::LengthSquared(at - start);
    if (d2 < best && d2 < limit) {
      best = d2;
      hit = at;
      hitTriangle = static_cast<s32>(t);
    }
  }
  // point and normal are still unwritten here, so a caller may read them only after a 1.
  if (hitTriangle < 0) return 0;
  const u8* tri = kFieldBoxTriangles[hitTriangle];
  normal = mth::Normalize(mth::Cross(mth::Normalize(corners[tri[0]] - corners[tri[1]]),
                                     mth::Normalize(corners[tri[2]] - corners[tri[1]])));
  // The corner order of the -half-axis-2 face winds inwards: every normal is turned to face
  // away from the centre, so that the reported point lies outside the crossed face.
  if (mth::Dot(normal, hit - box.centre) < 0.0f) normal = normal * -1.0f;
  point = hit + normal * kFieldOffset;
  return 1;
}

// ---- the renderer's table ----

bool RX3_Renderer::AddParticleField(RX3_ParticleField* field) {
  // The table keeps the pointer itself, so the record must outlive its entry.
  if (!field || m_ParticleFieldCount >= kMaxParticleFields) return false;
  // With duplicates refused, RemoveParticleField can stop at its first match.
  for (u32 i = 0; i < m_ParticleFieldCount; ++i)
    if (m_ParticleFields[i] == field) return false;
  m_ParticleFields[m_ParticleFieldCount++] = field;
  return true;
}

void RX3_Renderer::RemoveParticleField(const RX3_ParticleField* field) {
  for (u32 i = 0; i < m_ParticleFieldCount; ++i) {
    if (m_ParticleFields[i] != field) continue;
    // Keeps the table order of the others.
    for (u32 k = i + 1; k < m_ParticleFieldCount; ++k) m_ParticleFields[k - 1] = m_ParticleFields[k];
    m_ParticleFields[--m_ParticleFieldCount] = nullptr;
    return;
  }
}

u32 RX3_Renderer::QueryParticleFields(RX3_ParticleField** out, u32 list, u32 includeMask, u32 excludeMask,
                                      const RX3_ParticleSystem*, const void*, const void*,
                                      u32 wantForceFields) const {
  // out must have room for kMaxParticleFields pointers, as its size is not passed.
  if (list != 0 || !out) return 0;
  u32 count = 0;
  for (u32 i = 0; i < m_ParticleFieldCount && count < kMaxParticleFields; ++i) {
    RX3_ParticleField* field = m_ParticleFields[i];
    // Needs one include bit and no exclude bit: mask 6 passes include 2, but not when exclude is
    // 4. A mask of 0 is never selected.
    if (!(field->mask & includeMask) || (field->mask & excludeMask)) continue;
    const bool force = (field->flags & RX3_ParticleField::kFlagForceField) != 0;
    if (force != (wantForceFields != 0)) continue;
    out[count++] = field;
  }
  return count;
}

void RX3_Renderer::SampleForceField(mth::Vector3& out, const RX3_ParticleField& field, const mth::Vector3& position) {
  EvaluateForceField(out, field, position);
}
