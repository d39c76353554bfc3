// The records a visibility query describes a view with: the frustum data of the view
// (planes, near rectangle, projection kind, near and far distances, camera), the clip
// frustum that the portal traversal narrows, and the cull view objects are tested
// against. The clip frustum and the cull view are the bounding volumes' own cull records
// (CullPlaneSet, CullVolume), so objects are tested against them directly. Planes have
// outward normals: a point is inside when a·x + b·y + c·z + d <= 0.
#pragma once

#include <cmath>

#include "engine/base/math/bounding/boundingvolume.h"

// How far a box with these half extents reaches along the plane's normal from its centre.
inline f32 RX3_BoxReach(const mth::Plane& p, const mth::Vector3& half) {
  return std::fabs(p.a * half.x) + std::fabs(p.b * half.y) + std::fabs(p.c * half.z);
}

// {plane count, leading planes, point count, points, planes}.
using RX3_ClipFrustum = CullPlaneSet;
// {clip frustum, occluder volumes (plane sets), occluder volume count}.
using RX3_CullView = CullVolume;

struct RX3_FrustumData {
  enum Plane : u32 { kLeft, kRight, kTop, kBottom, kNear, kFar, kBackward, kPlaneCount };
  enum Corner : u32 { kLeftTop, kRightTop, kRightBottom, kLeftBottom };

  mth::Plane planes[kPlaneCount];  // the last: a vertical plane through the eye facing backwards
  mth::Vector3 nearCorners[4];
  u8 orthographic;
  u8 perspective;
  f32 nearDistance;
  f32 farDistance;    // at most the far limit
  mth::Matrix44 camera;  // rows right, up, forward, position

  // From a view matrix and projection (row vectors). A projection with [0][3] or [1][3]
  // set is measured through its inverse and counts as neither kind.
  void Build(const mth::Matrix44& view, const mth::Matrix44& projection, f32 farLimit);
  // min(far limit, far distance - near distance) x 1.05: the far distance the query
  // publishes.
  f32 GetPublishedFarDistance(f32 farLimit) const;
};

// A clip view with buffers of its own: the cull view, its clip frustum and 13 planes and
// points (a sun cascade's caster volume: 12 edges and its cap).
struct RX3_ClipViewBuffers {
  static constexpr u32 kCapacity = 13;

  RX3_CullView view;
  RX3_ClipFrustum frustum;
  mth::Plane planes[kCapacity];
  mth::Vector3 points[kCapacity];

  // Points the view at its frustum and the frustum at the buffers; leading count 1.
  void Init();
  // From the frustum data: planes near, left, right, bottom, top, leading count 1 and the
  // near rectangle as polygon; with an override its planes and points instead (at most 13
  // of each). No occluders.
  void Build(const RX3_FrustumData& data, const RX3_ClipFrustum* override);
};
