/*
 * Builds, searches and destroys the BSP over the volumes that lookups can find. BuildVolumeBsp has
 * ChooseSplit score a plane for each fixed axis, takes the best and recurses on both sides until
 * no plane separates enough volumes. A volume cut by a plane goes to both sides, so leaves can
 * share volumes. The nodes own their pointer arrays but not the volumes, so the tree has to be
 * dropped before a volume is destroyed.
 */
#include "contrib/rx3/sources/visibility/rx3_volumebsp.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "contrib/rx3/sources/rx3_visibility.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"

namespace {

constexpr f32 kRX3BspDiagonal = 0.70710678f;
// Unit vectors, so that distances along the axes compare directly. On equal scores the earlier
// axis wins, because BuildVolumeBsp asks for a strictly greater score.
const mth::Vector3 kRX3BspAxes[] = {{1.0f, 0.0f, 0.0f},
                                    {0.0f, 1.0f, 0.0f},
                                    {kRX3BspDiagonal, kRX3BspDiagonal, 0.0f},
                                    {-kRX3BspDiagonal, kRX3BspDiagonal, 0.0f},
                                    {0.0f, 0.0f, 1.0f}};

f32 RX3BspMedian(const f32* sorted, u32 count) {
  return (count & 1) ? sorted[count / 2] : 0.5f * (sorted[count / 2 - 1] + sorted[count / 2]);
}

RX3_VolumeBspNode* RX3BspLeaf(u32 count, RX3_VisibilityVolume* const* volumes) {
  auto* node = new (std::nothrow) RX3_VolumeBspNode{1, nullptr, nullptr, 0, nullptr, {0.0f, 0.0f, 0.0f, 0.0f}};
  if (!node) return nullptr;
  node->volumes = new (std::nothrow) RX3_VisibilityVolume*[count];
  if (!node->volumes) {
    delete node;
    return nullptr;
  }
  std::copy(volumes, volumes + count, node->volumes);
  node->count = count;
  return node;
}

}  // namespace

const RX3_VolumeBspNode* RX3_VolumeBspNode::FindLeaf(const RX3_VolumeBspNode* root, const mth::Vector3& point) {
  const RX3_VolumeBspNode* node = root;
  while (node && !node->leaf) node = node->plane.Distance(point) >= 0.0f ? node->front : node->back;
  return node;
}

// The caller provides the room in out; tableCount entries are enough, as slot 0 is skipped.
u32 RX3_CollectLocatableVolumes(RX3_VisibilityVolume* const* table, u32 tableCount, RX3_VisibilityVolume** out) {
  u32 n = 0;
  for (u32 i = 1; i < tableCount; ++i) {
    RX3_VisibilityVolume* volume = table[i];
    if (volume && volume->GetShape() && !volume->IsNotLocatable()) out[n++] = volume;
  }
  return n;
}

void RX3_VisibilityManager::ChooseSplit(const mth::Vector3& axis, u32 count, RX3_VisibilityVolume* const* volumes,
                                        mth::Plane& plane, f32& score) {
  plane = {axis.x, axis.y, axis.z, 0.0f};
  score = 0.0f;
  if (count == 0) return;
  // One block holds both halves. If it cannot be had, the score stays 0 and this axis is not
  // chosen.
  f32* fronts = new (std::nothrow) f32[2 * count];
  if (!fronts) return;
  f32* backs = fronts + count;
  for (u32 i = 0; i < count; ++i) volumes[i]->GetShape()->ProjectOnPlane(plane, fronts[i], backs[i]);
  std::sort(fronts, fronts + count);
  std::sort(backs, backs + count);
  // Ranges 0 to 10 and 20 to 30 have back median 10 and front median 20, so e is 15. One volume
  // ends before 15 and one starts after it: separated is 2 and the score 1.
  const f32 e = 0.5f * (RX3BspMedian(backs, count) + RX3BspMedian(fronts, count));
  plane.d = -e;
  u32 separated = 0;
  for (u32 i = 0; i < count; ++i) separated += (fronts[i] < e ? 1u : 0u) + (backs[i] > e ? 1u : 0u);
  score = 0.5f * static_cast<f32>(separated);
  delete[] fronts;
}

void RX3_VisibilityManager::BuildVolumeBsp(RX3_VolumeBspNode** root, u32 count, RX3_VisibilityVolume* const* volumes) {
  *root = nullptr;
  if (count == 0) return;
  mth::Plane best = {1.0f, 0.0f, 0.0f, 0.0f};
  f32 bestScore = 0.0f;
  for (const mth::Vector3& axis : kRX3BspAxes) {
    mth::Plane plane;
    f32 score;
    ChooseSplit(axis, count, volumes, plane, score);
    if (score > bestScore) {
      bestScore = score;
      best = plane;
    }
  }
  if (bestScore < kRX3BspMinSplitScore) {
    *root = RX3BspLeaf(count, volumes);
    return;
  }
  auto** sides = new (std::nothrow) RX3_VisibilityVolume*[2 * count];
  auto* node = sides ? new (std::nothrow) RX3_VolumeBspNode{0, nullptr, nullptr, 0, nullptr, best} : nullptr;
  // Without memory for a split, one leaf takes the whole set, which gives the same answers with
  // more shape tests.
  if (!node) {
    delete[] sides;
    *root = RX3BspLeaf(count, volumes);
    return;
  }
  RX3_VisibilityVolume** front = sides;
  RX3_VisibilityVolume** back = sides + count;
  u32 frontCount = 0, backCount = 0;
  for (u32 i = 0; i < count; ++i) {
    f32 f, b;
    volumes[i]->GetShape()->ProjectOnPlane(best, f, b);
    // Both tests hold for a volume the plane cuts, so the two sides together may need 2 * count
    // entries.
    if (f > 0.0f) front[frontCount++] = volumes[i];
    if (b < 0.0f) back[backCount++] = volumes[i];
  }
  // A side that keeps every volume would split the same set again without end: it
  // becomes a leaf.
  if (frontCount == count) {
    node->front = RX3BspLeaf(count, front);
  } else {
    BuildVolumeBsp(&node->front, frontCount, front);
  }
  if (backCount == count) {
    node->back = RX3BspLeaf(count, back);
  } else {
    BuildVolumeBsp(&node->back, backCount, back);
  }
  // Can be freed here because each leaf below has copied its volumes.
  delete[] sides;
  *root = node;
}

void RX3_VisibilityManager::DestroyVolumeBsp(RX3_VolumeBspNode* root) {
  if (!root) return;
  if (root->leaf) {
    delete[] root->volumes;
  } else {
    DestroyVolumeBsp(root->front);
    DestroyVolumeBsp(root->back);
  }
  delete root;
}
