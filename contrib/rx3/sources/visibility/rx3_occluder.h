// An occluder: a large opaque wall of the world, a convex outline taken as the top of a
// prism reaching 1000 units below its lowest point. The scene keeps its occluders and
// registers each with the volumes it names; the visibility query's use of them (the
// occluder camera, candidate gathering and selection) builds on this record.
#pragma once

#include "engine/base/math/matrix.h"

struct RX3_OccluderDescriptor;

class RX3_Occluder {
 public:
  static constexpr f32 kDepth = 1000.0f;
  static constexpr f32 kWeldDistance = 0.0001f;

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

  u16 GetPointCount() const { return m_PointCount; }
  const mth::Vector3* GetPoints() const { return m_Points; }
  const mth::Vector3& GetBoxCenter() const { return m_BoxCenter; }
  const mth::Vector3& GetBoxHalf() const { return m_BoxHalf; }
  f32 GetReach() const { return m_Reach; }
  u32 GetTraversalStamp() const { return m_TraversalStamp; }
  void SetTraversalStamp(u32 stamp) { m_TraversalStamp = stamp; }

 private:
  mth::Vector3* m_Points = nullptr;
  u16 m_PointCount = 0;
  u32 m_TraversalStamp = 0;
  mth::Vector3 m_BoxCenter = {0, 0, 0};
  mth::Vector3 m_BoxHalf = {0, 0, 0};
  RX3_Occluder** m_Handle = nullptr;
  f32 m_Reach = 0.0f;
};
