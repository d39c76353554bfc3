/*
 * Keeps the frame's single zone record and computes the push it exerts on a point. A writer fills
 * the record obtained from Take, and Push reads it only while the count is raised.
 */
#include "contrib/rx3/sources/core/rx3_globalzone.h"

#include <algorithm>
#include <cmath>

namespace {

// The zone's point nearest to p: its centre for a sphere, the nearest point of the axis
// segment for a capsule.
mth::Vector3 GlobalZoneNearest(const GlobalZoneRecord& zone, const mth::Vector3& p) {
  if (zone.kind != GlobalZoneRecord::kCapsule) return zone.position;
  // std::clamp needs halfLength to be non-negative. A zero axis gives 0 here, hence the centre.
  const f32 along = std::clamp(mth::Dot(p - zone.position, zone.axis), -zone.halfLength, zone.halfLength);
  return zone.position + zone.axis * along;
}

}  // namespace

RX3_GlobalZones& RX3_GlobalZones::Written() {
  static RX3_GlobalZones zones;
  return zones;
}

GlobalZoneRecord* RX3_GlobalZones::Take() {
  if (m_Count >= kCapacity) return nullptr;
  ++m_Count;
  // Old field values remain, so the writer must set every field.
  return &m_Record;
}

mth::Vector3 RX3_GlobalZones::Push(const mth::Vector3& point, u32 include, u32 exclude, u32 flagBit) const {
  mth::Vector3 push = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < m_Count; ++i) {
    const GlobalZoneRecord& zone = m_Record;
    if (!(zone.mask & include) || (zone.mask & exclude) || (zone.flags & 1u) != (flagBit & 1u)) continue;
    if (zone.kind != GlobalZoneRecord::kSphere && zone.kind != GlobalZoneRecord::kCapsule) continue;
    const f32 r2 = zone.radius * zone.radius;
    const mth::Vector3 offset = point - GlobalZoneNearest(zone, point);
    const f32 d2 = mth::LengthSquared(offset);
    // Also rejects a zero radius, which would otherwise divide by zero below.
    if (!(d2 < r2)) continue;
    // Radius 2, distance 1 and strength 4 give (1 - 1/4) x 4 = 3.
    const f32 weight = (1.0f - d2 / r2) * zone.strength;
    if (zone.mode == GlobalZoneRecord::kModeAxis) {
      push = push + zone.axis * weight;
    } else if (d2 > 0.0f) {
      push = push + offset * (weight / std::sqrt(d2));
    }
  }
  return push;
}
