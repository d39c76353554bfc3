// The space partition of a visibility scene over its locatable volumes, which the point
// and bound lookups descend instead of testing every volume. Built by
// RX3_VisibilityManager::BuildVolumeBsp (rx3_visibility.h) after the volumes' shapes are
// set: each inner node splits by a plane along one of five candidate axes, a volume that
// straddles the plane is in both subtrees, and a leaf lists the volumes no candidate
// could separate.
#pragma once

#include "contrib/rx3/sources/visibility/rx3_visibilityvolume.h"

struct RX3_VolumeBspNode {
  u32 leaf;                          // 1 leaf, 0 inner node
  RX3_VolumeBspNode* front;          // inner: plane · p + d >= 0 (none when empty)
  RX3_VolumeBspNode* back;           // inner: plane · p + d < 0 (none when empty)
  u32 count;                         // leaf: number of volumes
  RX3_VisibilityVolume** volumes;    // leaf: the volumes (owned)
  mth::Plane plane;                  // inner: a unit axis and its offset

  // The leaf a point descends to (front on the plane), or none.
  static const RX3_VolumeBspNode* FindLeaf(const RX3_VolumeBspNode* root, const mth::Vector3& point);
};

// A leaf is made when the best candidate scores below this (at most 7 volumes wholly on
// either side).
constexpr f32 kRX3BspMinSplitScore = 4.0f;

// The volumes of a scene's table the tree holds: index 1 and above, with a shape, not
// flagged not-locatable; written to out (table count entries at most); answers how many.
u32 RX3_CollectLocatableVolumes(RX3_VisibilityVolume* const* table, u32 tableCount, RX3_VisibilityVolume** out);
