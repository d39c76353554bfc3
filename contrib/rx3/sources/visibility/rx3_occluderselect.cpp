// The occluder steps of a visibility query: the occluder camera, each block's candidates,
// the selection of the occluders a volume uses and the occluder volumes of visible blocks.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visibility/rx3_occluder.h"
#include "contrib/rx3/sources/visibility/rx3_plainvolume.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"

namespace {

// Largest screen area first.
int RX3SelectCompareArea(const void* a, const void* b) {
  const f32 x = (*static_cast<RX3_Occluder* const*>(a))->GetScreenArea();
  const f32 y = (*static_cast<RX3_Occluder* const*>(b))->GetScreenArea();
  return x > y ? -1 : (x < y ? 1 : 0);
}

void RX3SelectRemoveAt(RX3_Occluder** list, u32& count, u32 index) {
  std::memmove(list + index, list + index + 1, sizeof(RX3_Occluder*) * (count - index - 1));
  --count;
}

void RX3SelectInsertAt(RX3_Occluder** list, u32& count, u32 index, RX3_Occluder* occluder) {
  if (count == RX3_Occluder::kMaxCandidates) --count;  // the farthest goes
  std::memmove(list + index + 1, list + index, sizeof(RX3_Occluder*) * (count - index));
  list[index] = occluder;
  ++count;
}

mth::Vector3 RX3SelectFlat(const mth::Vector3& v) {
  const f32 length = std::sqrt(v.x * v.x + v.y * v.y);
  if (!(length > 0.0f)) return {0.0f, 0.0f, 0.0f};
  return {v.x / length, v.y / length, 0.0f};
}

}  // namespace

void RX3_VolumeContents::GatherOccluders(const RX3_ClipFrustum& frustum, RX3_Occluder** list, u32* count) {
  // a view looking steeply up or down sees no wall as an upright span
  if (std::fabs(m_Manager->GetPublishedFrustum().camera.m[2][2]) > 0.9f) return;
  const RX3_OccluderView& view = m_Manager->GetOccluderView();
  const u32 stamp = m_Manager->GetTraversalStamp();
  u32 n = *count;
  for (u32 i = 0; i < m_Occluders.Count(); ++i) {
    auto* occluder = static_cast<RX3_Occluder*>(m_Occluders[i]);
    if (occluder->GetTraversalStamp() == stamp) continue;
    // rejected here, it may still be tested from another block of this traversal
    if (!occluder->InFrustum(frustum, view)) continue;
    occluder->SetTraversalStamp(stamp);
    if (!occluder->Project(view.projection)) continue;
    const f32 key = occluder->GetNearnessKey();
    if (n == 0) {
      list[n++] = occluder;
    } else if (key >= list[0]->GetNearnessKey()) {
      RX3SelectInsertAt(list, n, 0, occluder);
    } else if (key < list[n - 1]->GetNearnessKey()) {
      if (n < RX3_Occluder::kMaxCandidates) list[n++] = occluder;
    } else {
      u32 lo = 0, hi = n - 1;
      while (lo + 1 < hi) {
        const u32 m = (lo + hi) / 2;
        if (key >= list[m]->GetNearnessKey())
          hi = m;
        else
          lo = m;
      }
      RX3SelectInsertAt(list, n, hi, occluder);
    }
  }
  *count = n;
}

void RX3_VisibilityManager::SetupOccluderCamera(const mth::Matrix44& view, const mth::Matrix44& projection) {
  mth::Matrix44 camera;
  camera.InvertRigid(view);
  // the camera turned upright: right and forward flattened, up along z
  mth::Matrix44 upright;
  upright.SetRow(0, RX3SelectFlat(camera.GetRow(0)), camera.m[0][3]);
  upright.SetRow(1, {0.0f, 0.0f, 1.0f}, camera.m[1][3]);
  upright.SetRow(2, RX3SelectFlat(camera.GetRow(2)), camera.m[2][3]);
  upright.SetRow(3, camera.GetRow(3), camera.m[3][3]);

  mth::Matrix44 p = projection;
  p.m[2][2] = 1.0050251f;   // depth 0 at distance 1 ...
  p.m[3][2] = -1.0050251f;  // ... and 1 at distance 200
  const mth::Vector3 up = camera.GetRow(1);
  const f32 tilt = projection.m[1][1] != 0.0f ? std::sqrt(up.x * up.x + up.y * up.y) / projection.m[1][1] : 0.0f;
  p.m[0][0] = std::max(up.z - tilt, 0.1f) * projection.m[0][0] * 0.8f;

  mth::Matrix44 uprightView, inverseProjection;
  uprightView.InvertRigid(upright);
  m_OccluderView.projection.Mul4x4(uprightView, p);
  inverseProjection.Invert4x4(p);
  m_OccluderView.inverse.Mul4x4(inverseProjection, upright);
  m_OccluderView.viewProjection.Mul4x4(view, projection);
}

u32 RX3_VisibilityManager::SelectOccluders(RX3_Occluder** list, u32 count) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer && renderer->GetOccluderFusion()) {
    for (u32 pass = 0; pass < RX3_Occluder::kMaxFusionPasses; ++pass) {
      bool extended = false;
      for (u32 i = 0; i < count && !extended; ++i)
        for (u32 j = 0; j < count && !extended; ++j)
          if (j != i) extended = list[j]->ExtendBy(*list[i]);
      if (!extended) break;
    }
  }
  for (u32 i = 0; i < count; ++i) {
    const RX3_Occluder* r = list[i];
    for (u32 j = i + 1; j < count;) {
      const RX3_Occluder* s = list[j];
      if (r->HidesPoint(s->GetLeft()) && r->HidesPoint(s->GetRight()))
        RX3SelectRemoveAt(list, count, j);
      else
        ++j;
    }
  }
  for (u32 i = 0; i < count; ++i) list[i]->BuildPlanes(m_OccluderView);
  for (u32 i = 0; i < count;) {
    // an area that is not a number is no area
    if (list[i]->MeasureScreenArea(m_OccluderView) > RX3_Occluder::kEpsilon)
      ++i;
    else
      RX3SelectRemoveAt(list, count, i);
  }
  std::qsort(list, count, sizeof(RX3_Occluder*), RX3SelectCompareArea);
  count = std::min(count, RX3_Occluder::kMaxSelected);
  for (u32 i = 0; i < std::min(count, RX3_Occluder::kMaxVolumes); ++i)
    if (list[i]->GetScreenArea() > RX3_Occluder::kFullScreenArea) list[i]->SetPlaneCount(1);
  return count;
}

const RX3_ClipFrustum* RX3_VisibilityManager::SelectVolumeOccluders(const RX3_ClipFrustum* incoming, u32 incomingCount,
                                                                    RX3_Occluder** candidates, u32 candidateCount,
                                                                    u32* count) {
  *count = incomingCount;
  u32 selected = candidateCount ? SelectOccluders(candidates, candidateCount) : 0;
  const u32 room = incomingCount < RX3_Occluder::kMaxSelected ? RX3_Occluder::kMaxSelected - incomingCount : 0;
  selected = std::min(selected, room);
  if (!selected) return incoming;
  auto* records = static_cast<RX3_ClipFrustum*>(AllocateArena(sizeof(RX3_ClipFrustum) * (incomingCount + selected)));
  if (!records) return incoming;
  if (incomingCount) std::memcpy(records, incoming, sizeof(RX3_ClipFrustum) * incomingCount);
  u32 n = incomingCount;
  for (u32 i = 0; i < selected; ++i) {
    const RX3_Occluder& occluder = *candidates[i];
    const u32 planeCount = occluder.GetPlaneCount();
    auto* planes = static_cast<mth::Plane*>(AllocateArena(sizeof(mth::Plane) * (planeCount ? planeCount : 1)));
    if (!planes) break;  // fewer occluders hide less: still sound
    std::memcpy(planes, occluder.GetPlanes(), sizeof(mth::Plane) * planeCount);
    RX3_ClipFrustum& record = records[n++];
    std::memset(&record, 0, sizeof(record));
    record.count = static_cast<u8>(planeCount);
    record.leadingCount = 1;
    record.planes = planes;
  }
  *count = n;
  return records;
}

void RX3_VisibilityManager::AddOccluderVolumes(u32 visibleIndex, const RX3_ClipFrustum* list, u32 mask) {
  mask &= (1u << RX3_Occluder::kMaxVolumes) - 1;
  if (!mask || visibleIndex >= m_VisibleCount || !list) return;
  RX3_CullView* view = m_Visible[visibleIndex].view;
  if (!view) return;
  const u32 wanted = static_cast<u32>(__builtin_popcount(mask));
  auto* records = static_cast<RX3_ClipFrustum*>(AllocateArena(sizeof(RX3_ClipFrustum) * wanted));
  if (!records) return;
  u32 n = 0;
  for (u32 i = 0; i < RX3_Occluder::kMaxVolumes; ++i) {
    if (!(mask & (1u << i))) continue;
    const RX3_ClipFrustum& source = list[i];
    auto* planes = static_cast<mth::Plane*>(AllocateArena(sizeof(mth::Plane) * (source.count ? source.count : 1)));
    if (!planes) break;
    std::memcpy(planes, source.planes, sizeof(mth::Plane) * source.count);
    RX3_ClipFrustum& record = records[n++];
    std::memset(&record, 0, sizeof(record));
    record.count = source.count;
    record.leadingCount = 1;
    record.planes = planes;
  }
  view->groups = records;
  view->groupCount = static_cast<u8>(n);
}
