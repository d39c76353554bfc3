#include "contrib/rx3/sources/visibility/rx3_portallink.h"

#include <cmath>
#include <new>

#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityvolume.h"
#include "engine/base/math/polygon.h"

namespace {

// Clips the polygon in place (buffer of kClipBufferPoints) by each plane; answers the count.
u16 RX3PortalClip(mth::Vector3* polygon, u16 count, const mth::Plane* planes, u32 planeCount) {
  mth::Vector3 scratch[mth::kClipBufferPoints];
  for (u32 i = 0; i < planeCount && count >= 3; ++i) {
    count = mth::ClipPolygonByPlane(planes[i], polygon, count, scratch, mth::kClipBufferPoints);
    for (u16 k = 0; k < count; ++k) polygon[k] = scratch[k];
  }
  return count;
}

}  // namespace

void RX3_PortalLink::Release() {
  delete[] m_Points;
  m_Points = nullptr;
  m_PointCount = 0;
}

bool RX3_PortalLink::Build(const RX3_LinkDescriptor& descriptor) {
  Release();
  m_Enabled = descriptor.enabled;
  m_InTraversal = 0;
  const u16 count = descriptor.points && descriptor.pointCount <= 0xFFFFu ? static_cast<u16>(descriptor.pointCount) : 0;
  if (count == 0) return false;
  auto* welded = new (std::nothrow) mth::Vector3[count];
  if (!welded) return false;
  u16 kept = 0;
  mth::BuildConvexPolygon(welded, &kept, descriptor.points, count, kWeldDistance);
  if (kept < 3) {
    delete[] welded;
    return false;
  }
  m_Points = new (std::nothrow) mth::Vector3[kept];
  if (!m_Points) {
    delete[] welded;
    return false;
  }
  for (u16 i = 0; i < kept; ++i) m_Points[i] = welded[i];
  delete[] welded;
  m_PointCount = kept;

  m_Plane.FromPoints(m_Points[0], m_Points[1], m_Points[2]);
  mth::Vector3 sum = {0, 0, 0}, lo = m_Points[0], hi = m_Points[0];
  for (u16 i = 0; i < kept; ++i) {
    const mth::Vector3& p = m_Points[i];
    sum = sum + p;
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  m_Center = sum * (1.0f / kept);
  m_Radius = 0.0f;
  for (u16 i = 0; i < kept; ++i) m_Radius = std::fmax(m_Radius, mth::Length(m_Points[i] - m_Center));
  m_BoxCenter = (lo + hi) * 0.5f;
  m_BoxHalf = hi - m_BoxCenter;
  return true;
}

bool RX3_PortalLink::InFrustum(const RX3_ClipFrustum& frustum) const {
  auto anyPointIn = [&](const mth::Plane& p) {
    for (u16 i = 0; i < m_PointCount; ++i)
      if (p.Distance(m_Points[i]) < 0.0f) return true;
    return false;
  };
  for (u32 i = 0; i < frustum.count; ++i) {
    const f32 s = frustum.planes[i].Distance(m_Center);
    if (s > m_Radius) return false;
    if (s >= 0.0f && !anyPointIn(frustum.planes[i])) return false;
  }
  const mth::Plane& nearPlane = m_Manager->GetPublishedFrustum().planes[RX3_FrustumData::kNear];
  const f32 s = -nearPlane.Distance(m_Center) - m_Manager->GetPublishedFarDistance();
  if (s > m_Radius) return false;
  if (s < 0.0f) return true;
  return anyPointIn(nearPlane);
}

bool RX3_PortalLink::BehindPlane(const mth::Plane& plane) const {
  const f32 s = plane.Distance(m_Center);
  if (s > 0.0f) return false;
  if (s <= -m_Radius || s == 0.0f) return true;
  for (u16 i = 0; i < m_PointCount; ++i)
    if (plane.Distance(m_Points[i]) > 0.0f) return false;
  return true;
}

bool RX3_PortalLink::HiddenBy(const RX3_ClipFrustum& occluder, mth::Plane* planes, u32* count, u32 capacity) const {
  if (occluder.count == 0 || !BehindPlane(occluder.planes[0])) return false;
  if (occluder.count < 2) return true;
  const mth::Plane* failed = nullptr;
  for (u32 i = 1; i < occluder.count; ++i) {
    if (BehindPlane(occluder.planes[i])) continue;
    if (failed) return false;
    failed = &occluder.planes[i];
  }
  if (!failed) return true;
  if (*count < capacity)
    planes[(*count)++] = {-failed->a, -failed->b, -failed->c, -failed->d};
  else
    m_Manager->ReportCut("portal clipping planes");
  return false;
}

void RX3_PortalLink::Traverse(const RX3_ClipFrustum* frustum, RX3_VisibilityVolume* target,
                              const RX3_ClipFrustum* occluders, u32 occluderCount) {
  if (!m_Enabled || m_InTraversal || m_PointCount < 3 || !frustum || !target) return;
  const mth::Vector3& eye = m_Manager->GetEye();
  const f32 nearDistance = m_Manager->GetPublishedFrustum().nearDistance;
  const f32 s = m_Plane.Distance(eye);
  bool nearEye, noClip, reversed;
  if (target == m_VolumeA) {
    reversed = false;
    if (s >= 0.0f) {
      if (mth::PointToPolygonDistance(eye, m_PointCount, m_Points) > kBehindReach) return;
      nearEye = noClip = true;
    } else {
      nearEye = s > -nearDistance;
      noClip = nearEye && s > -kNoClipDistance;
    }
  } else if (target == m_VolumeB) {
    reversed = true;
    if (s <= 0.0f) {
      if (mth::PointToPolygonDistance(eye, m_PointCount, m_Points) > kBehindReach) return;
      nearEye = noClip = true;
    } else {
      nearEye = s < nearDistance;
      noClip = nearEye && s < kNoClipDistance;
    }
  } else {
    return;
  }
  if (!nearEye && !InFrustum(*frustum)) return;

  const RX3_ClipFrustum* next = nullptr;
  {
    mth::Vector3 polygon[mth::kClipBufferPoints];
    u16 count = m_PointCount;
    for (u16 i = 0; i < count; ++i) polygon[i] = m_Points[i];
    if (!noClip && frustum->count > frustum->leadingCount)
      count = RX3PortalClip(polygon, count, frustum->planes + frustum->leadingCount,
                            frustum->count - frustum->leadingCount);
    if (count < 3) return;
    mth::Plane extra[kMaxPlanes];
    for (u32 o = 0; o < occluderCount; ++o) {
      u32 extraCount = 0;
      if (HiddenBy(occluders[o], extra, &extraCount, kMaxPlanes)) return;
      if (extraCount) {
        count = RX3PortalClip(polygon, count, extra, extraCount);
        if (count < 3) return;
      }
    }
    if (count > kMaxPlanes) {
      // more edges than a frustum holds: go on with the wider frustum this one came from
      m_Manager->ReportCut("portal frustum planes");
      next = frustum;
    } else {
      next = m_Manager->BuildPortalFrustum(polygon, count, reversed);
      if (!next) next = frustum;  // the arena is full: the wider frustum stays sound
    }
  }
  m_InTraversal = 1;
  target->Traverse(const_cast<RX3_ClipFrustum*>(next), true, occluders, occluderCount);
  m_InTraversal = 0;
}
