// An occluder: a large opaque wall of the world, a convex outline taken as the top of a
// prism reaching 1000 units below its lowest point. The scene keeps its occluders and
// registers each with the volumes it names. During a traversal every block gathers the
// occluders in front of the camera, projects them onto an upright view of the camera
// (depth 0 at distance 1, depth 1 at 200), fuses spans that continue each other, drops
// those hidden behind others or too small on screen, and turns the kept ones into plane
// sets (wall, left side, right side, top) that hide what lies wholly inside them.
#pragma once

#include "contrib/rx3/sources/visibility/rx3_frustum.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/polygon.h"

struct RX3_OccluderDescriptor;

// What the occluder steps read of the query under way: the occluder projection and its
// inverse, the view x projection, the published near plane, far distance, camera
// position and forward row, and whether the view is orthographic.
struct RX3_OccluderView {
  mth::Matrix44 projection;
  mth::Matrix44 inverse;
  mth::Matrix44 viewProjection;
  mth::Plane nearPlane;
  f32 farDistance;
  mth::Vector3 position;
  mth::Vector3 forward;
  u8 orthographic;
};

class RX3_Occluder {
 public:
  static constexpr f32 kDepth = 1000.0f;
  static constexpr f32 kWeldDistance = 0.0001f;
  static constexpr f32 kEpsilon = 0.00001f;
  static constexpr u32 kMaxCandidates = 25;
  static constexpr u32 kMaxSelected = 15;
  static constexpr u32 kMaxVolumes = 3;
  static constexpr u32 kMaxFusionPasses = 50;
  // A span whose clipped area exceeds this covers the whole screen (which measures 4).
  static constexpr f32 kFullScreenArea = 3.999f;
  enum PlaneIndex : u32 { kWallPlane, kLeftPlane, kRightPlane, kTopPlane, kPlaneCount };

  // One end of the screen span in the occluder projection.
  struct ScreenPoint {
    f32 x, y, depth, w;
  };

  RX3_Occluder() = default;
  RX3_Occluder(const RX3_Occluder&) = delete;
  RX3_Occluder& operator=(const RX3_Occluder&) = delete;
  ~RX3_Occluder() { Release(); }

  // Welds and orders the outline, then the box and the reach; false when the points
  // cannot be stored.
  bool Build(const RX3_OccluderDescriptor& descriptor);
  // Clears the owner's handle (when set) and frees the points.
  void Release();
  void SetHandle(RX3_Occluder** handle) { m_Handle = handle; }

  // ---- the traversal's steps ----
  // False when the prism lies beyond the reach in front of the near plane or wholly
  // outside one of the frustum's planes after its leading ones.
  bool InFrustum(const RX3_ClipFrustum& frustum, const RX3_OccluderView& view) const;
  // The screen span and nearness key under the occluder projection; false when fewer than
  // two outline points lie between depth 0 and 1 or the span misses the screen.
  bool Project(const mth::Matrix44& projection);
  // True when the screen point lies within the span and behind it, not above its top.
  bool HidesPoint(const ScreenPoint& p) const;
  // Extends this span over the other's where it stays hidden by it; true when changed.
  bool ExtendBy(const RX3_Occluder& other);
  // Wall, side and top planes from the span's ends; plane count 4.
  void BuildPlanes(const RX3_OccluderView& view);
  // The span's area on screen (4 for the whole screen); drops the side and top planes the
  // screen edges make useless. 0 when the span does not reach the screen.
  f32 MeasureScreenArea(const RX3_OccluderView& view);

  u16 GetPointCount() const { return m_PointCount; }
  const mth::Vector3* GetPoints() const { return m_Points; }
  const mth::Vector3& GetBoxCenter() const { return m_BoxCenter; }
  const mth::Vector3& GetBoxHalf() const { return m_BoxHalf; }
  f32 GetReach() const { return m_Reach; }
  u32 GetTraversalStamp() const { return m_TraversalStamp; }
  void SetTraversalStamp(u32 stamp) { m_TraversalStamp = stamp; }
  const mth::Plane* GetPlanes() const { return m_Planes; }
  u8 GetPlaneCount() const { return m_PlaneCount; }
  void SetPlaneCount(u8 count) { m_PlaneCount = count; }
  f32 GetNearnessKey() const { return m_NearnessKey; }
  f32 GetScreenArea() const { return m_ScreenArea; }
  const ScreenPoint& GetLeft() const { return m_Left; }
  const ScreenPoint& GetRight() const { return m_Right; }
  // Sets the screen span directly (ends and key), as Project leaves it.
  void SetSpan(const ScreenPoint& left, const ScreenPoint& right);
  const mth::Vector3& GetLeftEnd() const { return m_LeftEnd; }
  const mth::Vector3& GetRightEnd() const { return m_RightEnd; }
  u16 GetLeftIndex() const { return m_LeftIndex; }
  u16 GetRightIndex() const { return m_RightIndex; }

 private:
  mth::Vector3* m_Points = nullptr;
  u16 m_PointCount = 0;
  u32 m_TraversalStamp = 0;
  mth::Vector3 m_BoxCenter = {0, 0, 0};
  mth::Vector3 m_BoxHalf = {0, 0, 0};
  alignas(16) mth::Plane m_Planes[kPlaneCount] = {};
  u8 m_PlaneCount = 0;
  f32 m_NearnessKey = 0.0f;
  f32 m_ScreenArea = 0.0f;
  RX3_Occluder** m_Handle = nullptr;
  f32 m_Reach = 0.0f;
  mth::Vector3 m_LeftEnd = {0, 0, 0};
  mth::Vector3 m_RightEnd = {0, 0, 0};
  u16 m_LeftIndex = 0;
  u16 m_RightIndex = 0;
  ScreenPoint m_Left = {};
  ScreenPoint m_Right = {};
};
