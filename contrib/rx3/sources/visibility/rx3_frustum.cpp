/*
 * Derives view planes, the near rectangle and the near and far distances from a view and a
 * projection matrix, and fills clip view records from them. In RX3_FrustumData::Build the planes
 * come from the columns of the combined matrix, the distances from the projection alone, and the
 * near corners from the camera matrix and those distances. RX3_ClipViewBuffers::Build copies five
 * of the planes and the corners into its own buffers, so the frustum data must be built first
 * unless an override is given.
 */
#include "contrib/rx3/sources/visibility/rx3_frustum.h"

#include <algorithm>
#include <cmath>

namespace {

// Column k of the matrix as a plane.
mth::Plane RX3FrustumColumn(const mth::Matrix44& m, int k) { return {m.m[0][k], m.m[1][k], m.m[2][k], m.m[3][k]}; }

mth::Plane RX3FrustumCombine(const mth::Plane& a, f32 sa, const mth::Plane& b, f32 sb) {
  return {a.a * sa + b.a * sb, a.b * sa + b.b * sb, a.c * sa + b.c * sb, a.d * sa + b.d * sb};
}

// Scales all four terms together: the plane stays where it is and a·x + b·y + c·z + d becomes a
// distance.
void RX3FrustumNormalize(mth::Plane& p) {
  const f32 length = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
  // A zero or NaN length leaves the plane as it was.
  if (!(length > 0.0f)) return;
  const f32 inv = 1.0f / length;
  p = {p.a * inv, p.b * inv, p.c * inv, p.d * inv};
}

// The point (x, y, z, 1) through the matrix, divided by w.
mth::Vector3 RX3FrustumProject(const mth::Matrix44& m, f32 x, f32 y, f32 z) {
  f32 out[4];
  for (int j = 0; j < 4; ++j) out[j] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + m.m[3][j];
  // With w at 0 the values are passed on undivided.
  const f32 inv = out[3] != 0.0f ? 1.0f / out[3] : 1.0f;
  return {out[0] * inv, out[1] * inv, out[2] * inv};
}

}  // namespace

void RX3_FrustumData::Build(const mth::Matrix44& view, const mth::Matrix44& projection, f32 farLimit) {
  mth::Matrix44 m;
  m.Mul4x4(view, projection);
  const mth::Plane c0 = RX3FrustumColumn(m, 0), c1 = RX3FrustumColumn(m, 1), c2 = RX3FrustumColumn(m, 2),
                   c3 = RX3FrustumColumn(m, 3);
  // With row vectors, clip x is the dot product with column 0 and w the one with column 3. Inside
  // means x >= -w, so the outward left plane is -x - w <= 0 and the right one x - w <= 0; top and
  // bottom do the same with y.
  planes[kLeft] = RX3FrustumCombine(c0, -1.0f, c3, -1.0f);
  planes[kRight] = RX3FrustumCombine(c3, -1.0f, c0, 1.0f);
  planes[kTop] = RX3FrustumCombine(c3, -1.0f, c1, 1.0f);
  planes[kBottom] = RX3FrustumCombine(c1, -1.0f, c3, -1.0f);
  // Clip depth runs from 0 to w: near is -z <= 0, without a share of w, and far is z - w <= 0.
  planes[kNear] = RX3FrustumCombine(c2, -1.0f, c2, 0.0f);
  planes[kFar] = RX3FrustumCombine(c3, -1.0f, c2, 1.0f);
  for (u32 i = 0; i < kBackward; ++i) RX3FrustumNormalize(planes[i]);

  camera.InvertRigid(view);
  const mth::Vector3 eye = camera.GetRow(3);

  // A vertical plane through the eye facing backwards (along x when the view is vertical).
  mth::Vector3 back = {planes[kNear].a, planes[kNear].b, 0.0f};
  const f32 backLength = mth::Length(back);
  back = backLength > 0.0f ? back * (1.0f / backLength) : mth::Vector3{1.0f, 0.0f, 0.0f};
  planes[kBackward] = {back.x, back.y, back.z, -mth::Dot(back, eye)};

  const mth::Matrix44& p = projection;
  f32 left, right, top, bottom, far;
  if (p.m[0][3] != 0.0f || p.m[1][3] != 0.0f) {
    mth::Matrix44 inverse;
    inverse.Invert4x4(p);
    orthographic = 0;
    perspective = 0;
    nearDistance = far = 0.0f;
    left = top = right = bottom = 0.0f;
    for (u32 i = 0; i < 4; ++i) {
      const f32 x = (i & 1) ? 1.0f : -1.0f, y = (i & 2) ? 1.0f : -1.0f;
      const mth::Vector3 n = RX3FrustumProject(inverse, x, y, 0.0f);
      const mth::Vector3 f = RX3FrustumProject(inverse, x, y, 1.0f);
      // The first corner seeds the extremes, so the zeros set above never count as a measured
      // value.
      if (i == 0) {
        left = right = n.x;
        bottom = top = n.y;
        nearDistance = n.z;
        far = f.z;
      }
      left = std::min(left, n.x);
      right = std::max(right, n.x);
      bottom = std::min(bottom, n.y);
      top = std::max(top, n.y);
      nearDistance = std::min(nearDistance, n.z);
      far = std::max(far, f.z);
    }
  } else {
    const f32 n = p.m[2][2], o = p.m[3][2], w = p.m[2][3];
    perspective = w != 0.0f ? 1 : 0;
    orthographic = w == 0.0f ? 1 : 0;
    // View depth z maps to z * n + o, and the near plane is where that is 0.
    nearDistance = -o / n;
    if (orthographic) {
      // Solves x * [0][0] + [3][0] for -1 and 1, which keeps the offset of an off-centre window.
      left = -(p.m[3][0] + 1.0f) / p.m[0][0];
      right = (1.0f - p.m[3][0]) / p.m[0][0];
      top = (1.0f - p.m[3][1]) / p.m[1][1];
      bottom = -(p.m[3][1] + 1.0f) / p.m[1][1];
      far = nearDistance + 1.0f / n;
    } else {
      right = nearDistance / p.m[0][0];
      left = -right;
      top = nearDistance / p.m[1][1];
      bottom = -top;
      // Solves z * n + o = z. With n = 1.01 and o = -1.01, near is 1 and far is -1.01 / -0.01 * 1
      // = 101.
      far = -n / (1.0f - n) * nearDistance;
    }
  }
  farDistance = std::min(farLimit, far);

  const mth::Vector3 r = camera.GetRow(0), u = camera.GetRow(1), f = camera.GetRow(2) * nearDistance;
  nearCorners[kLeftTop] = eye + r * left + u * top + f;
  nearCorners[kRightTop] = eye + r * right + u * top + f;
  nearCorners[kRightBottom] = eye + r * right + u * bottom + f;
  nearCorners[kLeftBottom] = eye + r * left + u * bottom + f;
}

f32 RX3_FrustumData::GetPublishedFarDistance(f32 farLimit) const {
  // The two normals are opposite, so the eye's share cancels in the sum of the d terms and near -
  // far remains. Near 1 and far 101 give 100; a far limit of 80 then gives 80 * 1.05 = 84.
  return std::min(farLimit, -(planes[kNear].d + planes[kFar].d)) * 1.05f;
}

// The records point into this very object, so a plain copy would still refer to the buffers of its
// source until Init runs on it.
void RX3_ClipViewBuffers::Init() {
  frustum = {};
  frustum.planes = planes;
  frustum.points = points;
  frustum.leadingCount = 1;
  view = {&frustum, nullptr, 0};
}

// The override must not be this object's own frustum, because Init clears that before the override
// is read.
void RX3_ClipViewBuffers::Build(const RX3_FrustumData& data, const RX3_ClipFrustum* override) {
  Init();
  if (override) {
    // A missing array counts as empty, and entries past the capacity are dropped, which also keeps
    // the counts within a u8.
    const u32 planeCount = override->planes ? std::min<u32>(override->count, kCapacity) : 0;
    const u32 pointCount = override->points ? std::min<u32>(override->pointCount, kCapacity) : 0;
    for (u32 i = 0; i < planeCount; ++i) planes[i] = override->planes[i];
    for (u32 i = 0; i < pointCount; ++i) points[i] = override->points[i];
    frustum.count = static_cast<u8>(planeCount);
    frustum.leadingCount = override->leadingCount;
    frustum.pointCount = static_cast<u8>(pointCount);
    return;
  }
  // The far and backward planes are not used.
  planes[0] = data.planes[RX3_FrustumData::kNear];
  planes[1] = data.planes[RX3_FrustumData::kLeft];
  planes[2] = data.planes[RX3_FrustumData::kRight];
  planes[3] = data.planes[RX3_FrustumData::kBottom];
  planes[4] = data.planes[RX3_FrustumData::kTop];
  for (u32 i = 0; i < 4; ++i) points[i] = data.nearCorners[i];
  frustum.count = 5;
  frustum.pointCount = 4;
}
