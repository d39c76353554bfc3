/*
 * Tests a box's bounding sphere against a cone around the camera's Z axis, after moving the box
 * centre to world space.
 */
#include "contrib/rx3/sources/rx3_visibility.h"

#include <cmath>

#include "engine/base/math/transform.h"

u8 RX3_BoxInView(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& transform,
                 const mth::Matrix44& camera, f32 fieldOfView, f32* distance) {
  const mth::Vector3 localCentre = (boxMin + boxMax) * 0.5f;
  const mth::Vector3 half = (boxMax - boxMin) * 0.5f;
  // the radius grows with the transform's largest axis scale
  f32 scale = 0.0f;
  for (int r = 0; r < 3; ++r) {
    const f32 s = std::sqrt(mth::Dot(transform.GetRow(r), transform.GetRow(r)));
    if (s > scale) scale = s;
  }
  const f32 radius = std::sqrt(mth::Dot(half, half)) * scale;
  const mth::Vector3 centre = mth::TransformPoint(localCentre, transform);
  const mth::Vector3 toBox = centre - camera.GetRow(3);
  const f32 dist = std::sqrt(mth::Dot(toBox, toBox));
  if (distance) *distance = dist;
  // A camera inside the sphere sees the box. Returning here also keeps a zero distance out of the
  // divisions below and the asin argument under 1.
  if (dist <= radius) return 1;
  const mth::Vector3 forward = camera.GetRow(2);
  const f32 forwardLength = std::sqrt(mth::Dot(forward, forward));
  if (forwardLength <= 0.0f) return 0;
  // angle to the centre minus the angle the sphere covers, against half the field of view
  const f32 cosAngle = mth::Dot(toBox, forward) / (dist * forwardLength);
  const f32 angle = std::acos(cosAngle > 1.0f ? 1.0f : (cosAngle < -1.0f ? -1.0f : cosAngle));
  const f32 spread = std::asin(radius / dist);
  // With radius 5 at distance 10 the sphere covers 30 degrees, so a 60 degree view accepts a
  // centre up to 60 degrees off the axis.
  return angle - spread <= fieldOfView * 0.5f ? 1 : 0;
}
