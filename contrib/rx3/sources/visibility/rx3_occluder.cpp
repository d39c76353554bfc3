#include "contrib/rx3/sources/visibility/rx3_occluder.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/math/polygon.h"

bool RX3_Occluder::Build(const RX3_OccluderDescriptor& descriptor) {
  delete[] m_Points;
  m_Points = nullptr;
  m_PointCount = 0;
  const u16 count = descriptor.points ? descriptor.pointCount : 0;
  if (count == 0) return true;
  auto* welded = new (std::nothrow) mth::Vector3[count];
  if (!welded) return false;
  u16 kept = 0;
  mth::BuildConvexPolygon(welded, &kept, descriptor.points, count, kWeldDistance);
  if (kept == 0) {
    delete[] welded;
    return true;
  }
  m_Points = welded;
  m_PointCount = kept;
  mth::Vector3 lo = welded[0], hi = welded[0];
  for (u16 i = 1; i < kept; ++i) {
    lo = {std::min(lo.x, welded[i].x), std::min(lo.y, welded[i].y), std::min(lo.z, welded[i].z)};
    hi = {std::max(hi.x, welded[i].x), std::max(hi.y, welded[i].y), std::max(hi.z, welded[i].z)};
  }
  lo.z -= kDepth;
  m_BoxCenter = (lo + hi) * 0.5f;
  m_BoxHalf = hi - m_BoxCenter;
  m_Reach = 10.0f * std::sqrt(m_BoxHalf.x * m_BoxHalf.x + m_BoxHalf.y * m_BoxHalf.y);
  return true;
}

void RX3_Occluder::Release() {
  if (m_Handle) {
    *m_Handle = nullptr;
    m_Handle = nullptr;
  }
  delete[] m_Points;
  m_Points = nullptr;
  m_PointCount = 0;
}
