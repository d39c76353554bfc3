// The clip-frustum steps every volume kind shares: the open-link step, the narrowing of a
// block's frustum by occluders and by its box, and the view footprint on the ground plane.
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visibility/rx3_visibilityvolume.h"
#include "engine/base/math/polygon.h"

namespace {

// True when the box lies wholly on the inner side of the plane.
bool RX3ClipBoxBehind(const mth::Plane& p, const RX3_VisibilityVolume::BlockBox& box) {
  // Adding the box's reach along the normal to its centre's distance gives its outermost corner,
  // so a box that touches the plane is not behind it.
  return RX3_BoxReach(p, box.half) + p.Distance(box.center) < 0.0f;
}

}  // namespace

// Copies the frustum without the planes whose bits are set in dropped. The one given stays
// unchanged, as TraverseOpenLinks goes on to use it for the next link. Planes from kMaxPlanes on
// have no bit and are kept. With 6 planes, 1 of them leading, and dropped = 5 (planes 0 and 2),
// the copy has 4 planes and leadingCount 0.
RX3_ClipFrustum* RX3_VisibilityVolume::DropPlanes(RX3_ClipFrustum* frustum, u32 dropped) {
  u32 kept = 0, leadingDropped = 0;
  for (u32 i = 0; i < frustum->count; ++i) {
    const bool drop = i < kMaxPlanes && (dropped & (1u << i));
    if (!drop)
      ++kept;
    else if (i < frustum->leadingCount)
      ++leadingDropped;
  }
  auto* reduced = static_cast<RX3_ClipFrustum*>(m_Manager->AllocateArena(sizeof(RX3_ClipFrustum)));
  auto* planes = static_cast<mth::Plane*>(m_Manager->AllocateArena(sizeof(mth::Plane) * (kept ? kept : 1)));
  if (!reduced || !planes) return frustum;  // the wider frustum stays sound
  *reduced = *frustum;
  u32 n = 0;
  for (u32 i = 0; i < frustum->count; ++i)
    if (!(i < kMaxPlanes && (dropped & (1u << i)))) planes[n++] = frustum->planes[i];
  reduced->count = static_cast<u8>(kept);
  reduced->leadingCount = static_cast<u8>(frustum->leadingCount - leadingDropped);
  reduced->planes = planes;
  return reduced;
}

void RX3_VisibilityVolume::TraverseOpenLinks(RX3_ClipFrustum* frustum, const RX3_ClipFrustum* occluders,
                                             u32 occluderCount) {
  for (u32 l = 0; l < m_Links.Count(); ++l) {
    const Link link = m_Links[l];
    if (link.portal || !link.volume) continue;
    RX3_VisibilityVolume* other = link.volume;
    const RX3_VolumeShape* shape = other->GetShape();
    // Without a shape to test there is no ground to skip the volume or drop planes, so it gets the
    // frustum whole.
    if (other->HasNoShapeClip() || !shape) {
      other->Traverse(frustum, false, occluders, occluderCount);
      continue;
    }
    u32 redundant = 0;
    bool outside = false;
    for (u32 i = 0; i < frustum->count && !outside; ++i) {
      f32 front, back;
      shape->ProjectOnPlane(frustum->planes[i], front, back);
      // Positive distances are outside. A shape wholly outside one plane cannot be seen; one
      // wholly inside a plane is never cut by it, so that plane is dropped for the volume's
      // traversal.
      if (back > 0.0f)
        outside = true;
      else if (front < 0.0f && i < kMaxPlanes)
        redundant |= 1u << i;
    }
    if (outside) continue;
    other->Traverse(redundant ? DropPlanes(frustum, redundant) : frustum, false, occluders, occluderCount);
  }
}

// Null means the box is outside the frustum. A box at distance -5 with reach 3 ends at -2, so the
// plane is dropped; at distance 2 it spans -1 to 5 and the plane stays.
RX3_ClipFrustum* RX3_VisibilityVolume::ReduceByBox(RX3_ClipFrustum* frustum, const BlockBox& box) {
  u32 contained = 0;
  for (u32 i = 0; i < frustum->count; ++i) {
    const f32 s = frustum->planes[i].Distance(box.center);
    const f32 r = RX3_BoxReach(frustum->planes[i], box.half);
    if (s - r > 0.0f) return nullptr;
    if (s + r < 0.0f && i < kMaxPlanes) contained |= 1u << i;
  }
  return contained ? DropPlanes(frustum, contained) : frustum;
}

// Null when an occluder hides the whole box or nothing of the frustum's polygon is left. Otherwise
// answers the frustum, narrowed where possible, and sets in mask the occluders that still have to
// be tested against the block's contents.
RX3_ClipFrustum* RX3_VisibilityVolume::OccludeBlock(RX3_ClipFrustum* frustum, const BlockBox& box,
                                                    const RX3_ClipFrustum* occluders, u32 occluderCount, u32* mask) {
  *mask = 0;
  mth::Plane extra[kMaxPlanes];
  u32 extraCount = 0;
  for (u32 o = 0; o < occluderCount; ++o) {
    const RX3_ClipFrustum& occluder = occluders[o];
    bool partial = true;
    // Plane 0 is the occluder's wall: unless the whole box is behind it, the other planes prove
    // nothing.
    if (occluder.count && RX3ClipBoxBehind(occluder.planes[0], box)) {
      if (occluder.count < 2) return nullptr;
      u32 failures = 0;
      const mth::Plane* failed = nullptr;
      // Counting stops at the second failure, because only a single failing plane can be turned
      // into a cut of the frustum.
      for (u32 i = 1; i < occluder.count && failures < 2; ++i) {
        if (RX3ClipBoxBehind(occluder.planes[i], box)) continue;
        ++failures;
        failed = &occluder.planes[i];
      }
      if (failures == 0) return nullptr;
      if (failures == 1) {
        // The box leaves the covered region through one plane only, so what can be seen of it lies
        // beyond that plane. Reversing the plane makes that part the inner side for the clip
        // below, and the occluder needs no mask bit.
        partial = false;
        if (extraCount < kMaxPlanes)
          extra[extraCount++] = {-failed->a, -failed->b, -failed->c, -failed->d};
        else
          m_Manager->ReportCut("block clipping planes");
      }
    }
    if (partial && o < 3) *mask |= 1u << o;
  }
  if (!extraCount) return frustum;
  mth::Vector3 polygon[mth::kClipBufferPoints];
  mth::Vector3 scratch[mth::kClipBufferPoints];
  u16 count = frustum->pointCount < mth::kClipBufferPoints ? frustum->pointCount : mth::kClipBufferPoints;
  for (u16 i = 0; i < count; ++i) polygon[i] = frustum->points[i];
  for (u32 i = 0; i < extraCount && count >= 3; ++i) {
    count = mth::ClipPolygonByPlane(extra[i], polygon, count, scratch, mth::kClipBufferPoints);
    for (u16 k = 0; k < count; ++k) polygon[k] = scratch[k];
  }
  // Fewer than 3 points enclose no area: the occluders together cover the block's whole view.
  if (count < 3) return nullptr;
  // An untouched polygon keeps the existing frustum and spares building an equal one.
  if (count == frustum->pointCount && std::memcmp(polygon, frustum->points, sizeof(mth::Vector3) * count) == 0)
    return frustum;
  if (count > kMaxPlanes) {
    m_Manager->ReportCut("block frustum planes");
    return frustum;
  }
  RX3_ClipFrustum* clipped = m_Manager->BuildPortalFrustum(polygon, count, false);
  return clipped ? clipped : frustum;
}

// Outlines on z = 0 the ground under the view: the frustum's points and their far counterparts are
// flattened and wrapped in a convex polygon. A perspective view adds the eye as its apex, an
// orthographic one has two points for each frustum point.
void RX3_VisibilityVolume::ViewFootprint(const RX3_ClipFrustum& frustum, mth::Vector3* out, u32* count) {
  const RX3_FrustumData& data = m_Manager->GetPublishedFrustum();
  const mth::Vector3 eye = m_Manager->GetEye();
  const mth::Vector3 forward = data.camera.GetRow(2);
  const f32 far = data.farDistance;
  mth::Vector3 raw[kMaxFootprintPoints];
  u32 n = 0;
  const u32 points = frustum.pointCount;
  const u32 wanted = data.orthographic ? points * 2 : points + 1;
  if (wanted > kMaxFootprintPoints) m_Manager->ReportCut("view footprint points");
  if (data.orthographic) {
    const mth::Vector3 depth = forward * (far - data.nearDistance);
    for (u32 i = 0; i < points && n + 2 <= kMaxFootprintPoints; ++i) {
      raw[n++] = frustum.points[i];
      raw[n++] = frustum.points[i] + depth;
    }
  } else {
    raw[n++] = eye;
    for (u32 i = 0; i < points && n < kMaxFootprintPoints; ++i) {
      const mth::Vector3 ray = frustum.points[i] - eye;
      // a point level with the eye reaches out sideways: far enough stays sound
      const f32 along = std::fmax(mth::Dot(ray, forward), 1e-6f);
      // Scaling by far / along brings the point to depth far along the forward axis, not to
      // distance far from the eye: a ray with along = 2 and far = 1000 is stretched 500 times.
      raw[n++] = eye + ray * (far / along);
    }
  }
  for (u32 i = 0; i < n; ++i) raw[i].z = 0.0f;
  u16 kept = 0;
  // The tolerance grows with the view: 0.1 for a far distance of 1000.
  mth::BuildConvexPolygon(out, &kept, raw, static_cast<u16>(n), far * 0.0001f);
  *count = kept;
}

// Writes an upright plane through each edge, negative towards the polygon's inside; planes needs
// room for kMaxFootprintEdges entries.
u32 RX3_VisibilityVolume::FootprintEdges(const mth::Vector3* polygon, u32 count, mth::Plane* planes) {
  if (count < 2) return 0;
  mth::Vector3 centroid = {0, 0, 0};
  for (u32 i = 0; i < count; ++i) centroid = centroid + polygon[i];
  centroid = centroid * (1.0f / static_cast<f32>(count));
  u32 edges = count;
  if (edges > kMaxFootprintEdges) {
    // fewer edges bound a wider region: still sound
    m_Manager->ReportCut("footprint edges");
    edges = kMaxFootprintEdges;
  }
  for (u32 i = 0; i < edges; ++i) {
    mth::Plane& p = planes[i];
    // The index wraps at count, not edges: after a cut the last plane still follows a real edge
    // instead of a chord back to point 0, which would slice off part of the region.
    p.FromEdgeAndDirection(polygon[i], polygon[(i + 1) % count], {0.0f, 0.0f, 1.0f});
    // The centroid decides the sign, so the polygon's winding does not matter.
    if (p.Distance(centroid) > 0.0f) p = {-p.a, -p.b, -p.c, -p.d};
  }
  return edges;
}
