/*
 * Manages the bounding shape a volume owns and its list of open links. Each setter deletes the old
 * shape before making the new one, so at most one exists, and a failed creation leaves none.
 */
#include "contrib/rx3/sources/visibility/rx3_visibilityvolume.h"

RX3_VisibilityVolume::~RX3_VisibilityVolume() { ClearShape(); }

void RX3_VisibilityVolume::ClearShape() {
  delete m_Shape;
  m_Shape = nullptr;
}

void RX3_VisibilityVolume::SetShapeBox(const mth::Vector3& min, const mth::Vector3& max) {
  ClearShape();
  m_Shape = RX3_VolumeShape::CreateBox(min, max);
}

void RX3_VisibilityVolume::SetShapeOrientedBox(const mth::Matrix44& matrix, const mth::Vector3& min,
                                               const mth::Vector3& max) {
  ClearShape();
  m_Shape = RX3_VolumeShape::CreateOrientedBox(matrix, min, max);
}

void RX3_VisibilityVolume::SetShapeHull(const mth::Vector3* points, u32 count) {
  ClearShape();
  m_Shape = RX3_VolumeShape::CreateHull(points, count);
}

bool RX3_VisibilityVolume::AddOpenLink(RX3_VisibilityVolume* other) { return m_Links.Append({other, nullptr}); }

void RX3_VisibilityVolume::RemoveOpenLinksTo(const RX3_VisibilityVolume* other) {
  // Runs backwards so that removing an entry does not shift those still to be checked.
  for (u32 i = m_Links.Count(); i-- > 0;)
    if (m_Links[i].volume == other) m_Links.RemoveN(i, 1);
}
