// A portal link: a convex polygon joining two visibility volumes (the opening between two
// sectors). The traversal passes from volume to volume through the portals the current
// clip frustum can see, narrowing the frustum to the part of the portal that stays
// visible. Occluders reach the tests as plane sets: a front plane, then edge planes, all
// facing away from the region the occluder hides.
#pragma once

#include "contrib/rx3/sources/visibility/rx3_frustum.h"

class RX3_VisibilityManager;
class RX3_VisibilityVolume;
struct RX3_LinkDescriptor;

class RX3_PortalLink {
 public:
  static constexpr f32 kWeldDistance = 0.0001f;
  // A portal seen from behind is still passed when the eye is this close to it.
  static constexpr f32 kBehindReach = 0.1f;
  // Below this distance to the plane the portal is passed as it is.
  static constexpr f32 kNoClipDistance = 0.001f;
  // Most planes of any clip frustum (one bit each in a 32-bit mask).
  static constexpr u32 kMaxPlanes = 32;

  explicit RX3_PortalLink(RX3_VisibilityManager* manager) : m_Manager(manager) {}
  RX3_PortalLink(const RX3_PortalLink&) = delete;
  RX3_PortalLink& operator=(const RX3_PortalLink&) = delete;
  ~RX3_PortalLink() { Release(); }

  // (Re)builds the polygon, plane, centre, radius and box; false when the points cannot
  // be stored (the link then has no polygon and is never passed).
  bool Build(const RX3_LinkDescriptor& descriptor);
  void Release();

  // One traversal step into the target, one of the link's two volumes.
  void Traverse(const RX3_ClipFrustum* frustum, RX3_VisibilityVolume* target, const RX3_ClipFrustum* occluders,
                u32 occluderCount);
  bool InFrustum(const RX3_ClipFrustum& frustum) const;
  bool BehindPlane(const mth::Plane& plane) const;
  // False also when the occluder hides all but one edge: that edge's negation is then
  // appended to planes (count grows by one while below capacity).
  bool HiddenBy(const RX3_ClipFrustum& occluder, mth::Plane* planes, u32* count, u32 capacity) const;

  void SetVolumes(RX3_VisibilityVolume* a, RX3_VisibilityVolume* b) {
    m_VolumeA = a;
    m_VolumeB = b;
  }
  RX3_VisibilityVolume* GetVolumeA() const { return m_VolumeA; }
  RX3_VisibilityVolume* GetVolumeB() const { return m_VolumeB; }
  u8 IsEnabled() const { return m_Enabled; }
  void SetEnabled(u8 enabled) { m_Enabled = enabled; }
  u8 IsInTraversal() const { return m_InTraversal; }
  u16 GetPointCount() const { return m_PointCount; }
  const mth::Vector3* GetPoints() const { return m_Points; }
  const mth::Plane& GetPlane() const { return m_Plane; }
  const mth::Vector3& GetCenter() const { return m_Center; }
  f32 GetRadius() const { return m_Radius; }
  const mth::Vector3& GetBoxCenter() const { return m_BoxCenter; }
  const mth::Vector3& GetBoxHalf() const { return m_BoxHalf; }

 private:
  RX3_VisibilityManager* m_Manager;
  u16 m_PointCount = 0;
  u8 m_Enabled = 0;
  u8 m_InTraversal = 0;
  mth::Vector3* m_Points = nullptr;
  RX3_VisibilityVolume* m_VolumeA = nullptr;
  RX3_VisibilityVolume* m_VolumeB = nullptr;
  mth::Plane m_Plane = {0, 0, 0, 0};
  mth::Vector3 m_Center = {0, 0, 0};
  f32 m_Radius = 0.0f;
  mth::Vector3 m_BoxCenter = {0, 0, 0};
  mth::Vector3 m_BoxHalf = {0, 0, 0};
};
